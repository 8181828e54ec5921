// The resident system's part, played on the host: loading a program image
// into RAM, the service entry (a software interrupt names a service; its
// arguments come in r14, r4, r5, r6 of the calling mode, the call takes
// SERVICE_CALL_TIME on the clock, and the result goes back in r0), and the
// interrupt entry and return.
//
// The interrupt entry saves the whole processor state (r0-r15, CPSR), takes
// the source into service (VIC0ADDRESS then reads its vector), calls the
// vector as an ordinary function in IRQ mode with IRQs masked, its own stack
// and a return address in the resident page; the return restores the state
// exactly and ends the interrupt at the controller as a write to VIC0ADDRESS
// does. A handler that ends its own interrupt and clears its I bit can be
// interrupted in turn: the state of each interrupted level is kept in a
// list, not on the host's stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "board.h"
#include "cpu.h"
#include "image.h"
#include "services.h"

namespace boardsim {

class ResidentSystem {
public:
    ResidentSystem(Board& board, Cpu& cpu) : board_(board), cpu_(cpu) {}

    // The image's bytes in RAM, its zero-initialised data cleared, and the
    // window of fast stores past it.
    void load(const ProgramImage& image);

    // A service call the program makes: what the stub left in the CPU.
    struct Call {
        const Service* service;
        ServiceArgs args;  // carriers beyond the service's arguments read as 0
        std::uint32_t pc;  // the software interrupt's address
        std::uint32_t r0;  // as the stub left it, when asked for
    };
    // An exception the CPU took that is not a service call.
    struct Refused {
        std::string message;
        std::uint32_t pc;
        bool undefined_instruction;
    };
    // The exception just taken (Unicorn's number), read from the CPU.
    std::variant<Call, Refused> take(std::uint32_t exception, bool with_r0) const;
    // The call made: its time on the clock, the service, the result in r0,
    // and the CPU told of the memory the service wrote. Returns the result.
    std::uint32_t perform(const Call& call);

    // Takes the waiting interrupt, interrupting a level that waits until
    // `waiting` or runs: the CPU is then at the start of its handler.
    // Returns the vector as VIC0 gave it.
    std::uint32_t enter_irq(std::optional<Micros> waiting);
    // The handler has returned: the level it interrupted again, and the wait
    // that level was in.
    std::optional<Micros> leave_irq();
    std::size_t depth() const { return levels_.size(); }
    // The registers of each level an interrupt interrupted, outermost first.
    std::vector<Registers> interrupted() const
    {
        std::vector<Registers> out;
        for (const auto& level : levels_)
            out.push_back(level.saved);
        return out;
    }
    void clear() { levels_.clear(); }

private:
    struct Level {
        Registers saved;
        std::optional<Micros> waiting;
    };
    Board& board_;
    Cpu& cpu_;
    std::vector<Level> levels_;  // the levels that interrupts interrupted, outermost first
};

}  // namespace boardsim
