// A gdb remote serial protocol server, so that gdb (Debian's gdb-multiarch,
// `target remote HOST:PORT`) can debug the program a target runs: its
// registers and memory, breakpoints, watchpoints, stepping, continuing,
// Ctrl-C, monitor commands.
//
// The target is an interface (the machine implements it); the server knows
// the protocol and nothing of the board. One debugger at a time: a
// connection made while one is served is closed at once. The thread that
// calls serve() also runs the target: resume() and step() are called on it,
// and while they run another thread watches the debugger's connection for
// Ctrl-C (byte 0x03), which calls interrupt().
//
// What the server keeps of its own: the breakpoints and watchpoints gdb
// placed (gdb may place one twice, and the protocol wants that to be one),
// which are taken out of the target when the session ends however it ends;
// and which of them were software or hardware ones, so that a stop at one
// is reported as such (swbreak, hwbreak) without the target telling.
//
// How gdb 13 uses a target, as seen on the wire: it takes every breakpoint
// and watchpoint out at each stop and puts them back before each resume;
// to go on from a breakpoint it takes that one out and steps first. A
// watchpoint stop is taken as one before the access is done (gdb's ARM
// watchpoints are "non-steppable"): gdb takes the watchpoint out, steps
// the instruction, then reports. So a target stops at a breakpoint before
// the instruction there runs, and at a watchpoint with pc at the
// instruction that makes the access.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace boardsim::gdb {

enum class WatchKind { Write, Read, Access };

struct StopReason {
    // SIGTRAP (a breakpoint, a watchpoint, a step done), SIGSEGV, SIGILL,
    // SIGINT (interrupted), or the program ended.
    enum class Kind { Trap, Segv, Ill, Int, Exited } kind;
    // A watchpoint hit: the data address that hit it.
    std::optional<std::uint32_t> watch_address = std::nullopt;
    WatchKind watch_kind = WatchKind::Write;
    int exit_code = 0;  // for Exited
};

class Target {
public:
    virtual ~Target() = default;
    // r0-r15, then cpsr.
    virtual std::array<std::uint32_t, 17> registers() = 0;
    // 0-15, 16 = cpsr.
    virtual void set_register(int index, std::uint32_t value) = 0;
    // Whole or not at all: false when any byte cannot be read or written.
    virtual bool read_memory(std::uint32_t addr, std::span<std::uint8_t> out) = 0;
    virtual bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes) = 0;
    // Software (Z0) and hardware (Z1) breakpoints alike; false when the
    // target cannot have it. The server asks for each address (each
    // watched range and kind) once, and takes it out once, when gdb has
    // taken out all it placed there.
    virtual bool set_breakpoint(std::uint32_t addr, bool on) = 0;
    virtual bool set_watchpoint(std::uint32_t addr, std::uint32_t length, WatchKind kind, bool on) = 0;
    // Runs until an event: a breakpoint, a watchpoint, a fault, the end,
    // or interrupt().
    virtual StopReason resume() = 0;
    // One instruction.
    virtual StopReason step() = 0;
    // From any thread. The resume() or step() under way returns Kind::Int
    // soon; when none is under way, the next one returns it before it runs
    // an instruction (as a signal stays pending), since a Ctrl-C can come
    // just before resume() begins.
    virtual void interrupt() = 0;
    // gdb's `monitor COMMAND`: the text to show, and whether the command
    // was understood.
    virtual std::string monitor(const std::string& command, bool& ok) = 0;
    // Ends the program's run (gdb's `kill`).
    virtual void kill() = 0;
    // Called at each stop, and every IDLE_INTERVAL or so while the server
    // waits for the debugger (to connect, or to send its next packet), on
    // the thread that calls serve(): for a window that shows the stopped
    // program.
    virtual void idle() {}
};

inline constexpr std::chrono::milliseconds IDLE_INTERVAL{20};

// [HOST:]PORT, HOST a name or an address ("[::1]" for IPv6), 127.0.0.1
// when left out; port 0 picks a free one.
struct Endpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
};
std::optional<Endpoint> parse_endpoint(std::string_view text);

// A file descriptor, closed with it.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// How a session ended.
enum class SessionEnd {
    Detached,      // gdb detached (D): the program is the caller's again
    Disconnected,  // the connection closed or broke; as a detach
    Killed,        // gdb killed the program (k, vKill); kill() was called
    Exited,        // the program ended and gdb was told (W)
    Stopped,       // serve()'s stop token asked it to end
};

class Server {
public:
    // Listens at once (so that port() is known before serve()); throws
    // std::runtime_error when it cannot. `log` takes the server's messages.
    Server(Target& target, const Endpoint& endpoint, std::ostream& log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    std::uint16_t port() const { return port_; }
    // "127.0.0.1:1234", "[::1]:1234".
    const std::string& address() const { return address_; }

    // Says where it listens, waits for a debugger and serves it until the
    // session ends. A stop request ends the wait, or the session: a run
    // under way is interrupted first.
    SessionEnd serve(std::stop_token stop = {});

private:
    Target& target_;
    std::ostream& log_;
    Fd listener_;
    std::uint16_t port_ = 0;
    std::string address_;
};

}  // namespace boardsim::gdb
