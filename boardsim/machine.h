// The machine: the ARM CPU (cpu.h) running a program image over the board,
// with the resident system's part played on the host (resident_system.h).
// This is the one API of its clients (the command line, the window, the gdb
// server, the tests): a whole run, or a run in steps for a debugger, with
// registers, memory, breakpoints and watchpoints.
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
// A handler may be interrupted in turn (see resident_system.h); nesting
// deeper than MAX_NESTING levels ends the run as a guest fault.
//
// Ending a run from outside. The machine owns a watchdog thread for each
// run: it ends a run whose program goes too long without a service call
// (see watchdog.h for what counts), and it delivers stop requests made from
// any thread (request_stop), repeating Unicorn's stop until the run has
// ended, since a stop that lands between two of the machine's uc_emu_start
// calls would be lost. Host work that can take long (a pacer's sleep, a
// paused window) polls stop_requested() or sleeps with sleep_until().
// Stepping. A debugger's run goes in steps (resume, step_instruction,
// step_service_call) that end at an event: a breakpoint (before its
// instruction runs), a watchpoint (right after the access), one instruction
// run, one service call made, a pause() from another thread, or the end of
// the run. Virtual time stands still between steps. A step that takes an
// interrupt ends at the first instruction of its handler; a wait (Delay) is
// part of the instruction that asked for it (a step from inside a wait ends
// it, then runs one instruction).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <time.h>

#include "board.h"
#include "cpu.h"
#include "image.h"
#include "resident_system.h"
#include "services.h"
#include "watchdog.h"

namespace boardsim {

// How a run ended: the program called Reset, the time limit came, Main
// returned, the program faulted, the watchdog ended it, or a stop was
// requested (request_stop).
enum class Outcome { Reset, TimeLimit, MainReturned, GuestFault, Watchdog, Stopped };

// What kind of guest fault, for a debugger's signal.
enum class FaultKind { Access, UndefinedInstruction, Other };

struct RunResult {
    Outcome outcome;
    std::string message;  // how it ended; for a guest fault: what, where
    // For a guest fault and the watchdog: the instruction the CPU was at.
    std::optional<std::uint32_t> pc = std::nullopt;
    // For a guest fault: the registers as the faulting instruction found
    // them, with pc as above.
    std::optional<Registers> registers = std::nullopt;
    FaultKind fault = FaultKind::Other;
};

// One service call as the board saw it, while the observers are told of it.
struct ServiceRecord {
    std::uint64_t seq;
    Micros time;
    const Service* service;
    ServiceArgs args;
    std::uint32_t result;
    std::uint32_t pc;  // address of the software interrupt
    bool in_interrupt;
    std::uint32_t r0;  // as the stub left it, before the result took its place
    const Cpu* cpu;    // for r0_r3()

    // r0 to r3 as the stub left them (services leave r1-r3 alone). r1-r3
    // are read from the CPU only when asked: a read from the CPU costs more
    // than the rest of a simple service, and the trace writes them only
    // for the calls it keeps.
    std::array<std::uint32_t, 4> r0_r3() const;
};

class MachineObserver {
public:
    virtual ~MachineObserver() = default;
    virtual void service_called(const ServiceRecord&) {}
    // The program waits from `from` to `until` (virtual time).
    virtual void waiting(Micros /*from*/, Micros /*until*/) {}
    virtual void interrupt_taken(Micros /*at*/, std::uint32_t /*vector*/) {}
    // The program wrote a device register (device as the memory map names
    // it, "GPIO" or "VIC0"; offset in its page), after the device took the
    // value.
    virtual void register_written(const char* /*device*/, std::uint32_t /*offset*/, std::uint32_t /*value*/) {}
};

class Machine : private Cpu::Client {
public:
    // Interrupts nested deeper than this end the run as a guest fault. A
    // handler that nests with 60 bytes of stack or more a level runs out of
    // its stack first (see memory_map.h); one that uses less meets this.
    static constexpr std::size_t MAX_NESTING = 1024;

    Machine(Board& board, const ProgramImage& image);
    ~Machine() override;
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    void add_observer(MachineObserver& o) { observers_.push_back(&o); }
    void set_time_limit(Micros limit) { limit_ = limit; }
    // A run whose program goes this long without a service call, in time
    // its CPU spends in guest code, ends with Outcome::Watchdog. Zero turns
    // the watchdog off. Ten seconds unless set.
    void set_watchdog(std::chrono::microseconds bound) { watchdog_ = bound; }
    // Guest stores straight into host memory where that is safe (see
    // fast_stores.h); on unless turned off. Why they are not available on
    // this process, or nothing.
    void set_fast_stores(bool on) { cpu_.fast_stores().set_enabled(on); }
    const std::optional<std::string>& fast_stores_unavailable() const { return cpu_.fast_stores().unavailable(); }
    // Stores that took the fast path since the image was loaded.
    std::uint64_t fast_stores_taken() const { return cpu_.fast_stores().taken(); }

    // The whole run, or the rest of it after steps.
    RunResult run();
    // The board and the CPU as at power-on with `image` loaded, for another
    // run, at a cost of what was used rather than of the whole RAM (the
    // fuzz targets run thousands a second). Observers, settings,
    // breakpoints and watchpoints stay.
    void power_on(const ProgramImage& image);

    // Asks the run to end as soon as it can, from any thread: it ends with
    // Outcome::Stopped and `reason` as its message. A request made before
    // run() ends the run before its first instruction; one made during host
    // work takes effect when that work returns. The first reason stays.
    void request_stop(std::string reason);
    bool stop_requested() const { return stop_requested_.load(); }
    // Sleeps until `t`, or until a stop is requested; false in that case.
    bool sleep_until(std::chrono::steady_clock::time_point t) const;

    // The run in steps.
    struct Break {
        enum class Kind { Breakpoint, Watchpoint, Step, Paused, Ended } kind;
        std::uint32_t pc = 0;                  // where the program stands now
        std::optional<std::uint32_t> watched;  // a watchpoint's access address
        WatchKind watch_kind = WatchKind::Write;
        static Break at(Kind kind, std::uint32_t pc) { return {kind, pc, std::nullopt, WatchKind::Write}; }
    };
    Break resume();
    Break step_instruction();
    Break step_service_call();
    // From any thread: the step running ends with Kind::Paused soon (a
    // pause asked for between steps ends the next one at once).
    void pause();
    // Once a step has ended with Kind::Ended: how the run ended.
    const std::optional<RunResult>& result() const { return result_; }

    // Before the first step: the run starts at the resident system's jump
    // into the image, so that a debugger holds it before the program's
    // first instruction (and a breakpoint there is reached as any other).
    void start_through_resident()
    {
        cpu_.enter_through_resident();
        pc_ = PROGRAM_START;
    }
    // The program's registers and memory as it stands between steps (as
    // the faulting instruction found them, after a fault).
    Registers registers() const { return cpu_.registers(); }
    // Whether the CPU runs Thumb code (the CPSR's T bit), cheaper than all
    // the registers: an instruction trace asks at every block.
    bool thumb() const { return cpu_.reg(Reg::CPSR) & (1u << 5); }
    // Inside an interrupt handler: the registers of each level that an
    // interrupt interrupted, as they were then, outermost (Main's) first.
    std::vector<Registers> interrupted() const { return resident_.interrupted(); }
    void set_register(std::size_t index, std::uint32_t value);
    // RAM, the frame buffer, the resident page, and the device registers
    // (read only, without side effects); false for anything else.
    bool read_memory(std::uint32_t addr, std::span<std::uint8_t> out) const;
    bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes);
    // Observers of the code as it runs (see cpu.h), several at once.
    void add_code_observer(CodeObserver& observer, bool each_instruction)
    {
        cpu_.add_code_observer(observer, each_instruction);
    }
    void remove_code_observer(CodeObserver& observer) { cpu_.remove_code_observer(observer); }
    void set_breakpoint(std::uint32_t addr, bool on) { cpu_.set_breakpoint(addr, on); }
    void set_watchpoint(std::uint32_t addr, std::uint32_t length, WatchKind kind, bool on)
    {
        cpu_.set_watchpoint(addr, length, kind, on);
    }

    Board& board() { return board_; }
    // Interrupts being handled now (nested ones each count).
    std::size_t interrupt_depth() const { return resident_.depth(); }

private:
    enum class Mode { Run, Instruction, ServiceCall };
    enum class Stop { Returned, Reset, TimeLimit, Fault, Watchdog, Stopped };

    // Cpu::Client
    void exception(std::uint32_t number) override;
    void invalid_access(int type, std::uint32_t address, int size) override;
    std::uint32_t mmio_read(const Region& region, std::uint32_t offset, unsigned size) override;
    void mmio_write(const Region& region, std::uint32_t offset, unsigned size, std::uint32_t value) override;

    Break proceed(Mode mode);
    // The run's loop, until it ends (an end in `end`) or breaks.
    std::optional<Break> execute(Mode mode, Stop& end);
    RunResult ended(Stop s);
    bool irq_ready() const;
    bool limit_reached() const { return limit_ && board_.clock.now() >= *limit_; }
    // Stopped or Watchdog when the run is to end for either, else Returned.
    Stop ended_from_outside() const;
    // Notes where the CPU was, at `pc`, when the run was ended from outside.
    Stop stopped_at(std::uint32_t pc, Stop s);
    // The watchdog thread's loop; `cpu_clock` is the run's thread's CPU clock.
    void watch(std::stop_token run_ended, clockid_t cpu_clock);
    // Ends the run with a fault of the instruction at `pc`.
    void fault(std::string message, std::uint32_t pc, FaultKind kind);
    void mmio_fault(const Region& region, bool write, std::uint32_t offset, unsigned size);

    Board& board_;
    Cpu cpu_;
    ResidentSystem resident_;
    std::vector<MachineObserver*> observers_;
    std::optional<Micros> limit_;

    // The run's state between steps.
    std::uint32_t pc_ = RAM_BASE;
    std::optional<Micros> waiting_;  // the innermost level waits until then
    std::optional<RunResult> result_;
    Mode mode_ = Mode::Run;
    bool call_made_ = false;  // in Mode::ServiceCall: the call was made

    std::optional<std::string> fault_;
    std::uint32_t fault_pc_ = 0;
    FaultKind fault_kind_ = FaultKind::Other;
    Registers fault_registers_{};
    std::uint64_t seq_ = 0;
    std::uint32_t stop_pc_ = 0;
    bool stop_in_interrupt_ = false;

    std::chrono::microseconds watchdog_{std::chrono::seconds(10)};
    GuestActivity activity_;
    std::atomic<bool> watchdog_fired_{false};
    std::atomic<bool> stop_requested_{false};
    std::atomic<bool> pause_requested_{false};
    mutable std::mutex stop_mutex_;
    mutable std::condition_variable_any stop_changed_;
    std::string stop_reason_;  // guarded by stop_mutex_
};

}  // namespace boardsim
