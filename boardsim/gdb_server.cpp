/*
 * Serves a target to one gdb connection over TCP. Server binds the listener, waits for a debugger
 * and hands the connection to a Session, which reads wire events, looks each packet up in a
 * command table and sends back what the handler returns. While the target runs, the session's own
 * thread is inside the target and a second thread watches the sockets, interrupting the target on
 * Ctrl-C, a closed connection or a stop request. That thread is joined before the session reads
 * what it left behind. The first recorded reason for ending decides the session's result, and the
 * points gdb placed are taken out at the end.
 */
#include "gdb_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "gdb_packets.h"

namespace boardsim::gdb {

// A negative fd_ means that nothing is owned.
Fd::~Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept
{
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Splits at the last colon, so "[::1]:2345" gives host "::1" and port 2345, while "::1:2345" is
// refused because its host part still holds a colon. Text without a colon is a port alone, and
// ":2345" has an empty host; both keep the Endpoint's default host.
std::optional<Endpoint> parse_endpoint(std::string_view text)
{
    Endpoint endpoint;
    std::string_view port = text;
    if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        else if (host.find(':') != std::string_view::npos)
            return std::nullopt;  // an IPv6 address needs its brackets
        if (!host.empty())
            endpoint.host = host;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // "70000" parses as a number but does not fit the 16 bits of a port, and is refused rather
    // than cut down. Port 0 passes; the system then picks a port when the listener is bound.
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value > 65535)
        return std::nullopt;
    endpoint.port = static_cast<std::uint16_t>(value);
    return endpoint;
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The most a packet from gdb may hold (qSupported's PacketSize, in hex
// there); the reader keeps twice that before it calls a packet too long.
constexpr std::size_t PACKET_SIZE = 0x4000;
// The most bytes of memory one 'm' reply carries; gdb asks again for the rest.
constexpr std::uint32_t MAX_MEMORY_REPLY = 0x1000;
// The most bytes of monitor output in one 'O' packet.
constexpr std::size_t MONITOR_CHUNK = 0x400;
// How long a packet sent waits for its ack, how often it is sent again on
// a '-', how long a write may wait for room, and how long a session that
// ends waits for gdb to close its side.
constexpr auto ACK_PATIENCE = 2s;
// Resends come on top of the first attempt, so a packet goes out at most 11 times.
constexpr int MAX_RESENDS = 10;
constexpr auto SEND_PATIENCE = 10s;
constexpr auto LINGER = 2s;

// Error replies: a packet that does not parse, memory that cannot be read
// or written, a register, breakpoint or watchpoint the target will not have.
constexpr std::string_view MALFORMED = "E01";
constexpr std::string_view NO_ACCESS = "E02";
constexpr std::string_view REFUSED = "E03";

// gdb's own ARM core feature, cpsr numbered 25 (where it was when the FPA
// registers came between pc and cpsr). The registers 16-24 in between do
// not exist for gdb then, so the 'g' packet is r0-r15 then cpsr.
constexpr std::string_view TARGET_XML = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.core">
    <reg name="r0" bitsize="32"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="cpsr" bitsize="32" regnum="25"/>
  </feature>
</target>
)";
constexpr int CPSR_REGNUM = 25;
constexpr int CPSR = 16;  // the target's index of cpsr
constexpr int PC = 15;

// No leading zeros: 0x8000 gives "8000" and 0 gives "0". Eight characters hold any 32-bit value,
// so the conversion cannot run out of room.
std::string hex_u32(std::uint32_t value)
{
    char buffer[8];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    return std::string(buffer, end);
}

// Always two digits, of the low byte only: 5 gives "05", and an exit code of -1 gives "ff".
std::string hex2(unsigned value)
{
    std::string out = hex_u32(value & 0xff);
    return out.size() == 1 ? "0" + out : out;
}

// Splits "a<sep>b" at the first `sep`.
std::optional<std::pair<std::string_view, std::string_view>> split(std::string_view text, char sep)
{
    const auto at = text.find(sep);
    if (at == std::string_view::npos)
        return std::nullopt;
    return std::pair{text.substr(0, at), text.substr(at + 1)};
}

// "ADDR,LENGTH".
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_range(std::string_view text)
{
    const auto parts = split(text, ',');
    if (!parts)
        return std::nullopt;
    const auto addr = parse_hex_u32(parts->first);
    const auto length = parse_hex_u32(parts->second);
    if (!addr || !length)
        return std::nullopt;
    return std::pair{*addr, *length};
}

// A thread id, "[pPID.]TID", names the one thread there is: TID 1, or 0
// (any thread), or -1 (all of them).
bool names_our_thread(std::string_view id)
{
    // "p1.1" is reduced to "1"; the process number is not looked at. A 'p' without a dot names no
    // thread and is refused.
    if (!id.empty() && id.front() == 'p') {
        const auto parts = split(id.substr(1), '.');
        if (!parts)
            return false;
        id = parts->second;
    }
    // Tested apart because parse_hex_u32 takes no minus sign.
    if (id == "-1")
        return true;
    const auto tid = parse_hex_u32(id);
    return tid && *tid <= 1;
}

// gdb's number of a register to the target's index: r0-r15, cpsr.
std::optional<int> register_index(std::uint32_t number)
{
    if (number <= 15)
        return static_cast<int>(number);
    // gdb's 25 maps to index 16. Numbers 16 to 24 fall through to the refusal, as do those above
    // 25.
    if (number == CPSR_REGNUM)
        return CPSR;
    return std::nullopt;
}

// "[ADDR]" after c or s; "SIG[;ADDR]" after C or S. The signal is not
// delivered: a bare-metal program has nothing to take it.
std::optional<std::optional<std::uint32_t>> resume_address(std::string_view args, bool with_signal)
{
    // The two layers of the result differ in meaning: an empty outer optional is a malformed
    // packet, an empty inner one means going on from the current pc. With a signal, "05;8000"
    // gives 0x8000 and "05" gives an empty inner value, while "5" and "05;" are malformed.
    if (with_signal) {
        const auto parts = split(args, ';');
        const std::string_view sig = parts ? parts->first : args;
        if (sig.size() != 2 || !parse_hex_u32(sig))
            return std::nullopt;
        args = parts ? parts->second : std::string_view{};
        if (parts && args.empty())
            return std::nullopt;
    }
    // The typed empty optional makes the outer one hold a value; std::nullopt here would report a
    // malformed packet.
    if (args.empty())
        return std::optional<std::uint32_t>{};
    const auto addr = parse_hex_u32(args);
    if (!addr)
        return std::nullopt;
    return std::optional<std::uint32_t>{*addr};
}

// The numbers gdb expects in a 'T' reply. An exit has no signal, and stop_reply deals with it
// before it asks for one.
int signal_number(StopReason::Kind kind)
{
    switch (kind) {
    case StopReason::Kind::Trap: return 5;
    case StopReason::Kind::Segv: return 11;
    case StopReason::Kind::Ill: return 4;
    case StopReason::Kind::Int: return 2;
    case StopReason::Kind::Exited: break;
    }
    return 0;
}

// These words are keys of the stop reply, so they must be spelled exactly as gdb knows them. The
// last return is for a value outside the enumeration.
std::string_view watch_name(WatchKind kind)
{
    switch (kind) {
    case WatchKind::Write: return "watch";
    case WatchKind::Read: return "rwatch";
    case WatchKind::Access: return "awatch";
    }
    return "watch";
}

// Non-blocking, so that clearing an event nobody raised returns at once instead of hanging the
// session.
Fd make_eventfd()
{
    Fd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!fd)
        throw std::runtime_error(std::string("gdb server: eventfd: ") + std::strerror(errno));
    return fd;
}

// Adds one to the event's counter, which keeps the descriptor readable for every later poll until
// clear_event reads it back to zero.
void raise_event(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(fd, &one, sizeof one);
}

void clear_event(int fd)
{
    std::uint64_t value = 0;
    [[maybe_unused]] const auto n = ::read(fd, &value, sizeof value);
}

// Numeric forms only, so no name lookup can hold up the server. An IPv6 host gets brackets, which
// keeps its own colons apart from the one before the port.
std::string peer_name(const sockaddr_storage& addr, socklen_t length)
{
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&addr), length, host, sizeof host, port, sizeof port,
                      NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    const std::string h = host;
    return (h.find(':') != std::string::npos ? "[" + h + "]" : h) + ":" + port;
}

// Closes every connection waiting at the listener: one debugger at a time.
void refuse_waiting(int listener, std::ostream& log)
{
    // The loop ends when accept fails, as it does once nobody waits: the listener is non-blocking.
    // A blocking one would hang here. Each refused connection is closed as its Fd goes out of
    // scope.
    for (;;) {
        sockaddr_storage addr{};
        socklen_t length = sizeof addr;
        Fd other(::accept4(listener, reinterpret_cast<sockaddr*>(&addr), &length, SOCK_CLOEXEC));
        if (!other)
            return;
        log << "boardsim: refused a debugger from " << peer_name(addr, length) << ": one is connected already\n"
            << std::flush;
    }
}

// -1 makes poll wait without limit. The time left is rounded up, because 0.3 ms cut down to 0
// would make the caller spin until the deadline. A wait over 60 seconds is cut to 60, so a timeout
// from poll does not by itself prove that the deadline has passed.
int poll_timeout(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 60'000));
}

// One debugger's session: the packets it sends, answered one by one.
class Session {
public:
    // Takes over the client connection, but only borrows the listener, the stop event, the target
    // and the log, which must outlive the session.
    Session(Target& target, Fd client, int listener, int stop, std::ostream& log)
        : target_(target), client_(std::move(client)), listener_(listener), stop_(stop), log_(log)
    {
    }

    SessionEnd run();

private:
    using Handler = std::optional<std::string> (Session::*)(std::string_view args);
    // The handler gets the packet after the name, with any separator still in front. It returns
    // the reply to send, an empty string for "not supported", or nothing when no reply is due or
    // one was sent already.
    struct Command {
        std::string_view name;
        Handler handler;
    };
    static const Command COMMANDS[];

    enum class Wait { Ready, Timeout, Closed, Stopped };
    // The event has meaning only when wait is Ready; otherwise it is a filler.
    struct Input {
        Wait wait;
        WireEvent event = {WireEvent::Kind::Ack};
    };

    // The wire.
    Input next_event(std::optional<Clock::time_point> deadline);
    Wait receive(std::optional<Clock::time_point> deadline);
    bool write_all(std::string_view bytes);
    bool send(std::string_view body);
    void dispatch(std::string_view body);
    void linger();

    // Running the target, with the connection watched meanwhile.
    std::optional<std::string> go(bool step, std::optional<std::uint32_t> from = std::nullopt);
    StopReason run_target(bool step);
    void watch_while_running(std::stop_token done, int done_fd);
    std::string stop_reply(const StopReason& reason, bool stepped);
    void clear_points();

    // The packets.
    std::optional<std::string> q_supported(std::string_view args);
    std::optional<std::string> start_no_ack(std::string_view args);
    std::optional<std::string> read_features(std::string_view args);
    std::optional<std::string> monitor(std::string_view args);
    std::optional<std::string> attached(std::string_view args);
    std::optional<std::string> current_thread(std::string_view args);
    std::optional<std::string> first_thread_info(std::string_view args);
    std::optional<std::string> next_thread_info(std::string_view args);
    std::optional<std::string> symbol(std::string_view args);
    std::optional<std::string> set_thread(std::string_view args);
    std::optional<std::string> last_stop(std::string_view args);
    std::optional<std::string> read_registers(std::string_view args);
    std::optional<std::string> write_registers(std::string_view args);
    std::optional<std::string> read_register(std::string_view args);
    std::optional<std::string> write_register(std::string_view args);
    std::optional<std::string> read_memory(std::string_view args);
    std::optional<std::string> write_memory_hex(std::string_view args);
    std::optional<std::string> write_memory_binary(std::string_view args);
    template <typename Decode>
    std::optional<std::string> write_memory_as(std::string_view args, Decode decode);
    std::optional<std::string> cont(std::string_view args);
    std::optional<std::string> cont_signal(std::string_view args);
    std::optional<std::string> step(std::string_view args);
    std::optional<std::string> step_signal(std::string_view args);
    std::optional<std::string> vcont_actions(std::string_view args);
    std::optional<std::string> vcont(std::string_view args);
    std::optional<std::string> insert_point(std::string_view args);
    std::optional<std::string> remove_point(std::string_view args);
    std::optional<std::string> point(std::string_view args, bool on);
    std::optional<std::string> kill(std::string_view args);
    std::optional<std::string> vkill(std::string_view args);
    std::optional<std::string> detach(std::string_view args);

    Target& target_;
    Fd client_;
    // Polled during the session too, so that a second debugger is turned away at once instead of
    // waiting unanswered.
    int listener_;
    // Readable from the moment the server is asked to stop. The session does not clear it, so each
    // later poll still sees the request.
    int stop_;
    std::ostream& log_;
    // Wakes the watching thread when the target has stopped. It lives as long as the session and
    // is cleared after each run.
    Fd run_done_ = make_eventfd();
    PacketReader reader_{2 * PACKET_SIZE};
    // Events decoded but not yet handled. One read from the socket can complete several, and send
    // puts back one it took too early.
    std::deque<WireEvent> events_;
    // The whole frame, kept for a '-' that asks for it again.
    std::string last_sent_;
    bool no_ack_ = false;
    bool gdb_swbreak_ = false;
    bool gdb_hwbreak_ = false;
    // Why the session ends; empty while it goes on. Writers use value_or where an earlier reason
    // has to win. The watching thread may set it during a run, so the session's thread reads it
    // after the join.
    std::optional<SessionEnd> end_;
    // Answers '?' before anything has run, as though the target had just stopped on a trap.
    std::string last_stop_ = "T05thread:01;";
    // What gdb placed; the target has an address's breakpoint while either set holds it.
    std::set<std::uint32_t> software_;
    std::set<std::uint32_t> hardware_;
    // The exact address, length and kind form the key: two watchpoints on one address that differ
    // in length are separate entries.
    std::set<std::tuple<std::uint32_t, std::uint32_t, WatchKind>> watchpoints_;
    // Bytes that came while the target ran, other than Ctrl-C.
    std::string came_while_running_;
};

// Each packet goes to the first command that names it (see is_command).
const Session::Command Session::COMMANDS[] = {
    {"qSupported", &Session::q_supported},
    {"QStartNoAckMode", &Session::start_no_ack},
    {"qXfer:features:read", &Session::read_features},
    {"qRcmd", &Session::monitor},
    {"qAttached", &Session::attached},
    {"qC", &Session::current_thread},
    {"qfThreadInfo", &Session::first_thread_info},
    {"qsThreadInfo", &Session::next_thread_info},
    {"qSymbol", &Session::symbol},
    {"vCont?", &Session::vcont_actions},
    {"vCont", &Session::vcont},
    {"vKill", &Session::vkill},
    {"H", &Session::set_thread},
    {"?", &Session::last_stop},
    {"g", &Session::read_registers},
    {"G", &Session::write_registers},
    {"p", &Session::read_register},
    {"P", &Session::write_register},
    {"m", &Session::read_memory},
    {"M", &Session::write_memory_hex},
    {"X", &Session::write_memory_binary},
    {"c", &Session::cont},
    {"C", &Session::cont_signal},
    {"s", &Session::step},
    {"S", &Session::step_signal},
    {"Z", &Session::insert_point},
    {"z", &Session::remove_point},
    {"k", &Session::kill},
    {"D", &Session::detach},
};

// A name of more than one letter ends where its arguments begin; a
// one-letter command takes the rest of the packet as its arguments.
bool is_command(std::string_view name, std::string_view body)
{
    // "qC" must not catch a longer name such as "qCRC:...", hence the check of the character after
    // the name. "vCont" does not match "vCont?" for the same reason, while "m8000,4" goes to "m"
    // with "8000,4" as its arguments.
    if (!body.starts_with(name))
        return false;
    if (name.size() == 1 || body.size() == name.size())
        return true;
    const char next = body[name.size()];
    return next == ':' || next == ',' || next == ';';
}

// Handles one event at a time until some step sets end_. A next_event without a deadline cannot
// time out, so leaving the loop through its result also means that end_ has a value, which the
// code after the loop relies on.
SessionEnd Session::run()
{
    while (!end_) {
        Input in = next_event(std::nullopt);
        if (in.wait != Wait::Ready)
            break;
        switch (in.event.kind) {
        case WireEvent::Kind::Packet:
            // Acked before the packet is acted on, since a continue may run for a long time and
            // gdb would take the silence for a lost packet. On failure the break leaves just the
            // switch; write_all has set end_, which stops the loop.
            if (!no_ack_ && !write_all("+"))
                break;
            dispatch(in.event.body);
            break;
        case WireEvent::Kind::TooLong:
            if (!no_ack_ && !write_all("+"))
                break;
            send(MALFORMED);
            break;
        case WireEvent::Kind::BadChecksum:
            // Not acted on; in no-ack mode there is nobody to tell.
            if (!no_ack_)
                write_all("-");
            break;
        case WireEvent::Kind::Nack:
            // An ack that came late, after the packet was given up on.
            if (!last_sent_.empty())
                write_all(last_sent_);
            break;
        case WireEvent::Kind::Ack:
        case WireEvent::Kind::Interrupt:  // nothing runs: nothing to interrupt
            break;
        }
    }
    // Done for every kind of ending, so the target is not left stopping at points whose debugger
    // has gone.
    clear_points();
    // After a kill, a detach or an exit a last reply may still be on its way. A lost connection
    // has nobody to wait for, and a stop request should not be held up.
    if (*end_ != SessionEnd::Disconnected && *end_ != SessionEnd::Stopped)
        linger();
    return *end_;
}

void Session::dispatch(std::string_view body)
{
    for (const Command& command : COMMANDS) {
        if (is_command(command.name, body)) {
            // An empty optional sends nothing, while an empty string sends "$#00", which tells gdb
            // that the request is not supported.
            if (const auto reply = (this->*command.handler)(body.substr(command.name.size())))
                send(*reply);
            return;
        }
    }
    send("");  // not supported
}

// Gives queued events before it touches the socket, so packets are handled in the order they came.
// A closed connection or a stop request is recorded in end_ here; a timeout is left to the caller.
Session::Input Session::next_event(std::optional<Clock::time_point> deadline)
{
    while (events_.empty()) {
        const Wait wait = receive(deadline);
        // value_or keeps the first reason: if the program has exited and gdb then closes the
        // connection, the session still ends as Exited.
        if (wait == Wait::Closed)
            end_ = end_.value_or(SessionEnd::Disconnected);
        if (wait == Wait::Stopped)
            end_ = end_.value_or(SessionEnd::Stopped);
        if (wait != Wait::Ready)
            return {wait};
    }
    Input in{Wait::Ready, std::move(events_.front())};
    events_.pop_front();
    return in;
}

// Waits until at least one whole event is queued. Bytes that complete none stay in reader_ and the
// wait goes on, so a packet split over several reads gives one Ready at its end.
Session::Wait Session::receive(std::optional<Clock::time_point> deadline)
{
    for (;;) {
        pollfd fds[] = {{client_.get(), POLLIN, 0}, {listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
        const int idle_ms = int(IDLE_INTERVAL.count());
        // Each poll lasts at most the idle interval, even when the deadline is later or missing,
        // so that the target's idle work keeps being done.
        const int timeout = deadline ? std::min(poll_timeout(deadline), idle_ms) : idle_ms;
        const int n = ::poll(fds, std::size(fds), timeout);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Wait::Closed;
        if (n == 0) {
            target_.idle();
            if (deadline && Clock::now() >= *deadline)
                return Wait::Timeout;
            continue;
        }
        // Looked at first, so a debugger that keeps sending cannot hold up a stop request.
        if (fds[2].revents)
            return Wait::Stopped;
        if (fds[1].revents)
            refuse_waiting(listener_, log_);
        if (fds[0].revents) {
            char buffer[4096];
            const ssize_t got = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            // Readiness was only a hint; with nothing to read after all, the wait goes on.
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            // Zero bytes is the other side's orderly close, and a remaining negative result is a
            // failed connection. Both end the session.
            if (got <= 0)
                return Wait::Closed;
            for (ssize_t i = 0; i < got; ++i)
                if (auto event = reader_.feed(buffer[i]))
                    events_.push_back(std::move(*event));
            if (!events_.empty())
                return Wait::Ready;
        }
    }
}

// Sends everything or gives up. The socket may take just part of the bytes, so the sent prefix is
// dropped and the rest tried again, all under one deadline. A false result means that end_ is set,
// and callers can simply return.
bool Session::write_all(std::string_view bytes)
{
    const auto deadline = Clock::now() + SEND_PATIENCE;
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; the default
        // would be a SIGPIPE, which ends the whole process.
        const ssize_t sent = ::send(client_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            break;
        pollfd fd{client_.get(), POLLOUT, 0};
        // Both tests are needed, since the timeout alone can come from a shortened wait. Any other
        // result goes back to ::send, which finds out what the socket's state is.
        if (::poll(&fd, 1, poll_timeout(deadline)) == 0 && Clock::now() >= deadline)
            break;
    }
    if (bytes.empty())
        return true;
    end_ = end_.value_or(SessionEnd::Disconnected);
    return false;
}

// Frames the body and, unless acks are off, waits for gdb's answer to it. True means that the
// session can go on, not that gdb confirmed the packet: a timeout, a following packet and used-up
// resends all count as true. False means that the connection or the server is ending.
bool Session::send(std::string_view body)
{
    last_sent_ = frame(body);
    for (int attempt = 0; attempt <= MAX_RESENDS; ++attempt) {
        if (!write_all(last_sent_))
            return false;
        if (no_ack_)
            return true;
        const auto deadline = Clock::now() + ACK_PATIENCE;
        for (;;) {
            Input in = next_event(deadline);
            if (in.wait == Wait::Timeout)
                return true;  // gdb went on without acking; so does the server
            if (in.wait != Wait::Ready)
                return false;
            if (in.event.kind == WireEvent::Kind::Ack)
                return true;
            // Leaves the waiting loop alone; the outer loop then sends the same frame again.
            if (in.event.kind == WireEvent::Kind::Nack)
                break;
            if (in.event.kind != WireEvent::Kind::Interrupt) {
                // gdb has moved on to its next packet: take ours as received.
                events_.push_front(std::move(in.event));
                return true;
            }
        }
    }
    return true;
}

// Closes the sending side first, so gdb sees the end of the data after the last reply, then reads
// and discards until gdb closes too. The deadline, a stop request or a socket error ends the wait
// earlier.
void Session::linger()
{
    // Closing with gdb's last bytes unread would reset the connection,
    // which can lose the reply still on its way.
    ::shutdown(client_.get(), SHUT_WR);
    const auto deadline = Clock::now() + LINGER;
    for (;;) {
        pollfd fds[] = {{client_.get(), POLLIN, 0}, {stop_, POLLIN, 0}};
        const int n = ::poll(fds, std::size(fds), poll_timeout(deadline));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || fds[1].revents)
            return;
        char buffer[256];
        const ssize_t got = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
            return;
    }
}

// Shared by continue, step and vCont. It returns only once the target has stopped, so the stop
// reply is the answer to the packet that started the run, however much later.
std::optional<std::string> Session::go(bool step, std::optional<std::uint32_t> from)
{
    if (from)
        target_.set_register(PC, *from);
    const StopReason reason = run_target(step);
    // Checked straight after the run, when only the watching thread can have set it. Such an
    // ending gets no stop reply, and last_stop_ stays as it was.
    if (end_)
        return std::nullopt;  // the debugger went, or the server was asked to stop
    last_stop_ = stop_reply(reason, step);
    // The reply is still returned and sent; the loop in run sees end_ after that.
    if (reason.kind == StopReason::Kind::Exited)
        end_ = SessionEnd::Exited;
    return last_stop_;
}

// Runs the target on this thread with a watcher beside it. The watcher puts gdb's bytes aside, and
// they are fed to reader_ here afterwards, so the reader and the event queue are used by one
// thread only.
StopReason Session::run_target(bool step)
{
    StopReason reason{StopReason::Kind::Int};
    {
        // The inner scope matters: leaving it asks the watcher to stop and joins it. Only then may
        // came_while_running_ and end_ be used here without a race.
        std::jthread watcher([this](std::stop_token done) { watch_while_running(done, run_done_.get()); });
        reason = step ? target_.step() : target_.resume();
    }
    // Once at each stop, whatever comes next: a debugger that sends its
    // next packet at once leaves no time for the waits' idle calls.
    target_.idle();
    // Without this the event would stay readable, and the next run's watcher would return at its
    // first poll, leaving Ctrl-C unheard.
    clear_event(run_done_.get());
    // The exchange empties the buffer for the next run. A packet that began during the run may be
    // incomplete; the reader keeps its part until the rest arrives.
    for (const char c : std::exchange(came_while_running_, {}))
        if (auto event = reader_.feed(c))
            events_.push_back(std::move(*event));
    return reason;
}

// Runs on its own thread for as long as the target does. Each thing that should end the run calls
// target_.interrupt(), which makes the session's thread come back; the loop itself goes on until
// that thread asks it to stop.
void Session::watch_while_running(std::stop_token done, int done_fd)
{
    // The poll below has no timeout, so a stop request must make a descriptor readable to be
    // noticed. If the request came before this line, the callback runs at once and the event is
    // still raised.
    const std::stop_callback wake(done, [done_fd] { raise_event(done_fd); });
    bool client_open = true;
    bool stop_seen = false;
    while (!done.stop_requested()) {
        // A connection that closed, or a stop seen, would wake every poll:
        // each is acted on once and left out of the polls after.
        pollfd fds[] = {{done_fd, POLLIN, 0},
                        {listener_, POLLIN, 0},
                        {client_open ? client_.get() : -1, POLLIN, 0},
                        {stop_seen ? -1 : stop_, POLLIN, 0}};
        // poll skips entries with a negative descriptor, which is how a closed client and a stop
        // already seen are left out while the positions in fds stay the same.
        const int n = ::poll(fds, std::size(fds), -1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || fds[0].revents)
            return;
        if (fds[1].revents)
            refuse_waiting(listener_, log_);
        if (fds[3].revents) {
            stop_seen = true;
            end_ = end_.value_or(SessionEnd::Stopped);
            target_.interrupt();
        }
        if (fds[2].revents) {
            char buffer[256];
            const ssize_t got = ::recv(client_.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                continue;
            if (got <= 0) {
                // A run that nobody can see the end of is cut short: the ending is recorded, then
                // the target is interrupted. The watcher stays to refuse other debuggers until the
                // target has stopped.
                client_open = false;
                end_ = end_.value_or(SessionEnd::Disconnected);
                target_.interrupt();
                continue;
            }
            for (ssize_t i = 0; i < got; ++i) {
                // Ctrl-C is a bare byte outside any packet, so it is acted on here at once rather
                // than waiting for the reader, which is not fed before the run ends.
                if (buffer[i] == '\x03')
                    target_.interrupt();
                else
                    came_while_running_ += buffer[i];
            }
        }
    }
}

// Builds "W" and the exit code for a program that ended, otherwise "T", the signal and what is
// known of the cause. A write watchpoint hit at 0x8000 with a trap gives
// "T05watch:8000;thread:01;".
std::string Session::stop_reply(const StopReason& reason, bool stepped)
{
    if (reason.kind == StopReason::Kind::Exited)
        return "W" + hex2(static_cast<unsigned>(reason.exit_code));
    std::string reply = "T" + hex2(static_cast<unsigned>(signal_number(reason.kind)));
    if (reason.watch_address) {
        reply += watch_name(reason.watch_kind);
        reply += ":" + hex_u32(*reason.watch_address) + ";";
    } else if (reason.kind == StopReason::Kind::Trap && !stepped) {
        // A step that ends on a breakpoint has not hit it yet.
        const std::uint32_t pc = target_.registers()[PC];
        // Named only if gdb said in qSupported that it understands the word, and only if gdb
        // itself placed a breakpoint there. An address in both sets is reported as the software
        // kind when gdb knows that one.
        if (gdb_swbreak_ && software_.contains(pc))
            reply += "swbreak:;";
        else if (gdb_hwbreak_ && hardware_.contains(pc))
            reply += "hwbreak:;";
    }
    return reply + "thread:01;";
}

void Session::clear_points()
{
    // Joined into one set because an address held as both kinds is a single breakpoint in the
    // target and is to be removed once.
    std::set<std::uint32_t> breakpoints = software_;
    breakpoints.insert(hardware_.begin(), hardware_.end());
    for (const std::uint32_t addr : breakpoints)
        target_.set_breakpoint(addr, false);
    for (const auto& [addr, length, kind] : watchpoints_)
        target_.set_watchpoint(addr, length, kind, false);
    software_.clear();
    hardware_.clear();
    watchpoints_.clear();
}

std::optional<std::string> Session::q_supported(std::string_view args)
{
    // "qSupported:swbreak+;hwbreak+;..." : what gdb understands.
    if (args.starts_with(':')) {
        args.remove_prefix(1);
        while (!args.empty()) {
            // Without a ';' the search gives npos, and substr then takes the whole remainder as
            // the last feature.
            const auto end = args.find(';');
            const std::string_view feature = args.substr(0, end);
            gdb_swbreak_ = gdb_swbreak_ || feature == "swbreak+";
            gdb_hwbreak_ = gdb_hwbreak_ || feature == "hwbreak+";
            if (end == std::string_view::npos)
                break;
            args.remove_prefix(end + 1);
        }
    }
    return "PacketSize=" + hex_u32(PACKET_SIZE) +
           ";qXfer:features:read+;QStartNoAckMode+;vContSupported+;swbreak+;hwbreak+";
}

std::optional<std::string> Session::start_no_ack(std::string_view)
{
    // The OK itself is still acked; the acks end after it.
    if (send("OK"))
        no_ack_ = true;
    // The reply has been sent already; returning it as well would send a second OK.
    return std::nullopt;
}

std::optional<std::string> Session::read_features(std::string_view args)
{
    // ":ANNEX:OFFSET,LENGTH"
    if (!args.starts_with(':'))
        return std::string(MALFORMED);
    // "target.xml:0,ffb" gives the annex "target.xml" and the range "0,ffb".
    const auto parts = split(args.substr(1), ':');
    if (!parts)
        return std::string(MALFORMED);
    const auto range = parse_range(parts->second);
    if (!range)
        return std::string(MALFORMED);
    if (parts->first != "target.xml")
        return "E00";  // no such annex
    const auto [offset, length] = *range;
    // gdb reads on until it gets an 'l'. An offset at or past the end gets an empty last piece;
    // this also keeps substr from throwing, as it does for an offset past the end.
    if (offset >= TARGET_XML.size())
        return "l";
    // substr cuts the length to what is left, so 'l' goes with the piece that reaches the end and
    // 'm' tells gdb to ask for more.
    const std::string_view chunk = TARGET_XML.substr(offset, length);
    const bool last = offset + chunk.size() >= TARGET_XML.size();
    return (last ? "l" : "m") + escape_binary(chunk);
}

std::optional<std::string> Session::monitor(std::string_view args)
{
    if (!args.starts_with(','))
        return std::string(MALFORMED);
    const auto bytes = from_hex(args.substr(1));
    if (!bytes)
        return std::string(MALFORMED);
    bool ok = false;
    const std::string output = target_.monitor(std::string(bytes->begin(), bytes->end()), ok);
    // Hex doubles the size, so a full chunk makes a body of 2049 characters, well under
    // PACKET_SIZE. Output of 3000 bytes goes out as 1024, 1024 and 952; empty output sends no 'O'
    // packet at all.
    for (std::size_t at = 0; at < output.size(); at += MONITOR_CHUNK)
        if (!send("O" + to_hex(std::string_view(output).substr(at, MONITOR_CHUNK))))
            return std::nullopt;
    // gdb shows the output, then "Protocol error with Rcmd" for an error.
    return ok ? "OK" : std::string(MALFORMED);
}

std::optional<std::string> Session::attached(std::string_view)
{
    return "1";  // gdb detaches, not kills, when it quits
}

std::optional<std::string> Session::current_thread(std::string_view)
{
    return "QC01";
}

std::optional<std::string> Session::first_thread_info(std::string_view)
{
    // The first list request gets the only thread and the next one gets the end of the list. The
    // id agrees with the thread named in the stop replies.
    return "m01";
}

std::optional<std::string> Session::next_thread_info(std::string_view)
{
    return "l";
}

std::optional<std::string> Session::symbol(std::string_view)
{
    return "OK";  // no symbols wanted
}

std::optional<std::string> Session::set_thread(std::string_view args)
{
    // "Hg1", "Hc-1": the thread for other operations, or for running.
    if (args.empty() || (args[0] != 'g' && args[0] != 'c'))
        return std::string(MALFORMED);
    // The choice is not stored: with one thread, either form selects the same one.
    return names_our_thread(args.substr(1)) ? "OK" : std::string(MALFORMED);
}

std::optional<std::string> Session::last_stop(std::string_view)
{
    return last_stop_;
}

std::optional<std::string> Session::read_registers(std::string_view)
{
    std::string reply;
    for (const std::uint32_t value : target_.registers())
        reply += le32_hex(value);
    return reply;
}

std::optional<std::string> Session::write_registers(std::string_view args)
{
    constexpr std::size_t COUNT = 17;
    // 17 registers of eight digits each, 136 in all; a shorter or longer packet is refused as a
    // whole.
    if (args.size() != COUNT * 8)
        return std::string(MALFORMED);
    std::array<std::uint32_t, COUNT> values{};
    for (std::size_t i = 0; i < COUNT; ++i) {
        const auto value = parse_le32_hex(args.substr(i * 8, 8));
        if (!value)
            return std::string(MALFORMED);
        values[i] = *value;
    }
    // Written only after every value has parsed, so a malformed packet changes no register.
    for (std::size_t i = 0; i < COUNT; ++i)
        target_.set_register(static_cast<int>(i), values[i]);
    return "OK";
}


std::optional<std::string> Session::read_register(std::string_view args)
{
    const auto number = parse_hex_u32(args);
    if (!number)
        return std::string(MALFORMED);
    // The number is plain hex: "p19" asks for 25, which is cpsr, while "p10" asks for 16 and is
    // refused with E03.
    const auto index = register_index(*number);
    if (!index)
        return std::string(REFUSED);
    return le32_hex(target_.registers()[static_cast<std::size_t>(*index)]);
}

std::optional<std::string> Session::write_register(std::string_view args)
{
    const auto parts = split(args, '=');
    if (!parts)
        return std::string(MALFORMED);
    // The two sides are read differently: the number is ordinary hex and the value is in
    // little-endian byte order. "f=00800000" sets register 15 to 0x00008000.
    const auto number = parse_hex_u32(parts->first);
    const auto value = parse_le32_hex(parts->second);
    if (!number || !value)
        return std::string(MALFORMED);
    const auto index = register_index(*number);
    if (!index)
        return std::string(REFUSED);
    target_.set_register(*index, *value);
    return "OK";
}

std::optional<std::string> Session::read_memory(std::string_view args)
{
    const auto range = parse_range(args);
    if (!range || range->second == 0)
        return std::string(MALFORMED);
    const auto [addr, asked] = *range;
    // Not past the top of the address space, and no more than one reply holds.
    const std::uint64_t room = (std::uint64_t{1} << 32) - addr;
    // The room is counted in 64 bits because from address 0 it is 2^32. A request for 0x100 bytes
    // at 0xfffffff0 is cut to 0x10. The result is at least 1, since a length of 0 was refused
    // above.
    const auto length = static_cast<std::uint32_t>(std::min<std::uint64_t>({asked, MAX_MEMORY_REPLY, room}));
    std::vector<std::uint8_t> bytes(length);
    if (target_.read_memory(addr, bytes))
        return to_hex(bytes);
    // The protocol lets a reply hold what could be read of the start, as
    // where a region ends inside the range asked for.
    std::size_t readable = 0;
    // The single read of the whole range has failed, so the bytes are tried one by one from the
    // start until one cannot be read. At most 0x1000 steps are taken, and only in this case.
    while (readable < length &&
           target_.read_memory(addr + static_cast<std::uint32_t>(readable), std::span(bytes).subspan(readable, 1)))
        ++readable;
    if (readable == 0)
        return std::string(NO_ACCESS);
    return to_hex(std::span(bytes).first(readable));
}

// M ADDR,LENGTH:HEX and X ADDR,LENGTH:BINARY alike, the data decoded by
// `decode`.
template <typename Decode>
std::optional<std::string> Session::write_memory_as(std::string_view args, Decode decode)
{
    // Split at the first colon only, since binary data may hold further colons of its own.
    const auto parts = split(args, ':');
    if (!parts)
        return std::string(MALFORMED);
    const auto range = parse_range(parts->first);
    const auto bytes = decode(parts->second);
    // The stated length counts decoded bytes, so it is compared after the hex or the escapes have
    // been undone.
    if (!range || !bytes || bytes->size() != range->second)
        return std::string(MALFORMED);
    // gdb tries "X ADDR,0:" first to learn whether X is understood.
    if (bytes->empty())
        return "OK";
    // A range that would run past the top of the address space is refused outright, not cut short
    // as a read is. Without this check the addresses would wrap round to 0.
    if ((std::uint64_t{1} << 32) - range->first < bytes->size())
        return std::string(NO_ACCESS);
    return target_.write_memory(range->first, *bytes) ? "OK" : std::string(NO_ACCESS);
}

std::optional<std::string> Session::write_memory_hex(std::string_view args)
{
    return write_memory_as(args, [](std::string_view data) { return from_hex(data); });
}

std::optional<std::string> Session::write_memory_binary(std::string_view args)
{
    return write_memory_as(args, [](std::string_view data) { return unescape_binary(data); });
}

std::optional<std::string> Session::cont(std::string_view args)
{
    const auto from = resume_address(args, false);
    // The outer optional decides whether the packet was well formed; the inner one goes on to go,
    // where empty leaves the pc alone.
    return from ? go(false, *from) : std::string(MALFORMED);
}

std::optional<std::string> Session::cont_signal(std::string_view args)
{
    const auto from = resume_address(args, true);
    return from ? go(false, *from) : std::string(MALFORMED);
}

std::optional<std::string> Session::step(std::string_view args)
{
    const auto from = resume_address(args, false);
    return from ? go(true, *from) : std::string(MALFORMED);
}

std::optional<std::string> Session::step_signal(std::string_view args)
{
    const auto from = resume_address(args, true);
    return from ? go(true, *from) : std::string(MALFORMED);
}

std::optional<std::string> Session::vcont_actions(std::string_view)
{
    // Must agree with the actions that vcont accepts, because gdb picks from this list.
    return "vCont;c;C;s;S";
}

// Actions are tried from left to right, and one without a thread applies to every thread. ";s:1;c"
// therefore steps: the first action names thread 1, and the 'c' after it is not reached.
std::optional<std::string> Session::vcont(std::string_view args)
{
    // ";ACTION[:THREAD]..." : the first action for our thread is the one.
    if (!args.starts_with(';'))
        return std::string(MALFORMED);
    args.remove_prefix(1);
    for (;;) {
        const auto end = args.find(';');
        std::string_view action = args.substr(0, end);
        std::string_view thread;
        if (const auto parts = split(action, ':')) {
            action = parts->first;
            thread = parts->second;
            if (thread.empty())
                return std::string(MALFORMED);
        }
        // Three characters such as "C05" or "S05". The signal must parse but is then dropped, as
        // with the plain 'C' and 'S' packets.
        const bool with_signal = action.size() == 3 && (action[0] == 'C' || action[0] == 'S') &&
                                 parse_hex_u32(action.substr(1));
        if (action != "c" && action != "s" && !with_signal)
            return std::string(MALFORMED);  // not one of those vCont? offers
        if (thread.empty() || names_our_thread(thread))
            return go(action[0] == 's' || action[0] == 'S');
        if (end == std::string_view::npos)
            return std::string(MALFORMED);  // nothing for the one thread there is
        args.remove_prefix(end + 1);
    }
}

std::optional<std::string> Session::insert_point(std::string_view args)
{
    return point(args, true);
}

std::optional<std::string> Session::remove_point(std::string_view args)
{
    return point(args, false);
}

// Places or removes one point and keeps the session's sets in step with the target. "0,8000,4" is
// a software breakpoint at 0x8000; for breakpoints the last field is parsed but not used.
std::optional<std::string> Session::point(std::string_view args, bool on)
{
    // "TYPE,ADDR,KIND[;conditions]": gdb sends conditions only to a
    // server that claims them, which this one does not.
    const std::string_view fields = args.substr(0, args.find(';'));
    const auto type_rest = split(fields, ',');
    if (!type_rest)
        return std::string(MALFORMED);
    const auto type = parse_hex_u32(type_rest->first);
    const auto range = parse_range(type_rest->second);
    if (!type || !range)
        return std::string(MALFORMED);
    if (*type > 4)
        return "";  // not a kind this server knows
    const auto [addr, size] = *range;

    if (*type <= 1) {
        auto& mine = *type == 0 ? software_ : hardware_;
        // Both kinds share the target's one breakpoint per address, so each has to know whether
        // the other still needs it.
        const auto& other = *type == 0 ? hardware_ : software_;
        if (mine.contains(addr) == on)
            return "OK";  // placed twice, or taken out twice: once
        // The target is called only when the other set does not hold the address. Removing the
        // software kind thus leaves the breakpoint in place while the hardware kind is set. A
        // failed removal is not reported, and the entry is dropped all the same.
        if (!other.contains(addr) && !target_.set_breakpoint(addr, on) && on)
            return std::string(REFUSED);
        if (on)
            mine.insert(addr);
        else
            mine.erase(addr);
        return "OK";
    }
    // Type 2 is write, 3 is read and 4 is access; higher types were turned away above.
    const WatchKind kind = *type == 2 ? WatchKind::Write : *type == 3 ? WatchKind::Read : WatchKind::Access;
    if (size == 0)
        return std::string(MALFORMED);
    const auto key = std::tuple{addr, size, kind};
    if (watchpoints_.contains(key) == on)
        return "OK";
    // Recorded only after the target has accepted it, so a refused watchpoint is not removed later
    // on.
    if (!target_.set_watchpoint(addr, size, kind, on) && on)
        return std::string(REFUSED);
    if (on)
        watchpoints_.insert(key);
    else
        watchpoints_.erase(key);
    return "OK";
}

std::optional<std::string> Session::kill(std::string_view)
{
    // 'k' has no reply.
    target_.kill();
    end_ = SessionEnd::Killed;
    return std::nullopt;
}

std::optional<std::string> Session::vkill(std::string_view)
{
    target_.kill();
    end_ = SessionEnd::Killed;
    // Unlike 'k', this form is answered; the reply goes out before the loop in run sees end_.
    return "OK";
}

std::optional<std::string> Session::detach(std::string_view)
{
    // Only marks the end. The OK is sent next, and run then takes the points out of the target.
    end_ = SessionEnd::Detached;
    return "OK";
}

}  // namespace

// Binds the first address that works out of those the host resolves to, and throws if none does,
// so a constructed server is already listening.
Server::Server(Target& target, const Endpoint& endpoint, std::ostream& log) : target_(target), log_(log)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(endpoint.port);
    if (const int error = ::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found); error != 0)
        throw std::runtime_error("gdb server: " + endpoint.host + ": " + ::gai_strerror(error));
    const std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);

    std::string failure = "no address";
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Non-blocking because refuse_waiting accepts until there is nothing left, and because a
        // connection may vanish between poll and accept.
        Fd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
        const int yes = 1;
        // SO_REUSEADDR lets a restarted server bind its port while connections of the previous run
        // still linger in the system.
        if (fd && ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
            ::bind(fd.get(), a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd.get(), 4) == 0) {
            listener_ = std::move(fd);
            break;
        }
        // Overwritten at each address, so the exception gives the reason of the last one tried.
        failure = std::strerror(errno);
    }
    if (!listener_)
        throw std::runtime_error("gdb server: cannot listen on " + endpoint.host + ":" + port + ": " + failure);

    // The bound address is read back because with port 0 the system chose the number; address_ and
    // port_ then hold the real one.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    address_ = peer_name(bound, length);
    port_ = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

Server::~Server() = default;

// Waits for one debugger, serves it to the end and returns how that went; the caller must call
// again to serve another. Between connections the idle interval keeps the target's idle work
// going.
SessionEnd Server::serve(std::stop_token stop)
{
    // Declared before the callback that uses it, so the callback is destroyed first and cannot
    // write to a closed descriptor.
    const Fd stopped = make_eventfd();
    const std::stop_callback on_stop(stop, [fd = stopped.get()] { raise_event(fd); });

    log_ << "boardsim: gdb server listening on " << address_ << "; waiting for a debugger\n" << std::flush;
    for (;;) {
        pollfd fds[] = {{listener_.get(), POLLIN, 0}, {stopped.get(), POLLIN, 0}};
        const int n = ::poll(fds, std::size(fds), int(IDLE_INTERVAL.count()));
        // An interrupted poll is no error: revents are still zero, and the loop goes round again.
        if (n < 0 && errno != EINTR)
            throw std::runtime_error(std::string("gdb server: poll: ") + std::strerror(errno));
        if (n == 0) {
            target_.idle();
            continue;
        }
        if (fds[1].revents)
            return SessionEnd::Stopped;
        if (!fds[0].revents)
            continue;
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        Fd client(::accept4(listener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!client)
            continue;  // gone before it was taken
        const int yes = 1;
        // Packets are small and each waits for its answer.
        ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        log_ << "boardsim: debugger connected from " << peer_name(peer, length) << "\n" << std::flush;
        // The session owns the connection, so it is closed when this temporary goes, after run has
        // finished waiting for gdb to close its side.
        return Session(target_, std::move(client), listener_.get(), stopped.get(), log_).run();
    }
}

}  // namespace boardsim::gdb
