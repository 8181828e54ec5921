// The gdb server: its wire format, every packet family against a fake
// target that records what it is asked and plays scripted stops, over a
// real TCP connection on a port the system picks; Ctrl-C, a second
// debugger, a debugger that goes while the program runs; and Debian's
// gdb-multiarch itself against the server.
//
// Every wait is bounded: a reply that does not come fails the test after
// PATIENCE instead of hanging it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gdb_packets.h"
#include "gdb_server.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace boardsim::gdb;

namespace {

// Long enough for any reply on a loaded machine under the sanitizers.
constexpr auto PATIENCE = 20s;

// The fake has two regions: code at 0 to 0x1fff and RAM at 0x20000000 to 0x200000ff. The packets
// in the tests spell these addresses out as text, so a change here means changing those strings
// too.
constexpr std::uint32_t RAM = 0x20000000;
constexpr std::uint32_t RAM_SIZE = 0x100;
constexpr std::uint32_t CODE_SIZE = 0x2000;
// The fake refuses breakpoints and watchpoints from here up.
constexpr std::uint32_t REFUSED_FROM = 0xf0000000;

// A target that records its calls. resume() plays its script, and with
// the script empty runs until interrupted; step() moves pc on by 4.
class FakeTarget : public Target {
public:
    // The values are chosen so that a mix-up shows. Register i holds i times 0x01010101, so r12 is
    // 0x0c0c0c0c; sp starts just past the RAM, at 0x20000100; pc is 0x100.
    FakeTarget()
    {
        for (std::uint32_t i = 0; i < 13; ++i)
            regs_[i] = 0x01010101 * i;
        regs_[13] = RAM + RAM_SIZE;
        regs_[14] = 0;
        regs_[15] = 0x100;
        regs_[16] = 0x600000d3;
        // Code byte i is i * 7 cut to eight bits, so the region begins 00 07 0e 15. RAM byte i is
        // simply i, which lets a test tell an address from the data it reads.
        for (std::uint32_t i = 0; i < CODE_SIZE; ++i)
            memory_[0].push_back(static_cast<std::uint8_t>(i * 7));
        for (std::uint32_t i = 0; i < RAM_SIZE; ++i)
            memory_[RAM].push_back(static_cast<std::uint8_t>(i));
    }

    // Index 0 to 15 are r0 to pc, and index 16 is cpsr. The caller gets a copy, so it can look at
    // it while the server's thread goes on.
    std::array<std::uint32_t, 17> registers() override
    {
        std::lock_guard lock(mutex_);
        return regs_;
    }
    // The record has the index in decimal and the value in hex without 0x: writing 0x200 to pc
    // gives "set_register 15 200". An index above 16 throws from at().
    void set_register(int index, std::uint32_t value) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("set_register " + std::to_string(index) + " " + hex(value));
        regs_.at(static_cast<std::size_t>(index)) = value;
    }
    // Reads are not recorded, so a test can compare the list of calls without knowing how often
    // memory or registers were looked at.
    bool read_memory(std::uint32_t addr, std::span<std::uint8_t> out) override
    {
        std::lock_guard lock(mutex_);
        // All or nothing: if one byte of the range is outside the region, nothing is copied and
        // the answer is false.
        const auto* region = find(addr, out.size());
        if (!region)
            return false;
        std::copy_n(region->second.begin() + (addr - region->first), out.size(), out.begin());
        return true;
    }
    bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes) override
    {
        std::lock_guard lock(mutex_);
        // Recorded before the range is checked, so a refused write is in the list as well.
        calls_.push_back("write_memory " + hex(addr) + " " + std::to_string(bytes.size()));
        auto* region = find(addr, bytes.size());
        if (!region)
            return false;
        std::copy(bytes.begin(), bytes.end(), region->second.begin() + (addr - region->first));
        return true;
    }
    // Recorded whether or not it is accepted. The tests rely on this to see that the server did
    // ask about 0xf0000000 before it answered with an error.
    bool set_breakpoint(std::uint32_t addr, bool on) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("breakpoint " + hex(addr) + (on ? " on" : " off"));
        return addr < REFUSED_FROM;
    }
    // The record has the address in hex but the length in decimal, as in "watchpoint 20000010 4
    // write on".
    bool set_watchpoint(std::uint32_t addr, std::uint32_t length, WatchKind kind, bool on) override
    {
        std::lock_guard lock(mutex_);
        const char* name = kind == WatchKind::Write ? "write" : kind == WatchKind::Read ? "read" : "access";
        calls_.push_back("watchpoint " + hex(addr) + " " + std::to_string(length) + " " + name + (on ? " on" : " off"));
        return addr < REFUSED_FROM;
    }
    // Picks the stop in a fixed order: an interrupt already waiting, then the next scripted stop,
    // then, by runs_until_interrupted, either a Trap at once or a wait for interrupt().
    StopReason resume() override
    {
        std::unique_lock lock(mutex_);
        calls_.push_back("resume");
        // An interrupt may come before the server's thread gets here. It is kept in the flag and
        // used up now; otherwise it would be lost and the run would wait out PATIENCE.
        if (std::exchange(interrupted_, false))
            return {StopReason::Kind::Int};
        if (!script_.empty()) {
            // Copied out of the queue, because pop_front() destroys the front element.
            const auto [reason, pc] = script_.front();
            script_.pop_front();
            // Moves pc before the stop is returned, so that the server can compare it with the
            // breakpoints it holds.
            if (pc)
                regs_[15] = *pc;
            return reason;
        }
        if (!runs_until_interrupted)
            return {StopReason::Kind::Trap};
        // Set and announced under the lock, which is what wait_running() waits for. From here on a
        // test can be sure that the run has begun.
        running_ = true;
        changed_.notify_all();
        // The wait lets go of the mutex, so interrupt(), calls() and wait_running() can get in
        // from other threads. The condition is checked again at each wake-up, so a wake-up without
        // an interrupt does not end the run.
        const bool woken = changed_.wait_for(lock, PATIENCE, [this] { return interrupted_; });
        running_ = false;
        interrupted_ = false;
        // Not interrupted in time: a SIGILL the test does not expect.
        return {woken ? StopReason::Kind::Int : StopReason::Kind::Ill};
    }
    // Takes a waiting interrupt first, as resume() does, and then leaves pc where it is. Otherwise
    // pc moves on by 4 even when the stop is a scripted one.
    StopReason step() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("step");
        if (std::exchange(interrupted_, false))
            return {StopReason::Kind::Int};
        regs_[15] += 4;
        if (!step_script_.empty()) {
            const StopReason reason = step_script_.front();
            step_script_.pop_front();
            return reason;
        }
        return {StopReason::Kind::Trap};
    }
    // Only sets the flag and wakes the waiters, so it returns at once whether or not a run is
    // under way. The stop itself is returned by resume() or step() on the server's thread.
    void interrupt() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("interrupt");
        interrupted_ = true;
        changed_.notify_all();
    }
    // Three answers the tests need: "echo hello" succeeds with "hello\n", "quiet" succeeds with no
    // output, and anything else fails but still has text to show.
    std::string monitor(const std::string& command, bool& ok) override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("monitor " + command);
        if (command.starts_with("echo ")) {
            ok = true;
            return command.substr(5) + "\n";
        }
        if (command == "quiet") {
            ok = true;
            return "";
        }
        ok = false;
        return "unknown command: " + command + "\n";
    }
    void kill() override
    {
        std::lock_guard lock(mutex_);
        calls_.push_back("kill");
    }

    // The next resume() stops so, with pc there when given.
    void then_stop(StopReason reason, std::optional<std::uint32_t> pc = std::nullopt)
    {
        // Stops are added at the back, so several calls are played in the order they were made,
        // one for each resume() that reaches the script.
        std::lock_guard lock(mutex_);
        script_.emplace_back(reason, pc);
    }
    // Steps have a queue of their own: a stop given to then_stop() is never used up by step(), nor
    // the other way round.
    void then_step(StopReason reason)
    {
        std::lock_guard lock(mutex_);
        step_script_.push_back(reason);
    }
    std::vector<std::string> calls()
    {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Lets a test compare the exact list of calls for the requests that follow.
    void forget_calls()
    {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }
    std::vector<std::uint8_t> memory(std::uint32_t addr, std::size_t length)
    {
        std::lock_guard lock(mutex_);
        const auto* region = find(addr, length);
        // Throws instead of returning something empty, so that a wrong address in a test does not
        // look like a wrong answer from the server.
        if (!region)
            throw std::logic_error("no such memory in the fake");
        const auto start = region->second.begin() + (addr - region->first);
        return {start, start + static_cast<std::ptrdiff_t>(length)};
    }
    // Until resume() runs with nothing scripted.
    void wait_running()
    {
        // running_ falls back to false when resume() returns, so this can be used again for the
        // next run once the reply to the last one has been read.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, PATIENCE, [this] { return running_; }))
            throw std::runtime_error("resume() did not start");
    }

    // With the script empty, resume() stops at once instead.
    bool runs_until_interrupted = true;

    // Without 0x and without leading zeros, the way numbers stand in the packets: 0x40 gives "40".
    // Public because a test builds its offsets with it.
    static std::string hex(std::uint32_t v)
    {
        std::ostringstream out;
        out << std::hex << v;
        return out.str();
    }

private:
    // Takes no lock itself; the callers already hold mutex_, which cannot be locked twice. The
    // pointer stays good after the call because the constructor alone adds regions.
    std::pair<const std::uint32_t, std::vector<std::uint8_t>>* find(std::uint32_t addr, std::size_t length)
    {
        // The offset is worked out by subtraction, because addr + length could wrap in 32 bits.
        // For 0xffffffff with length 0x10 the offset into RAM is 0xdfffffff, far beyond its 0x100
        // bytes, so nothing is found.
        for (auto& region : memory_)
            if (addr >= region.first && addr - region.first + length <= region.second.size())
                return &region;
        return nullptr;
    }

    // Guards the members below. The server calls the target on one thread while the test scripts
    // it and reads it on another.
    std::mutex mutex_;
    // Announces changes of both interrupted_ and running_. The waiters look for different things,
    // hence notify_all() everywhere.
    std::condition_variable changed_;
    std::array<std::uint32_t, 17> regs_{};
    std::map<std::uint32_t, std::vector<std::uint8_t>> memory_;
    std::deque<std::pair<StopReason, std::optional<std::uint32_t>>> script_;
    std::deque<StopReason> step_script_;
    std::vector<std::string> calls_;
    // Stays set until a resume() or step() uses it up.
    bool interrupted_ = false;
    bool running_ = false;
};

// The debugger's end of the connection, every read bounded.
class Client {
public:
    // The system can complete a connection before the server has accepted it, so a Client that is
    // to be refused is still constructed without error. The refusal shows later, in closed().
    explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!fd_ || ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            throw std::runtime_error("cannot connect to the server");
        // As gdb does: an ack is one byte and must not wait for the last packet's.
        const int yes = 1;
        ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    }

    // One send() may take only part of the bytes, so the rest is sent in a loop. MSG_NOSIGNAL
    // turns a connection closed by the server into an error here; the SIGPIPE would otherwise end
    // the whole test program.
    void send_raw(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n <= 0)
                throw std::runtime_error("cannot send to the server");
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Returns without waiting for the ack or the reply, for requests whose answer comes late, in
    // several packets or not at all.
    void send_packet(std::string_view body) { send_raw(frame(body)); }

    // The next byte; nothing when the server closed the connection.
    std::optional<char> byte()
    {
        if (buffer_.empty()) {
            // The socket is read only when the buffer has run out. poll() bounds the wait at 20 s,
            // given to it as 20000 ms; a timeout throws, while an end or error of the connection
            // gives nothing.
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(PATIENCE).count())) <= 0)
                throw std::runtime_error("timed out waiting for the server");
            char data[4096];
            const ssize_t n = ::recv(fd_.get(), data, sizeof data, 0);
            if (n <= 0)
                return std::nullopt;
            // One read may bring an ack and several packets together; what is not used now stays
            // for the next calls.
            buffer_.assign(data, static_cast<std::size_t>(n));
        }
        const char c = buffer_.front();
        buffer_.erase(0, 1);
        return c;
    }
    char expect_byte()
    {
        const auto c = byte();
        if (!c)
            throw std::runtime_error("the server closed the connection");
        return *c;
    }

    // A packet from the server, its checksum checked, acked when acks are on.
    std::string packet()
    {
        // Nothing is skipped before the '$'. A '+' that should not be there therefore fails the
        // test, which is how no-ack mode is checked.
        char c = expect_byte();
        if (c != '$')
            throw std::runtime_error(std::string("expected a packet, got '") + c + "'");
        std::string body;
        while ((c = expect_byte()) != '#')
            body += c;
        // Values in braces are evaluated from left to right, so the two digits are read in the
        // order they were sent.
        const std::string sum{expect_byte(), expect_byte()};
        // Frames the body again and compares the last two characters. For "OK" the frame is
        // "$OK#9a", and the digits begin at 2 + 2 = 4, after the '$', the body and the '#'.
        if (frame(body).substr(body.size() + 2) != sum)
            throw std::runtime_error("bad checksum from the server: " + body);
        // Acked only after the checksum has matched. With acks off nothing is sent, which also
        // lets a test hold the ack back.
        if (acks)
            send_raw("+");
        return body;
    }

    // For requests with a single reply: first the server's '+', then the packet. Where output
    // packets come before the answer, the caller goes on with packet() by itself.
    std::string request(std::string_view body)
    {
        send_packet(body);
        if (acks) {
            const char c = expect_byte();
            if (c != '+')
                throw std::runtime_error(std::string("expected an ack, got '") + c + "'");
        }
        return packet();
    }

    // This request and its "OK" are still acked as before, so the flag is cleared only after the
    // exchange is complete.
    void no_ack_mode()
    {
        EXPECT_EQ(request("QStartNoAckMode"), "OK");
        acks = false;
    }

    // Whether the server closed its side, reading what is left first.
    bool closed()
    {
        // Throws away what is still to be read until the connection ends. A server that keeps it
        // open makes byte() time out, and the answer is then false.
        try {
            while (byte()) {
            }
            return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }

    // Replacing the descriptor with an empty one closes the connection, as a debugger that goes
    // away would.
    void close() { fd_ = Fd(); }

    // Has to follow the mode the server is in. A test may also clear it for a moment to answer a
    // packet by hand.
    bool acks = true;

private:
    Fd fd_;
    std::string buffer_;
};

// A server on a free port, serving on a thread of its own.
struct Served {
    // The order of the members matters. The server refers to the target and the log, so they are
    // made first. The thread is last: it starts when everything it uses exists, and it goes first,
    // its destructor asking for a stop and joining before the rest is destroyed.
    FakeTarget target;
    std::ostringstream log;  // read only once serve() has returned
    Server server{target, Endpoint{"127.0.0.1", 0}, log};
    std::promise<SessionEnd> ended;
    std::future<SessionEnd> end = ended.get_future();
    std::jthread thread{[this](std::stop_token stop) {
        try {
            // The way the session ended goes to the test through the future. An exception is
            // passed on too, since one leaving the thread's function would end the program.
            ended.set_value(server.serve(stop));
        } catch (...) {
            ended.set_exception(std::current_exception());
        }
    }};

    // The port is known once the server has been constructed, so a client may connect without
    // waiting for the thread to reach serve().
    Client connect() { return Client(server.port()); }
    SessionEnd wait_end()
    {
        // Bounded, so a session that does not end fails the test. get() empties the future, so
        // call this once for each Served; it throws whatever serve() threw.
        if (end.wait_for(PATIENCE) != std::future_status::ready)
            throw std::runtime_error("the session did not end");
        return end.get();
    }
};

TEST(GdbPackets, FramesHexAndEscapes)
{
    // The checksum is the sum of the body's bytes modulo 256: 'O' is 0x4f and 'K' is 0x4b,
    // together 0x9a.
    EXPECT_EQ(frame("OK"), "$OK#9a");
    EXPECT_EQ(frame(""), "$#00");
    // The bytes add up to 0x437, so this also checks that what goes over eight bits is dropped.
    EXPECT_EQ(checksum("qSupported"), 0x37);

    const std::uint8_t bytes[] = {0x00, 0x7f, 0xab, 0xff};
    EXPECT_EQ(to_hex(bytes), "007fabff");
    // Digits are read in either case but written in lower case, so this text does not come back
    // the same. An odd number of digits or a character that is no digit gives nothing.
    EXPECT_EQ(from_hex("007FabfF"), std::vector<std::uint8_t>(std::begin(bytes), std::end(bytes)));
    EXPECT_EQ(from_hex("abc"), std::nullopt);
    EXPECT_EQ(from_hex("zz"), std::nullopt);
    // Registers travel with the lowest byte first, so 0x12345678 begins with 78. Reading back
    // takes eight digits; six are refused.
    EXPECT_EQ(le32_hex(0x12345678), "78563412");
    EXPECT_EQ(parse_le32_hex("78563412"), 0x12345678u);
    EXPECT_EQ(parse_le32_hex("785634"), std::nullopt);

    // The limit is on the value and not on the length: fourteen digits with leading zeros are
    // fine, while 100000000 does not fit 32 bits. Signs, a 0x prefix and spaces are refused.
    const struct {
        std::string_view text;
        std::optional<std::uint32_t> value;
    } numbers[] = {
        {"0", 0}, {"1f", 0x1f}, {"FFFFFFFF", 0xffffffff}, {"00000000000001", 1},
        {"100000000", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt}, {"+1", std::nullopt},
        {"0x1", std::nullopt}, {"1 ", std::nullopt}, {"g", std::nullopt},
    };
    for (const auto& [text, value] : numbers)
        EXPECT_EQ(parse_hex_u32(text), value) << "'" << text << "'";

    // The four bytes the protocol escapes, and one it does not.
    const std::string raw = "#$}*a";
    const std::string escaped = escape_binary(raw);
    // An escaped byte is sent as '}' and the byte with bit 0x20 flipped: '#' 0x23 becomes 0x03,
    // '$' 0x24 becomes 0x04, '}' 0x7d becomes ']' and '*' 0x2a becomes 0x0a. The literal is split
    // before "a", which would otherwise be read as another digit of \x0a.
    EXPECT_EQ(escaped, "}\x03}\x04}]}\x0a" "a");
    const auto back = unescape_binary(escaped);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), raw);
    // A '}' at the end has no byte to go with it, so the whole text is refused.
    EXPECT_EQ(unescape_binary("ab}"), std::nullopt);
}

// Turns events into text so that a whole sequence can be compared at once and reads well when it
// differs. The body is shown only for a complete packet.
std::string describe(const WireEvent& e)
{
    switch (e.kind) {
    case WireEvent::Kind::Packet: return "packet " + e.body;
    case WireEvent::Kind::BadChecksum: return "bad checksum";
    case WireEvent::Kind::TooLong: return "too long";
    case WireEvent::Kind::Ack: return "ack";
    case WireEvent::Kind::Nack: return "nack";
    case WireEvent::Kind::Interrupt: return "interrupt";
    }
    return "?";
}

// The reader takes one byte at a time and gives an event when that byte completes one, so the list
// is shorter than the wire.
std::vector<std::string> read_all(PacketReader& reader, std::string_view wire)
{
    std::vector<std::string> events;
    for (const char c : wire)
        if (const auto e = reader.feed(c))
            events.push_back(describe(*e));
    return events;
}

TEST(GdbPackets, ReaderFramesWhatTheWireHolds)
{
    // 16 is the longest body this reader keeps: "0123456789abcdef" just fits, and the one with XYZ
    // after it is too long.
    PacketReader reader(16);
    // The text "noise" before the '+' gives no event. In "$a#6" the next packet's '$' stands where
    // the second digit should be: that reports a bad checksum and still starts the new packet, so
    // "q" is not lost. The 62 after "$lost$b" is the sum for "b" alone.
    const std::string wire = std::string("noise+") + frame("OK") + "-\x03" +
                             "$bad#00" +            // wrong checksum
                             "$x#zz" +              // a checksum that is not hex
                             "$lost$" + "b#62" +    // started again: only "b" counts
                             "$a#6" + frame("q") +  // cut short by the next packet
                             frame("0123456789abcdefXYZ") + frame("0123456789abcdef");
    EXPECT_EQ(read_all(reader, wire), (std::vector<std::string>{
                                          "ack", "packet OK", "nack", "interrupt", "bad checksum", "bad checksum",
                                          "packet b", "bad checksum", "packet q", "too long",
                                          "packet 0123456789abcdef"}));
    // Escapes stay as they came: the checksum is over the wire's bytes.
    EXPECT_EQ(read_all(reader, frame("X0,1:}\x03")), std::vector<std::string>{"packet X0,1:}\x03"});
    // A body too long whose checksum is wrong is a bad checksum.
    EXPECT_EQ(read_all(reader, "$0123456789abcdefXYZ#00"), std::vector<std::string>{"bad checksum"});
}

TEST(GdbServer, ParsesEndpoints)
{
    // A number alone is a port on this machine. An IPv6 host needs brackets, because in "::1:2000"
    // the colon before the port cannot be told from the others. 65535 is the largest port, so
    // 65536 is refused.
    const struct {
        std::string_view text;
        std::optional<std::pair<std::string, std::uint16_t>> endpoint;
    } cases[] = {
        {"1234", std::pair{"127.0.0.1", 1234}},
        {":1234", std::pair{"127.0.0.1", 1234}},
        {"0", std::pair{"127.0.0.1", 0}},
        {"0.0.0.0:65535", std::pair{"0.0.0.0", 65535}},
        {"localhost:2000", std::pair{"localhost", 2000}},
        {"[::1]:2000", std::pair{"::1", 2000}},
        {"65536", std::nullopt},
        {"host:", std::nullopt},
        {"", std::nullopt},
        {"12x", std::nullopt},
        {"-1", std::nullopt},
        {"::1:2000", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        const auto got = parse_endpoint(text);
        // Stops the test on a mismatch, since the lines below look into both values.
        ASSERT_EQ(got.has_value(), expected.has_value()) << "'" << text << "'";
        if (got) {
            EXPECT_EQ(got->host, expected->first) << text;
            EXPECT_EQ(got->port, expected->second) << text;
        }
    }
}

TEST(GdbServer, SaysWhereItListensAndRefusesWhatItCannotListenOn)
{
    Served s;
    EXPECT_NE(s.server.port(), 0);
    EXPECT_EQ(s.server.address(), "127.0.0.1:" + std::to_string(s.server.port()));
    {
        Client c = s.connect();
        EXPECT_EQ(c.request("D"), "OK");
        EXPECT_TRUE(c.closed());
    }
    // Waiting for the end comes before the log is read, because the server's thread writes to it
    // until serve() has returned.
    EXPECT_EQ(s.wait_end(), SessionEnd::Detached);
    EXPECT_NE(s.log.str().find("boardsim: gdb server listening on 127.0.0.1:" + std::to_string(s.server.port()) +
                               "; waiting for a debugger\n"),
              std::string::npos)
        << s.log.str();

    // The port is taken while the first server lives.
    FakeTarget target;
    std::ostringstream log;
    // The session is over by now, but s still holds its listening socket, so a second server on
    // that port has to throw from its constructor.
    EXPECT_THROW({ Server taken(target, Endpoint{"127.0.0.1", s.server.port()}, log); }, std::runtime_error);
}

TEST(GdbServer, AnswersQueriesAsGdbExpects)
{
    Served s;
    Client c = s.connect();
    const std::string supported = c.request("qSupported:multiprocess+;swbreak+;hwbreak+;xmlRegisters=i386");
    for (const char* feature : {"PacketSize=4000", "qXfer:features:read+", "QStartNoAckMode+", "vContSupported+",
                                "swbreak+", "hwbreak+"})
        EXPECT_NE(supported.find(feature), std::string::npos) << feature << " in " << supported;
    // gdb offered multiprocess but the server does not take it up, so its replies name threads as
    // plain "01" without a process.
    EXPECT_EQ(supported.find("multiprocess"), std::string::npos);

    // An empty reply is the protocol's way to say that a request is not supported, and it differs
    // from an error such as E01. There is one thread, number 1: Hg0 and Hc-1 mean any and all
    // threads and fit it, while Hg2 names one that does not exist.
    const struct {
        std::string_view request, reply;
    } cases[] = {
        {"vMustReplyEmpty", ""},
        {"qTStatus", ""},
        {"qOffsets", ""},
        {"qNoSuchThing", ""},
        {"qAttached", "1"},
        {"qAttached:a410", "1"},
        {"qC", "QC01"},
        {"qfThreadInfo", "m01"},
        {"qsThreadInfo", "l"},
        {"Hg0", "OK"},
        {"Hc-1", "OK"},
        {"Hgp1.1", "OK"},
        {"Hg2", "E01"},
        {"Hx1", "E01"},
        {"H", "E01"},
        {"qSymbol::", "OK"},
        {"?", "T05thread:01;"},
        {"vCont?", "vCont;c;C;s;S"},
        {"vContinue", ""},  // not vCont
        {"!", ""},
        {"Z9,100,4", ""},
    };
    for (const auto& [request, reply] : cases)
        EXPECT_EQ(c.request(request), reply) << request;
}

TEST(GdbServer, StopsAckingInNoAckModeAndStillAnswers)
{
    Served s;
    Client c = s.connect();
    c.no_ack_mode();
    // Nothing but the reply comes back: no '+' before it.
    c.send_packet("qC");
    // packet() throws on anything but a '$', so an ack sent by mistake would be found here.
    EXPECT_EQ(c.packet(), "QC01");
    // A bad checksum in no-ack mode is dropped without a word.
    c.send_raw("$M20000000,1:ff#00");
    // One check for two things: a nack or a reply to the bad packet would be read first and not
    // fit, and "00" shows that the ff was not written.
    EXPECT_EQ(c.request("m20000000,1"), "00");
}

TEST(GdbServer, BadChecksumsAreNackedAndNotActedOnAndNacksResend)
{
    Served s;
    Client c = s.connect();
    // With a good checksum this would write ff to the first RAM byte. The nack, the byte still 0
    // and the empty list of calls together show that it was not acted on.
    c.send_raw("$M20000000,1:ff#00");
    EXPECT_EQ(c.expect_byte(), '-');
    c.send_raw("$g#zz");
    EXPECT_EQ(c.expect_byte(), '-');
    EXPECT_EQ(s.target.memory(RAM, 1), std::vector<std::uint8_t>{0});
    EXPECT_EQ(s.target.calls(), std::vector<std::string>{});

    // The server sends its reply again on a '-', until a '+'.
    c.send_packet("qC");
    EXPECT_EQ(c.expect_byte(), '+');
    // Turned off on this side only, so that packet() leaves the reply without an ack and the test
    // can answer with '-' and then '+' itself.
    c.acks = false;
    EXPECT_EQ(c.packet(), "QC01");
    c.send_raw("-");
    EXPECT_EQ(c.packet(), "QC01");
    c.send_raw("+");
    c.acks = true;
    // A normal request still works, so the reply that was sent again left nothing behind on the
    // connection.
    EXPECT_EQ(c.request("qAttached"), "1");
}

TEST(GdbServer, ReadsAndWritesRegisters)
{
    Served s;
    Client c = s.connect();
    // Seventeen words of eight digits, r0 to pc and then cpsr, 136 characters in all.
    std::string all;
    for (const std::uint32_t v : s.target.registers())
        all += le32_hex(v);
    EXPECT_EQ(c.request("g"), all);
    EXPECT_EQ(all.size(), 17u * 8);
    EXPECT_EQ(c.request("p0"), "00000000");
    EXPECT_EQ(c.request("p2"), "02020202");
    EXPECT_EQ(c.request("pf"), "00010000");
    // Register numbers in packets are hex, so p19 asks for 25. The value 0x600000d3 comes as
    // d3000060, lowest byte first.
    EXPECT_EQ(c.request("p19"), "d3000060");  // cpsr is gdb's 25
    EXPECT_EQ(c.request("p10"), "E03");       // 16-24: none
    EXPECT_EQ(c.request("p"), "E01");

    // 04010000 is 0x104 with the lowest byte first; the check on register 15 below reads it back.
    EXPECT_EQ(c.request("Pf=04010000"), "OK");
    EXPECT_EQ(c.request("P19=1f000000"), "OK");
    EXPECT_EQ(c.request("P18=00000000"), "E03");
    EXPECT_EQ(c.request("P1=0102"), "E01");
    EXPECT_EQ(c.request("P1"), "E01");
    EXPECT_EQ(s.target.registers()[15], 0x104u);
    EXPECT_EQ(s.target.registers()[16], 0x1fu);

    std::string written;
    for (std::uint32_t i = 0; i < 17; ++i)
        written += le32_hex(0xa0000000 + i);
    // From here the calls are counted: the good G makes 17 of them. The two bad ones, a word short
    // and with digits that are not hex, must add none, so a set is checked as a whole before any
    // of it is written.
    s.target.forget_calls();
    EXPECT_EQ(c.request("G" + written), "OK");
    for (std::size_t i = 0; i < 17; ++i)
        EXPECT_EQ(s.target.registers()[i], 0xa0000000 + i);
    EXPECT_EQ(c.request("G" + written.substr(8)), "E01");
    EXPECT_EQ(c.request("G" + written.substr(8) + "zzzzzzzz"), "E01");
    EXPECT_EQ(s.target.calls().size(), 17u);  // the whole set once, the bad ones not at all
}

TEST(GdbServer, ReadsAndWritesMemory)
{
    Served s;
    Client c = s.connect();
    // The rows run in order and build on each other: the read that gives abcd02 sees the two bytes
    // written just before and the old third one. A read that runs past the end of RAM gives the
    // part that exists, while a write outside memory is an error.
    const struct {
        std::string_view request, reply;
    } cases[] = {
        {"m20000000,4", "00010203"},
        {"m200000fe,2", "feff"},
        {"m200000fe,4", "feff"},  // what can be read of it
        {"m10000000,4", "E02"},
        {"mffffffff,10", "E02"},
        {"m20000000,0", "E01"},
        {"m20000000", "E01"},
        {"mzz,4", "E01"},
        {"m20000000,", "E01"},
        {"M20000000,2:abcd", "OK"},
        {"m20000000,3", "abcd02"},
        {"M20000000,2:abc", "E01"},
        {"M20000000,1:abcd", "E01"},
        {"M20000000,2", "E01"},
        {"M10000000,1:00", "E02"},
        {"Mffffffff,2:0000", "E02"},
        {"M20000000,0:", "OK"},
        {"X20000000,0:", "OK"},  // gdb's probe for X
        {"X20000010,4:}\x03}\x04}]}\x0a", "OK"},
        {"m20000010,4", "23247d2a"},
        {"X20000010,2:}\x03", "E01"},  // one byte, not two
        {"X20000010,1:}", "E01"},      // ends inside an escape
        {"X10000000,1:a", "E02"},
    };
    for (const auto& [request, reply] : cases)
        EXPECT_EQ(c.request(request), reply) << request;

    // Binary data of every byte value, as gdb escapes it.
    std::string data;
    // The 256 values fill RAM exactly, so the comparison below covers the whole region as well as
    // each escaped byte.
    for (int i = 0; i < 256; ++i)
        data += static_cast<char>(i);
    EXPECT_EQ(c.request("X20000000,100:" + escape_binary(data)), "OK");
    const auto memory = s.target.memory(RAM, RAM_SIZE);
    EXPECT_EQ(std::string(memory.begin(), memory.end()), data);
    // A long read comes in parts no longer than one reply holds.
    const std::string part = c.request("m0,2000");
    // 0x2000 digits are 0x1000 bytes, half of what was asked for; a debugger has to ask again for
    // the rest.
    EXPECT_EQ(part.size(), 0x2000u);
    EXPECT_EQ(part.substr(0, 8), "00070e15");
}

TEST(GdbServer, GivesTheTargetDescriptionInParts)
{
    Served s;
    Client c = s.connect();
    std::string whole;
    // Reads in pieces of 0x40 as a debugger would. The first character of a reply says whether
    // more follows, 'm', or this was the last, 'l', and is not part of the text.
    for (std::uint32_t offset = 0;; offset += 0x40) {
        const std::string reply = c.request("qXfer:features:read:target.xml:" + FakeTarget::hex(offset) + ",40");
        ASSERT_FALSE(reply.empty());
        ASSERT_TRUE(reply[0] == 'm' || reply[0] == 'l') << reply;
        whole += reply.substr(1);
        if (reply[0] == 'l')
            break;
        // A piece that is not the last must be full, 0x40 characters and the 'm'; a short one
        // would leave a hole, since the offset moves on by 0x40 regardless.
        ASSERT_EQ(reply.size(), 0x41u);
        // Ends the loop if the server never says 'l'.
        ASSERT_LT(offset, 0x10000u);
    }
    EXPECT_EQ(c.request("qXfer:features:read:target.xml:0,ffff"), "l" + whole);
    // Reading from exactly the end is no error: it gives a last piece with nothing in it.
    EXPECT_EQ(c.request("qXfer:features:read:target.xml:" + FakeTarget::hex(static_cast<std::uint32_t>(whole.size())) + ",10"), "l");
    EXPECT_TRUE(whole.starts_with("<?xml version=\"1.0\"?>"));
    EXPECT_NE(whole.find("<architecture>arm</architecture>"), std::string::npos);
    EXPECT_NE(whole.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
    // The raw string has the delimiter "re" because the pattern itself contains a bracket followed
    // by a quote, which would end a plain one.
    const std::regex reg(R"re(<reg name="([a-z0-9]+)" bitsize="32"[^>]*/>)re");
    std::vector<std::string> names;
    for (auto it = std::sregex_iterator(whole.begin(), whole.end(), reg); it != std::sregex_iterator(); ++it)
        names.push_back((*it)[1]);
    // The order counts, not just the names: the g packet sends its values in this same order.
    EXPECT_EQ(names, (std::vector<std::string>{"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10",
                                               "r11", "r12", "sp", "lr", "pc", "cpsr"}));
    EXPECT_NE(whole.find(R"(<reg name="cpsr" bitsize="32" regnum="25"/>)"), std::string::npos);

    // Three different refusals: E00 for a document that does not exist, E01 for a request that
    // cannot be read, and an empty reply for a kind of object that is not supported.
    EXPECT_EQ(c.request("qXfer:features:read:other.xml:0,40"), "E00");
    EXPECT_EQ(c.request("qXfer:features:read:target.xml:zz,40"), "E01");
    EXPECT_EQ(c.request("qXfer:features:read:target.xml"), "E01");
    EXPECT_EQ(c.request("qXfer:features:read"), "E01");
    EXPECT_EQ(c.request("qXfer:memory-map:read::0,40"), "");
}

TEST(GdbServer, ReportsEachKindOfStop)
{
    Served s;
    Client c = s.connect();
    c.request("qSupported:swbreak+;hwbreak+");
    using K = StopReason::Kind;
    // The two digits after T are the signal number in hex: 05 for SIGTRAP, 0b for SIGSEGV, 04 for
    // SIGILL and 02 for SIGINT. A watchpoint adds its kind and the address of the data.
    const struct {
        StopReason reason;
        std::string_view reply;
    } cases[] = {
        {{K::Trap}, "T05thread:01;"},
        {{K::Segv}, "T0bthread:01;"},
        {{K::Ill}, "T04thread:01;"},
        {{K::Int}, "T02thread:01;"},
        {{K::Trap, 0x20000010, WatchKind::Write}, "T05watch:20000010;thread:01;"},
        {{K::Trap, 0x20000014, WatchKind::Read}, "T05rwatch:20000014;thread:01;"},
        {{K::Trap, 0x2000001c, WatchKind::Access}, "T05awatch:2000001c;thread:01;"},
    };
    for (const auto& [reason, reply] : cases) {
        // Has to come before the request; with an empty script the fake would run until
        // interrupted.
        s.target.then_stop(reason);
        EXPECT_EQ(c.request("c"), reply);
        EXPECT_EQ(c.request("?"), reply);  // the last stop, again
    }
    s.target.then_step({K::Segv});
    EXPECT_EQ(c.request("s"), "T0bthread:01;");
    // An exit is reported with W and the exit code in two hex digits, here 3. There is no program
    // left after that, so the server closes the connection itself.
    s.target.then_stop({K::Exited, std::nullopt, WatchKind::Write, 3});
    EXPECT_EQ(c.request("c"), "W03");
    EXPECT_TRUE(c.closed());
    c.close();
    EXPECT_EQ(s.wait_end(), SessionEnd::Exited);
}

TEST(GdbServer, ResumesAndStepsAsAskedAndIgnoresSignals)
{
    Served s;
    Client c = s.connect();
    using K = StopReason::Kind;
    // An address after the command is written to pc before the run starts. The signal in C and S
    // is accepted but does not reach the target. In vCont the first action that fits thread 1 is
    // taken: "s:1;c" steps, and in "c:2;s:1" the first names another thread, so it steps too.
    const struct {
        std::string_view request;
        std::vector<std::string> calls;
    } cases[] = {
        {"c", {"resume"}},
        {"c200", {"set_register 15 200", "resume"}},
        {"C0e", {"resume"}},
        {"C0e;300", {"set_register 15 300", "resume"}},
        {"s", {"step"}},
        {"s110", {"set_register 15 110", "step"}},
        {"S05;120", {"set_register 15 120", "step"}},
        {"vCont;c", {"resume"}},
        {"vCont;s:1", {"step"}},
        {"vCont;s:1;c", {"step"}},
        {"vCont;c:2;s:1", {"step"}},
        {"vCont;C09:p1.-1", {"resume"}},
        {"vCont;S05", {"step"}},
        {"vCont;c:-1", {"resume"}},
    };
    for (const auto& [request, calls] : cases) {
        s.target.forget_calls();
        // A request that steps does not use this stop, and it stays in the script. That does no
        // harm as all of them are plain Traps, so a later resume gets the same answer from an
        // older one.
        s.target.then_stop({K::Trap});
        EXPECT_EQ(c.request(request), "T05thread:01;") << request;
        EXPECT_EQ(s.target.calls(), calls) << request;
    }
    s.target.forget_calls();
    // None of these may start the program, not even in part. "vCont;c:2" is well formed but leaves
    // thread 1 without an action, and "C123" has a digit too many for a signal.
    for (const std::string_view bad :
         {"cxyz", "C", "Cx", "C0e;", "C123", "sq", "vCont", "vCont;", "vCont;x", "vCont;c:2", "vCont;c:", "vCont;t",
          "vCont;r100,200", "vCont;C1"})
        EXPECT_EQ(c.request(bad), "E01") << bad;
    EXPECT_EQ(s.target.calls(), std::vector<std::string>{});
}

TEST(GdbServer, CountsBreakpointsAndWatchpointsAndSaysWhichWasHit)
{
    Served s;
    Client c = s.connect();
    c.request("qSupported:swbreak+;hwbreak+");
    using K = StopReason::Kind;

    // Software and hardware breakpoints at one address share a single one in the target, so the
    // three requests for 0x100 give one "breakpoint 100 on" in the list below.
    EXPECT_EQ(c.request("Z0,100,4"), "OK");
    EXPECT_EQ(c.request("Z0,100,4"), "OK");  // once for the target
    EXPECT_EQ(c.request("Z1,100,2"), "OK");  // a hardware one at the same place: still once
    EXPECT_EQ(c.request("Z1,200,4"), "OK");
    // The target is asked and refuses. The refused address must not be kept either: no "off" for
    // it appears when the session ends.
    EXPECT_EQ(c.request("Z0,f0000000,4"), "E03");
    EXPECT_EQ(c.request("Z0,zz,4"), "E01");
    EXPECT_EQ(c.request("Z0,100"), "E01");
    EXPECT_EQ(c.request("Z0"), "E01");
    EXPECT_EQ(c.request("Z0,104,4;X2,0a"), "OK");  // conditions after ';' left aside
    EXPECT_EQ(s.target.calls(),
              (std::vector<std::string>{"breakpoint 100 on", "breakpoint 200 on", "breakpoint f0000000 on",
                                        "breakpoint 104 on"}));

    // A stop at a breakpoint says which kind it was; a step onto one does not.
    s.target.then_stop({K::Trap}, 0x100);
    // Both kinds are set at 0x100, and the stop is reported as the software one. At 0x200 there is
    // just a hardware one, and at 0x108 none, so the reply there is plain.
    EXPECT_EQ(c.request("c"), "T05swbreak:;thread:01;");
    s.target.then_stop({K::Trap}, 0x200);
    EXPECT_EQ(c.request("c"), "T05hwbreak:;thread:01;");
    s.target.then_stop({K::Trap}, 0x108);
    EXPECT_EQ(c.request("c"), "T05thread:01;");
    // fc000000 puts pc at 0xfc, and the fake's step adds 4, which lands exactly on the breakpoint
    // at 0x100.
    EXPECT_EQ(c.request("Pf=fc000000"), "OK");
    EXPECT_EQ(c.request("s"), "T05thread:01;");  // now at 0x100

    s.target.forget_calls();
    EXPECT_EQ(c.request("z0,100,4"), "OK");  // the hardware one stays
    EXPECT_EQ(c.request("z0,100,4"), "OK");
    EXPECT_EQ(c.request("z1,100,2"), "OK");
    EXPECT_EQ(c.request("z1,300,2"), "OK");  // never placed
    // Four removals, but a single "off": the target hears of it only once nothing is left at
    // 0x100, and not at all for 0x300, which was never set.
    EXPECT_EQ(s.target.calls(), std::vector<std::string>{"breakpoint 100 off"});

    s.target.forget_calls();
    // Watchpoints are told apart by kind as well as by address, so Z2 and Z3 at the same place are
    // two for the target, while the repeated Z2 is not passed on. A length of 0 is refused before
    // the target is asked.
    EXPECT_EQ(c.request("Z2,20000010,4"), "OK");
    EXPECT_EQ(c.request("Z2,20000010,4"), "OK");
    EXPECT_EQ(c.request("Z3,20000010,4"), "OK");
    EXPECT_EQ(c.request("Z4,20000020,1"), "OK");
    EXPECT_EQ(c.request("Z2,20000010,0"), "E01");
    EXPECT_EQ(c.request("Z4,f0000000,4"), "E03");
    EXPECT_EQ(c.request("z3,20000010,4"), "OK");
    EXPECT_EQ(s.target.calls(), (std::vector<std::string>{
                                    "watchpoint 20000010 4 write on", "watchpoint 20000010 4 read on",
                                    "watchpoint 20000020 1 access on", "watchpoint f0000000 4 access on",
                                    "watchpoint 20000010 4 read off"}));

    // What is left goes when the session ends.
    s.target.forget_calls();
    EXPECT_EQ(c.request("D"), "OK");
    c.close();
    EXPECT_EQ(s.wait_end(), SessionEnd::Detached);
    auto calls = s.target.calls();
    // Sorted because the order in which the server clears what is left is not part of what is
    // checked.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"breakpoint 104 off", "breakpoint 200 off",
                                               "watchpoint 20000010 4 write off", "watchpoint 20000020 1 access off"}));
}

TEST(GdbServer, ReportsBreakpointsPlainlyToAGdbThatDidNotAskForSwbreak)
{
    Served s;
    Client c = s.connect();
    // swbreak is missing from this list, so the stop at 0x100 must come without it, although the
    // server knows a breakpoint is there.
    c.request("qSupported:multiprocess+");
    EXPECT_EQ(c.request("Z0,100,4"), "OK");
    s.target.then_stop({StopReason::Kind::Trap}, 0x100);
    EXPECT_EQ(c.request("c"), "T05thread:01;");
}

TEST(GdbServer, RunsMonitorCommands)
{
    Served s;
    Client c = s.connect();
    // Sent without request(), since two packets come back: the output in hex after an 'O', and
    // then the result.
    c.send_packet("qRcmd," + to_hex("echo hello"));
    EXPECT_EQ(c.expect_byte(), '+');
    EXPECT_EQ(c.packet(), "O" + to_hex("hello\n"));
    EXPECT_EQ(c.packet(), "OK");

    // With no output there is no O packet, so a plain request() is enough.
    EXPECT_EQ(c.request("qRcmd," + to_hex("quiet")), "OK");

    c.send_packet("qRcmd," + to_hex("frobnicate"));
    EXPECT_EQ(c.expect_byte(), '+');
    // The text of a failed command is shown as well, before the error that ends it.
    EXPECT_EQ(c.packet(), "O" + to_hex("unknown command: frobnicate\n"));
    EXPECT_EQ(c.packet(), "E01");

    // Long output comes in several O packets.
    const std::string long_text(3000, 'x');
    c.send_packet("qRcmd," + to_hex("echo " + long_text));
    EXPECT_EQ(c.expect_byte(), '+');
    std::string shown;
    int packets = 0;
    // Output in hex can never read "OK", as K is no hex digit, so the loop ends at the final
    // answer and nowhere else.
    for (std::string p = c.packet(); p != "OK"; p = c.packet(), ++packets) {
        ASSERT_EQ(p[0], 'O');
        const auto bytes = from_hex(std::string_view(p).substr(1));
        ASSERT_TRUE(bytes);
        shown.append(bytes->begin(), bytes->end());
    }
    EXPECT_EQ(shown, long_text + "\n");
    EXPECT_GT(packets, 1);

    EXPECT_EQ(c.request("qRcmd,zz"), "E01");
    EXPECT_EQ(c.request("qRcmd,abc"), "E01");
    EXPECT_EQ(c.request("qRcmd"), "E01");
}

TEST(GdbServer, AnswersMalformedAndOverlongPacketsAndGoesOn)
{
    Served s;
    Client c = s.connect();
    // Longer than the server keeps (twice its PacketSize).
    EXPECT_EQ(c.request("M20000000,1:" + std::string(0x9000, '0')), "E01");
    // The body has 0x9000 digits, more than twice the PacketSize of 0x4000, so it gets one error
    // reply and none of it is written.
    EXPECT_EQ(s.target.calls(), std::vector<std::string>{});
    // Noise and stray acks between packets are skipped.
    c.send_raw("xyz++\r\n");
    // What the reply says does not matter here, only that one comes; request() throws when there
    // is none. The last string is given its length, because it begins with a zero byte.
    for (const std::string& junk : std::vector<std::string>{"", "}", "Z", "z", "m,", "M,:", "X,:", "P=", "G", "p-1",
                                                             "c-1", std::string("\0\xff", 2)})
        EXPECT_NO_THROW(c.request(junk)) << junk;
    EXPECT_EQ(c.request("qC"), "QC01");
}

TEST(GdbServer, AnswersEveryPacketOfARandomStream)
{
    // Packets that begin as real ones do and go on at random, from a fixed
    // seed: each gets a reply, and the session is still well after them.
    // Those that end the session or change its acks are left out.
    Served s;
    // No Ctrl-C is sent in this test, so a random "c" would otherwise wait out PATIENCE.
    s.target.runs_until_interrupted = false;
    Client c = s.connect();
    c.request("qSupported:swbreak+;hwbreak+");
    const std::vector<std::string> starts{"g", "G", "p", "P", "m", "M", "X", "c", "C", "s", "S", "Z", "z", "H",
                                          "?", "qRcmd,", "qXfer:features:read:", "qXfer:features:read:target.xml:",
                                          "vCont", "vCont;", "vCont?", "qSupported", "qAttached", "qC", "qSymbol",
                                          "q", "v", "m2000", "M2000", "X2000", "Z0,", "Z2,2000", "z1,"};
    // Hex digits, separators, the escape character and the Ctrl-C byte, which is plain data inside
    // a packet. '$' and '#' are left out, since they would break the framing itself.
    const std::string alphabet = "0123456789abcdefABCDEF,:;=-.pxyz}*\x03\x7f";
    // The generator's numbers are fixed by the standard, and % is used on them directly because
    // the library's distributions may differ from one implementation to another. A failing packet
    // number therefore means the same packet everywhere.
    std::mt19937 random(20240611);
    for (int i = 0; i < 3000; ++i) {
        std::string body = starts[random() % starts.size()];
        // Adds 0 to 23 characters, so some packets are just the bare beginning.
        for (auto n = random() % 24; n > 0; --n)
            body += alphabet[random() % alphabet.size()];
        std::string reply;
        ASSERT_NO_THROW(reply = c.request(body)) << "'" << body << "' (packet " << i << ")";
        // A monitor command's output comes before its answer.
        while (body.starts_with("qRcmd") && reply.starts_with('O') && reply != "OK")
            ASSERT_NO_THROW(reply = c.packet()) << "'" << body << "' (packet " << i << ")";
    }
    // Shows that requests and replies are still in step: one reply too many earlier would be read
    // here instead.
    EXPECT_EQ(c.request("qC"), "QC01");
    EXPECT_EQ(c.request("D"), "OK");
    c.close();
    EXPECT_EQ(s.wait_end(), SessionEnd::Detached);
}

TEST(GdbServer, CtrlCWhileRunningInterruptsTheTarget)
{
    Served s;
    Client c = s.connect();
    c.no_ack_mode();
    c.send_packet("c");
    // Makes sure that the interrupt meets a target that is running, and not one about to start.
    s.target.wait_running();
    // Ctrl-C is a single byte outside any packet: it has no frame and gets no ack of its own.
    c.send_raw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:01;");
    const auto calls = s.target.calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "interrupt"), 1);

    // The same through vCont, with acks on the other session kind too.
    c.send_packet("vCont;c:p1.-1");
    s.target.wait_running();
    c.send_raw("\x03");
    EXPECT_EQ(c.packet(), "T02thread:01;");
    // A Ctrl-C while nothing runs is nothing.
    c.send_raw("\x03");
    // If the stray Ctrl-C had reached the target, its flag would still be set, and the resume
    // would answer T02 instead of this Trap.
    s.target.then_stop({StopReason::Kind::Trap});
    EXPECT_EQ(c.request("c"), "T05thread:01;");
}

TEST(GdbServer, RefusesASecondDebuggerWhileOneIsServed)
{
    Served s;
    Client first = s.connect();
    // The answer proves that the first debugger is the one being served before a second one
    // connects.
    EXPECT_EQ(first.request("qC"), "QC01");
    Client idle_second = s.connect();
    EXPECT_TRUE(idle_second.closed());

    // Sent without request(), because the reply comes only when the program stops; the ack is
    // taken by hand.
    first.send_packet("c");
    EXPECT_EQ(first.expect_byte(), '+');
    s.target.wait_running();
    // The same refusal while the program runs: the server has to watch for new connections then
    // too, and the first session must go on undisturbed.
    Client running_second = s.connect();
    EXPECT_TRUE(running_second.closed());
    first.send_raw("\x03");
    EXPECT_EQ(first.packet(), "T02thread:01;");
    EXPECT_EQ(first.request("qC"), "QC01");
    EXPECT_EQ(first.request("D"), "OK");
    first.close();
    EXPECT_EQ(s.wait_end(), SessionEnd::Detached);
    EXPECT_NE(s.log.str().find("boardsim: refused a debugger from 127.0.0.1:"), std::string::npos) << s.log.str();
}

TEST(GdbServer, ADebuggerThatGoesWhileTheProgramRunsEndsTheSession)
{
    Served s;
    Client c = s.connect();
    EXPECT_EQ(c.request("Z0,100,4"), "OK");
    c.send_packet("c");
    EXPECT_EQ(c.expect_byte(), '+');
    s.target.wait_running();
    // Closed in the middle of a run, with the reply to "c" still open.
    c.close();
    EXPECT_EQ(s.wait_end(), SessionEnd::Disconnected);
    const auto calls = s.target.calls();
    // The order matters: the target is interrupted first, and the breakpoint is taken out once it
    // has stopped.
    EXPECT_EQ(calls, (std::vector<std::string>{"breakpoint 100 on", "resume", "interrupt", "breakpoint 100 off"}));
}

TEST(GdbServer, EndsOnDetachKillAndStop)
{
    {
        Served s;
        Client c = s.connect();
        c.send_packet("k");
        EXPECT_EQ(c.expect_byte(), '+');
        EXPECT_TRUE(c.closed());  // no reply to k
        c.close();
        EXPECT_EQ(s.wait_end(), SessionEnd::Killed);
        // The target is told once, and not a second time when the connection closes.
        EXPECT_EQ(s.target.calls(), std::vector<std::string>{"kill"});
    }
    {
        Served s;
        Client c = s.connect();
        // Unlike k, this one is answered before the connection is closed.
        EXPECT_EQ(c.request("vKill;a410"), "OK");
        EXPECT_TRUE(c.closed());
        c.close();
        EXPECT_EQ(s.wait_end(), SessionEnd::Killed);
        EXPECT_EQ(s.target.calls(), std::vector<std::string>{"kill"});
    }
    {
        Served s;
        Client c = s.connect();
        EXPECT_EQ(c.request("qC"), "QC01");
        c.close();
        EXPECT_EQ(s.wait_end(), SessionEnd::Disconnected);
    }
    {
        Served s;  // nobody comes
        // The stop reaches serve() through its stop token, while it is still waiting for a first
        // debugger.
        s.thread.request_stop();
        EXPECT_EQ(s.wait_end(), SessionEnd::Stopped);
    }
    {
        Served s;  // stopped while the program runs for a debugger
        Client c = s.connect();
        c.send_packet("c");
        EXPECT_EQ(c.expect_byte(), '+');
        s.target.wait_running();
        s.thread.request_stop();
        EXPECT_EQ(s.wait_end(), SessionEnd::Stopped);
        // A stop during a run has to interrupt the target too; resume() would otherwise not return
        // and the thread could not be joined.
        EXPECT_EQ(s.target.calls(), (std::vector<std::string>{"resume", "interrupt"}));
    }
}

// The real gdb-multiarch.

std::optional<fs::path> find_gdb()
{
    // Nothing when gdb-multiarch is not on the PATH; the two tests below then skip themselves.
    return harness::find_on_path("gdb-multiarch");
}

// Runs gdb with these arguments, its output to `out`, and `meanwhile`
// with its process id; killed if it takes longer than 3 x PATIENCE.
int run_gdb(const fs::path& gdb, const std::vector<std::string>& args, const fs::path& out,
            const std::function<void(pid_t)>& meanwhile = {})
{
    std::vector<std::string> argv{gdb.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    harness::Child child(argv, out, {});
    if (!child.started())
        throw std::runtime_error("cannot start gdb-multiarch");
    // Runs on this thread while gdb goes on in its own process, so it may wait for the target and
    // then send gdb a signal.
    if (meanwhile)
        meanwhile(child.pid());  // should it throw, the child is killed with `child`
    // Three times PATIENCE is 60 s. The time-out becomes an exception, so that it cannot be taken
    // for an exit status of gdb.
    const int status = child.wait(PATIENCE * 3);
    if (status == harness::TIMED_OUT)
        throw std::runtime_error("gdb-multiarch did not finish");
    return status;
}

TEST(GdbServer, GdbMultiarchDebugsTheFakeTarget)
{
    const auto gdb = find_gdb();
    if (!gdb)
        GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
    Served s;
    // Scripted before gdb starts. The stepi goes to step(), which does not use the script, so this
    // exit is left for the continue.
    s.target.then_stop({StopReason::Kind::Exited});
    const harness::ScratchFolder dir("boardsim_gdb_server");
    const fs::path out = dir / "gdb.txt";
    const std::string where = "127.0.0.1:" + std::to_string(s.server.port());
    // gdb is given no program file here, so the architecture is set by hand; the registers come
    // from the description the server sends.
    const int status = run_gdb(*gdb,
                               {"-nx", "-batch", "-ex", "set architecture arm", "-ex", "target remote " + where,
                                "-ex", "info registers", "-ex", "x/4xw 0x20000000", "-ex", "stepi", "-ex",
                                "continue"},
                               out);
    const std::string text = harness::read_text(out);
    EXPECT_EQ(status, 0) << text;
    EXPECT_EQ(s.wait_end(), SessionEnd::Exited) << text;

    // Every register from the g packet, cpsr where the description puts it.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"r0", "0x0"}, {"r1", "0x1010101"}, {"r12", "0xc0c0c0c"}, {"sp", "0x20000100"}, {"lr", "0x0"},
             {"pc", "0x100"}, {"cpsr", "0x600000d3"}})
        EXPECT_TRUE(std::regex_search(text, std::regex("\n" + name + " +" + value + " ")))
            << name << " = " << value << " in:\n"
            << text;
    // The RAM bytes 00 01 02 03 read as one word with the lowest byte first give 0x03020100.
    EXPECT_NE(text.find("0x20000000:\t0x03020100\t0x07060504\t0x0b0a0908\t0x0f0e0d0c"), std::string::npos) << text;
    // The step moved pc from 0x100 to 0x104. There are no symbols, hence the question marks.
    EXPECT_NE(text.find("0x00000104 in ?? ()"), std::string::npos) << text;
    EXPECT_TRUE(std::regex_search(text, std::regex(R"(\[Inferior 1 \(.*\) exited normally\])"))) << text;

    const auto calls = s.target.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "step"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "resume"), calls.end());
}

TEST(GdbServer, GdbMultiarchStopsAtBreakpointsAndWatchpointsAndOnCtrlC)
{
    const auto gdb = find_gdb();
    if (!gdb)
        GTEST_SKIP() << "gdb-multiarch is not installed (Debian package gdb-multiarch)";
    Served s;
    using K = StopReason::Kind;
    s.target.then_stop({K::Trap}, 0x108);                                 // at the breakpoint
    s.target.then_stop({K::Trap, 0x20000010, WatchKind::Read}, 0x118);  // the read watchpoint
    // The third continue runs until gdb, sent SIGINT, interrupts it.
    const harness::ScratchFolder dir("boardsim_gdb_server_ctrl_c");
    const fs::path out = dir / "gdb.txt";
    const std::string where = "127.0.0.1:" + std::to_string(s.server.port());
    const int status = run_gdb(*gdb,
                               {"-nx", "-batch", "-ex", "set architecture arm", "-ex", "target remote " + where,
                                "-ex", "break *0x108", "-ex", "continue", "-ex", "rwatch *(int *)0x20000010",
                                "-ex", "continue", "-ex", "continue", "-ex", "monitor echo hello from the board",
                                "-ex", "info registers pc"},
                               out, [&](pid_t pid) {
                                   // The two scripted stops are used up first, so this returns
                                   // during the third continue; a SIGINT sent sooner would not
                                   // meet a running program.
                                   s.target.wait_running();
                                   ::kill(pid, SIGINT);
                               });
    const std::string text = harness::read_text(out);
    EXPECT_EQ(status, 0) << text;
    // gdb detaches when a batch ends with the program stopped (qAttached: 1).
    EXPECT_EQ(s.wait_end(), SessionEnd::Detached) << text;

    EXPECT_NE(text.find("Breakpoint 1, 0x00000108 in ?? ()"), std::string::npos) << text;
    // The RAM bytes at offset 0x10 are 10 11 12 13, which as an int is 0x13121110, or 319951120.
    EXPECT_NE(text.find("Hardware read watchpoint 2: *(int *)0x20000010\n\nValue = 319951120"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Program received signal SIGINT, Interrupt."), std::string::npos) << text;
    EXPECT_NE(text.find("hello from the board\n"), std::string::npos) << text;

    const auto calls = s.target.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "breakpoint 108 on"), calls.end());
    // The length 4 comes from the int in the rwatch expression, so this shows that the size as
    // well as the kind reaches the target.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "watchpoint 20000010 4 read on"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "interrupt"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "monitor echo hello from the board"), calls.end());
}

}  // namespace
