// The CPU and its memory: Unicorn's TI925T core (an ARMv4T) with the
// board's memory map mapped into it (memory_map.h), run, stopped and
// stepped, with breakpoints and watchpoints. What the CPU meets that is
// not plain memory (exceptions, MMIO registers, accesses to nowhere) goes
// to its Client: the machine, which plays the resident system's part.
//
// Breakpoints and watchpoints are kept out of guest memory: a breakpoint is
// a code hook on its one instruction, so the program reads its own bytes
// and checksums unchanged. The CPU stops at a breakpoint before running the
// instruction there, and at a watchpoint before running the instruction
// that would make the access, as a debugger expects of ARM watchpoints:
// while any watchpoint is set, each instruction is decoded before it runs
// (fault_decoder.h) and its access compared with the watchpoints. An
// access that decoding does not foresee (Thumb code) is still caught by a
// memory hook, and the CPU stops right after it. Watchpoints cost: every
// instruction is looked at, and every store takes Unicorn's own path,
// which calls the hooks (fast_stores.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fast_stores.h"
#include "memory_map.h"

struct uc_struct;
struct uc_context;

namespace boardsim {

// r0-r12, sp, lr, pc, then cpsr.
using Registers = std::array<std::uint32_t, 17>;
inline constexpr std::array<const char*, 17> REGISTER_NAMES = {
    "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "sp", "lr", "pc", "cpsr"};

// The registers by name, for the machine; index 0-16 as in Registers, then
// the saved PSR of the current mode.
enum class Reg { R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, CPSR, SPSR };

enum class WatchKind { Write, Read, Access };

// Told of the program's code as it runs (a profile, an instruction trace).
// Hooks cost only while one is attached.
class CodeObserver {
public:
    virtual ~CodeObserver() = default;
    // A translated block of `size` bytes starts at `address` (it may be cut
    // short by a fault or a stop).
    virtual void block(std::uint32_t /*address*/, std::uint32_t /*size*/) {}
    // The instruction at `address` is about to run; only for an observer
    // attached with `each_instruction`.
    virtual void instruction(std::uint32_t /*address*/) {}
};

class Cpu {
public:
    class Client {
    public:
        virtual ~Client() = default;
        // An exception as Unicorn numbers them (2: software interrupt).
        virtual void exception(std::uint32_t number) = 0;
        // A data access or fetch that memory refused (Unicorn's uc_mem_type).
        virtual void invalid_access(int type, std::uint32_t address, int size) = 0;
        // A register of the MMIO region `region` (GPIO, VIC0).
        virtual std::uint32_t mmio_read(const Region& region, std::uint32_t offset, unsigned size) = 0;
        virtual void mmio_write(const Region& region, std::uint32_t offset, unsigned size, std::uint32_t value) = 0;
    };

    // Why start() came back.
    struct Stopped {
        bool error = false;  // Unicorn ended the run itself (an instruction it cannot run)
        std::string what;    // then: why
        std::optional<std::uint32_t> breakpoint;  // the breakpoint reached, not run yet
        std::optional<std::uint32_t> watched;     // the address of a watchpoint's access, just made
        WatchKind watch_kind = WatchKind::Write;
    };

    // RAM and the frame buffer are the host memory given; the program starts
    // in System mode (IRQs enabled, FIQs off) with its stack, an IRQ-mode
    // stack and a return address in the resident page.
    Cpu(std::span<std::uint8_t> ram, std::span<std::uint8_t> lcd, Client& client);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // Back to the state at power-on: registers, coprocessor state, and no
    // translations of RAM. Breakpoints and watchpoints stay.
    void power_on();
    // The program is to start at the resident system's jump into the image
    // (PROGRAM_START), written there only then: a debugger holds it there.
    void enter_through_resident();
    // Runs from `pc` until `until` is reached, stop() is called, a
    // breakpoint or watchpoint is hit, or with `one_instruction` one
    // instruction ran. From the first such step on, every instruction of
    // the run passes an instruction hook (a cost of a debugging session).
    Stopped start(std::uint32_t pc, std::uint32_t until, bool one_instruction = false);
    // From any thread, or from a hook: start() returns soon. One made while
    // no start() runs is lost (see Machine).
    void stop();

    std::uint32_t reg(Reg r) const;
    void set_reg(Reg r, std::uint32_t value);
    // Several at once, cheaper than one by one.
    void read(std::span<const Reg> regs, std::span<std::uint32_t> values) const;
    Registers registers() const;
    bool mmu_on() const;

    // Guest memory as the CPU sees it (the resident page too); false when
    // part of the range is not mapped.
    bool read_memory(std::uint32_t addr, std::span<std::uint8_t> out) const;
    bool write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes);
    // Host code wrote guest memory [first, end): the CPU must not run what it
    // translated from the old bytes.
    void forget_code(std::uint32_t first, std::uint32_t end);

    void set_breakpoint(std::uint32_t addr, bool on);
    // A breakpoint or watchpoint at the instruction at `addr` does not stop
    // the next start() there, for going on from it.
    void pass_once(std::uint32_t addr)
    {
        pass_breakpoint_ = addr;
        pass_watchpoint_ = addr;
    }
    void set_watchpoint(std::uint32_t addr, std::uint32_t length, WatchKind kind, bool on);

    // Observers of the code that runs (several may watch at once), told of
    // each block, and with `each_instruction` of each instruction too.
    void add_code_observer(CodeObserver& observer, bool each_instruction);
    void remove_code_observer(CodeObserver& observer);

    FastStores& fast_stores() { return *fast_stores_; }
    const FastStores& fast_stores() const { return *fast_stores_; }

    // For the hooks.
    void on_code(std::uint32_t addr);
    void on_watch(std::uint32_t addr, int size, bool write);
    void on_step(std::uint32_t addr);
    struct ObserverEntry {
        CodeObserver* observer;
        bool each_instruction;
    };
    const std::vector<ObserverEntry>& code_observers() const { return code_observers_; }
    Client& client() { return client_; }

private:
    struct Watchpoint {
        std::uint32_t addr, length;
        WatchKind kind;
        std::size_t hook;
    };
    void map_memory(std::span<std::uint8_t> ram, std::span<std::uint8_t> lcd);
    void update_instruction_hook();
    void add_instruction_hook();
    void update_code_hooks();
    void keep_observer_last();

    uc_struct* uc_ = nullptr;
    Client& client_;
    std::optional<FastStores> fast_stores_;
    uc_context* power_on_ = nullptr;
    std::uint64_t power_on_control_ = 0;  // CP15's control register then: the MMU off
    std::vector<std::pair<std::uint32_t, std::size_t>> breakpoints_;  // address, hook
    std::vector<Watchpoint> watchpoints_;
    std::size_t step_hook_ = 0;  // the instruction hook (update_instruction_hook)
    bool stepped_ = false;       // a step of one instruction was asked for
    int steps_left_ = -1;        // instructions this start() may still begin; -1: any
    std::vector<ObserverEntry> code_observers_;
    std::size_t block_hook_ = 0, instruction_hook_ = 0;
    std::span<std::uint8_t> ram_;
    std::optional<std::uint32_t> pass_breakpoint_;
    std::optional<std::uint32_t> pass_watchpoint_;
    bool passing_ = false;  // the instruction running is one passed
    Stopped stopped_;  // what the hooks found during start()
    bool watch_hit_ = false;
};

}  // namespace boardsim
