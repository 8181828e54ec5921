// The machine: the ARM CPU (Unicorn Engine, TI925T, an ARMv4T core) running
// a program image over the board, with the resident system's part played on
// the host: loading, service calls, and the interrupt entry.
//
// When an interrupt is taken. Virtual time moves only inside service calls
// (2 us each) and waits (Delay, Delay_Short), so a key edge always arises in
// one of them. An edge latched in EXT_INT_2_PEND and let through by
// EXT_INT_2_MASK raises VIC0 source 16; an IRQ is wanted while that source is
// enabled, routed to IRQ and no interrupt is in service. A wanted IRQ is taken,
// with the CPU's I bit clear, at the first of these points:
//   - in a wait: at the instant of the edge, once every event of that instant
//     has run (keys pressed together are seen together), or as the wait begins
//     when it was wanted already; the wait then goes on to its own end;
//   - at the end of the service call during which it became wanted;
//   - after a register write that made it wanted (unmasking, enabling, ending
//     the interrupt in service), or after the CPU cleared its I bit: at the
//     end of the next service call;
//   - as soon as the handler of the interrupt before it has returned.
// Straight-line code takes no virtual time, so all of these come at the
// virtual instant the interrupt became wanted, give or take the code that
// runs up to the next service call. That last case is not taken at the
// write itself because Unicorn can only stop mid-block with the PC at the
// block's start, after part of the block has run; watching every block
// start instead would cost a callback per block on the hot path.
//
// The resident interrupt entry saves the whole processor state (r0-r15,
// CPSR), takes the source into service (VIC0ADDRESS then reads its vector),
// calls the vector as an ordinary function in IRQ mode with IRQs masked, its
// own stack and a return address in the resident page, restores the state
// exactly, and ends the interrupt at the controller as a write to VIC0ADDRESS
// does.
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
    // The program wrote a device register ("GPIO" or "VIC0", offset in its
    // page), after the device took the value.
    virtual void register_written(const char* /*device*/, std::uint32_t /*offset*/, std::uint32_t /*value*/) {}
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
    void register_written(const char* device, std::uint32_t offset, std::uint32_t value);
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
    // The instruction of a faulting data access, found from inside a
    // memory callback.
    std::uint32_t access_pc(std::uint32_t address, bool write);

    Board& board_;
    uc_struct* uc_ = nullptr;
    std::vector<MachineObserver*> observers_;
    std::optional<Micros> limit_;
    std::optional<std::string> fault_;
    std::uint64_t seq_ = 0;
    bool in_interrupt_ = false;
};

}  // namespace boardsim
