/*
 * Translates between debugger requests and the simulated machine and board. Register, memory,
 * breakpoint and watchpoint requests go to the machine, while resume and step both pass the
 * machine's Break through stop_of to get a gdb stop reason. Monitor commands act on the board
 * instead, as key presses, touches or screen reads. State kept here is one flag, which spreads a
 * guest fault over two reports.
 */
#include "gdb_target.h"

#include <cstdio>
#include <sstream>

#include "png_file.h"

namespace boardsim {

namespace {

WatchKind watch_kind(gdb::WatchKind kind)
{
    // Access leaves the switch by break, so the final return also covers a value outside the
    // enumerators.
    switch (kind) {
    case gdb::WatchKind::Write: return WatchKind::Write;
    case gdb::WatchKind::Read: return WatchKind::Read;
    case gdb::WatchKind::Access: break;
    }
    return WatchKind::Access;
}

gdb::WatchKind gdb_kind(WatchKind kind)
{
    switch (kind) {
    case WatchKind::Write: return gdb::WatchKind::Write;
    case WatchKind::Read: return gdb::WatchKind::Read;
    case WatchKind::Access: break;
    }
    return gdb::WatchKind::Access;
}

constexpr const char* MONITOR_HELP =
    "monitor time              the virtual time\n"
    "monitor screenshot FILE   the screen as PNG\n"
    "monitor touch X Y         the finger down at (X, Y)\n"
    "monitor release           the finger up\n"
    "monitor key K down|up     key K (0-3) pressed or let go\n";

}  // namespace

void GdbTarget::set_register(int index, std::uint32_t value)
{
    // Indexes 0 to 16 match the 17 values registers() returns; a write to any other index is
    // dropped without a report.
    if (index >= 0 && index <= 16)
        machine_.set_register(std::size_t(index), value);
}

bool GdbTarget::read_memory(std::uint32_t addr, std::span<std::uint8_t> out)
{
    return machine_.read_memory(addr, out);
}

bool GdbTarget::write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes)
{
    return machine_.write_memory(addr, bytes);
}

bool GdbTarget::set_breakpoint(std::uint32_t addr, bool on)
{
    machine_.set_breakpoint(addr, on);
    return true;
}

bool GdbTarget::set_watchpoint(std::uint32_t addr, std::uint32_t length, gdb::WatchKind kind, bool on)
{
    // A watch over no bytes is refused before the machine sees it.
    if (length == 0)
        return false;
    machine_.set_watchpoint(addr, length, watch_kind(kind), on);
    return true;
}

gdb::StopReason GdbTarget::stop_of(const Machine::Break& stop)
{
    using Kind = gdb::StopReason::Kind;
    switch (stop.kind) {
    case Machine::Break::Kind::Breakpoint:
    case Machine::Break::Kind::Step: return {Kind::Trap};
    case Machine::Break::Kind::Watchpoint: return {Kind::Trap, stop.watched, gdb_kind(stop.watch_kind)};
    case Machine::Break::Kind::Paused: return {Kind::Int};
    case Machine::Break::Kind::Ended: break;
    }
    // Only Ended gets this far. The result is dereferenced unchecked, so the machine must have one
    // whenever it reports Ended.
    const RunResult& result = *machine_.result();
    if (result.outcome == Outcome::GuestFault) {
        // The first stop after a fault is a signal, which leaves the debugger a stopped program to
        // inspect. The flag then makes the next Ended, from another resume or step, an exit with
        // code 1, and keeps the message from printing twice.
        if (!fault_reported_) {
            fault_reported_ = true;
            std::fprintf(stderr, "boardsim: %s\n", result.message.c_str());
            return {result.fault == FaultKind::UndefinedInstruction ? Kind::Ill : Kind::Segv};
        }
        // With no watched address, the Write kind merely fills the place before the exit code.
        return {Kind::Exited, std::nullopt, gdb::WatchKind::Write, 1};
    }
    return {Kind::Exited, std::nullopt, gdb::WatchKind::Write, 0};
}

std::string GdbTarget::monitor(const std::string& command, bool& ok)
{
    std::istringstream in(command);
    std::string word;
    in >> word;
    ok = true;
    if (word == "time") {
        char buf[48];
        // A clock value of 1500000 prints as "1.500000 s".
        std::snprintf(buf, sizeof buf, "%.6f s\n", double(board_.clock.now()) / 1e6);
        return buf;
    }
    if (word == "screenshot") {
        std::string path;
        in >> path;
        std::string error;
        if (path.empty()) {
            ok = false;
            return "usage: monitor screenshot FILE\n";
        }
        if (!write_png(path, board_.lcd.snapshot(), SCREEN_WIDTH, SCREEN_HEIGHT, error)) {
            ok = false;
            return error + "\n";
        }
        return "screenshot written to " + path + "\n";
    }
    if (word == "touch") {
        int x = -1, y = -1;
        in >> x >> y;
        // A missing number leaves -1, but one that fails to parse is stored as 0, which is in
        // range; the stream test catches that case, as in "touch 10 abc".
        if (!in || x < 0 || y < 0 || x >= SCREEN_WIDTH || y >= SCREEN_HEIGHT) {
            ok = false;
            return "usage: monitor touch X Y, with X 0-479 and Y 0-271\n";
        }
        board_.touch.press(std::uint32_t(x), std::uint32_t(y));
        return "touching (" + std::to_string(x) + ", " + std::to_string(y) + ")\n";
    }
    if (word == "release") {
        board_.touch.release();
        return "released\n";
    }
    if (word == "key") {
        int key = -1;
        std::string state;
        in >> key >> state;
        // No stream test is needed: if K does not parse, the failed stream leaves state empty, and
        // that is refused.
        if (key < 0 || key > 3 || (state != "down" && state != "up")) {
            ok = false;
            return "usage: monitor key K down|up, with K 0-3\n";
        }
        board_.set_key(key, state == "down");
        return "key " + std::to_string(key) + " " + state + "\n";
    }
    // An empty command gets the list as a success; an unknown one gets it with ok false.
    if (word == "help" || word.empty())
        return MONITOR_HELP;
    ok = false;
    return "unknown monitor command: " + word + "\n" + MONITOR_HELP;
}

}  // namespace boardsim
