// The machine: the ARM CPU (Unicorn Engine, TI925T, an ARMv4T core) running
// a program image over the board, with the resident system's part played on
// the host: loading, service calls, and the interrupt entry.
//
// When an interrupt is taken: a key edge latched in the GPIO block and let
// through by EXT_INT_2_MASK raises VIC0 source 16; when that source is
// enabled, routed to IRQ, no interrupt is in service and the CPU's I bit is
// clear, the board takes the interrupt at the next of these points: the
// moment of the edge while the program waits in Delay or Delay_Short; the
// end of the service call during which it arose; or the end of the
// translation block (a short run of straight-line code) holding the register
// write that unmasked or enabled it. The resident interrupt entry saves the
// whole processor state, puts the vector in VIC0ADDRESS, calls the vector as
// an ordinary function in IRQ mode with IRQs masked, restores the state
// exactly, and ends the interrupt at the controller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board.h"
#include "image.h"
#include "services.h"

struct uc_struct;

namespace boardsim {

enum class Outcome { Reset, TimeLimit, MainReturned, GuestFault };

struct RunResult {
    Outcome outcome;
    std::string message;  // for a guest fault: what, where
};

// One service call as the board saw it.
struct ServiceRecord {
    std::uint64_t seq;
    Micros time;
    const Service* service;
    ServiceArgs args;
    std::array<std::uint32_t, 4> r0_r3;
    std::uint32_t result;
    std::uint32_t pc;  // address of the software interrupt
    bool in_interrupt;
};

class MachineObserver {
public:
    virtual ~MachineObserver() = default;
    virtual void service_called(const ServiceRecord&) {}
    // The program waits from `from` to `until` (virtual time).
    virtual void waiting(Micros /*from*/, Micros /*until*/) {}
    virtual void interrupt_taken(Micros /*at*/, std::uint32_t /*vector*/) {}
};

class Machine {
public:
    Machine(Board& board, const ProgramImage& image);
    ~Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void add_observer(MachineObserver& o) { observers_.push_back(&o); }
    void set_time_limit(Micros limit) { limit_ = limit; }

    RunResult run();

    // For the register models' callbacks.
    void mmio_fault(const char* device, bool write, std::uint32_t offset, unsigned size);
    void request_stop();
    void on_interrupt(std::uint32_t intno);
    bool on_invalid_memory(int type, std::uint64_t address, int size);
    std::uint32_t reg(int id) const;
    void set_reg(int id, std::uint32_t value);
    bool irq_ready() const;
    Board& board() { return board_; }

private:
    enum class Stop { Returned, Reset, TimeLimit, Fault };
    Stop execute(std::uint32_t pc, std::uint32_t until);
    Stop wait(Micros until);
    Stop take_irq();
    bool limit_reached() const { return limit_ && board_.clock.now() >= *limit_; }
    void fault(std::string message);

    Board& board_;
    uc_struct* uc_ = nullptr;
    std::vector<MachineObserver*> observers_;
    std::optional<Micros> limit_;
    std::optional<std::string> fault_;
    std::uint64_t seq_ = 0;
    bool in_interrupt_ = false;
};

}  // namespace boardsim
