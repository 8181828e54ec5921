// The machine as the gdb server's target: registers, memory, breakpoints
// and watchpoints as the machine keeps them, continue and step as its run
// in steps, and the monitor commands that act on the board:
//
//   monitor time              the virtual time
//   monitor screenshot FILE   the screen as PNG (FILE relative to where
//                             boardsim was started)
//   monitor touch X Y         the finger down at (X, Y) on the LCD
//   monitor release           the finger up
//   monitor key K down|up     key K (0-3) pressed or let go
//   monitor help              this list
//
// The program's end is reported as its exit: code 0 when it called Reset,
// returned from Main or reached its time; after a guest fault (reported
// first as SIGSEGV or SIGILL at the faulting instruction), code 1.
#pragma once

#include <string>

#include "board.h"
#include "gdb_server.h"
#include "machine.h"

namespace boardsim {

class GdbTarget final : public gdb::Target {
public:
    GdbTarget(Machine& machine, Board& board) : machine_(machine), board_(board) {}

    std::array<std::uint32_t, 17> registers() override { return machine_.registers(); }
    void set_register(int index, std::uint32_t value) override;
    bool read_memory(std::uint32_t addr, std::span<std::uint8_t> out) override;
    bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes) override;
    bool set_breakpoint(std::uint32_t addr, bool on) override;
    bool set_watchpoint(std::uint32_t addr, std::uint32_t length, gdb::WatchKind kind, bool on) override;
    gdb::StopReason resume() override { return stop_of(machine_.resume()); }
    gdb::StopReason step() override { return stop_of(machine_.step_instruction()); }
    void interrupt() override { machine_.pause(); }
    std::string monitor(const std::string& command, bool& ok) override;
    void kill() override { machine_.request_stop("killed by the debugger"); }

private:
    gdb::StopReason stop_of(const Machine::Break& stop);

    Machine& machine_;
    Board& board_;
    bool fault_reported_ = false;
};

}  // namespace boardsim
