#include "cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "cp15.h"
#include "fault_decoder.h"

namespace boardsim {

namespace {

constexpr std::uint32_t MODE_IRQ = 0x12;
constexpr std::uint32_t MODE_SYSTEM = 0x1F;
constexpr std::uint32_t CPSR_F = 1u << 6;
constexpr std::uint32_t CPSR_I = 1u << 7;

constexpr std::uint32_t BRANCH_TO_SELF = 0xEAFFFFFE;
constexpr std::uint32_t JUMP_TO_PROGRAM[2] = {0xE51FF004, RAM_BASE};  // ldr pc, [pc, #-4]; .word RAM_BASE

constexpr int UC_IDS[18] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR, UC_ARM_REG_PC,  UC_ARM_REG_CPSR, UC_ARM_REG_SPSR};

int uc_id(Reg r)
{
    return UC_IDS[static_cast<int>(r)];
}

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

Cpu& self(void* user)
{
    return *static_cast<Cpu*>(user);
}

void interrupt_hook(uc_engine*, std::uint32_t intno, void* user)
{
    self(user).client().exception(intno);
}

bool invalid_memory_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user)
{
    self(user).client().invalid_access(int(type), std::uint32_t(address), size);
    return false;
}

template <std::size_t index>
std::uint64_t region_read(uc_engine*, std::uint64_t offset, unsigned size, void* user)
{
    return self(user).client().mmio_read(memory_map[index], std::uint32_t(offset), size);
}

template <std::size_t index>
void region_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user)
{
    self(user).client().mmio_write(memory_map[index], std::uint32_t(offset), size, std::uint32_t(value));
}

template <std::size_t... I>
constexpr auto make_readers(std::index_sequence<I...>)
{
    return std::array<uc_cb_mmio_read_t, sizeof...(I)>{&region_read<I>...};
}

template <std::size_t... I>
constexpr auto make_writers(std::index_sequence<I...>)
{
    return std::array<uc_cb_mmio_write_t, sizeof...(I)>{&region_write<I>...};
}

// Unicorn's MMIO callbacks get no region, so each region of the map has its own.
constexpr auto READERS = make_readers(std::make_index_sequence<memory_map.size()>{});
constexpr auto WRITERS = make_writers(std::make_index_sequence<memory_map.size()>{});

void code_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user)
{
    self(user).on_code(std::uint32_t(address));
}

void step_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user)
{
    self(user).on_step(std::uint32_t(address));
}

void observed_block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user)
{
    for (const auto& o : self(user).code_observers())
        o.observer->block(std::uint32_t(address), size);
}

void observed_instruction_hook(uc_engine*, std::uint64_t address, std::uint32_t, void* user)
{
    for (const auto& o : self(user).code_observers())
        if (o.each_instruction)
            o.observer->instruction(std::uint32_t(address));
}

bool watch_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t, void* user)
{
    self(user).on_watch(std::uint32_t(address), size, type == UC_MEM_WRITE);
    return true;
}

}  // namespace

Cpu::Cpu(std::span<std::uint8_t> ram, std::span<std::uint8_t> lcd, Client& client) : client_(client), ram_(ram)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot start the CPU");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cannot select the TI925T CPU");
    fast_stores_.emplace(uc_, ram, lcd);
    map_memory(ram, lcd);

    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), this, 1, 0),
          "cannot hook interrupts");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid_memory_hook), this, 1, 0),
          "cannot hook memory faults");

    // IRQ mode gets its own stack; the program starts in System mode with
    // IRQs enabled, a stack, and a return address in the resident page.
    // CPSR goes first: writing it switches the banked SP and LR.
    set_reg(Reg::CPSR, MODE_IRQ | CPSR_I | CPSR_F);
    set_reg(Reg::SP, IRQ_STACK_TOP);
    set_reg(Reg::CPSR, MODE_SYSTEM | CPSR_F);
    set_reg(Reg::SP, STACK_TOP);
    set_reg(Reg::LR, MAIN_RETURN);
    set_reg(Reg::PC, RAM_BASE);
    check(uc_context_alloc(uc_, &power_on_), "cannot keep the CPU's state");
    check(uc_context_save(uc_, power_on_), "cannot keep the CPU's state");
    uc_arm_cp_reg control = CONTROL_REGISTER;
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &control);
    power_on_control_ = control.val;
}

Cpu::~Cpu()
{
    fast_stores_.reset();  // its hook goes before the CPU
    if (power_on_)
        uc_context_free(power_on_);
    if (uc_)
        uc_close(uc_);
}

void Cpu::map_memory(std::span<std::uint8_t> ram, std::span<std::uint8_t> lcd)
{
    for (std::size_t i = 0; i < memory_map.size(); ++i) {
        const Region& region = memory_map[i];
        switch (region.kind) {
        case RegionKind::Ram: {
            // Both sides of the interrupt stack's guard page.
            const std::uint32_t below = IRQ_STACK_GUARD - region.base;
            const std::uint32_t above = below + IRQ_STACK_GUARD_SIZE;
            check(uc_mem_map_ptr(uc_, region.base, below, UC_PROT_ALL, ram.data()), "cannot map RAM");
            check(uc_mem_map_ptr(uc_, region.base + above, region.size - above, UC_PROT_ALL, ram.data() + above),
                  "cannot map RAM");
            break;
        }
        case RegionKind::FrameBuffer:
            check(uc_mem_map_ptr(uc_, region.base, region.size, UC_PROT_READ | UC_PROT_WRITE, lcd.data()),
                  "cannot map the frame buffer");
            break;
        case RegionKind::Gpio:
        case RegionKind::Vic0:
            check(uc_mmio_map(uc_, region.base, region.size, READERS[i], this, WRITERS[i], this),
                  "cannot map a device's registers");
            break;
        case RegionKind::Resident:
            check(uc_mem_map(uc_, region.base, region.size, UC_PROT_READ | UC_PROT_EXEC),
                  "cannot map the resident page");
            for (std::uint32_t at : {MAIN_RETURN, IRQ_RETURN})
                check(uc_mem_write(uc_, at, &BRANCH_TO_SELF, 4), "cannot write the resident page");
            break;
        }
    }
}

void Cpu::enter_through_resident()
{
    check(uc_mem_write(uc_, PROGRAM_START, JUMP_TO_PROGRAM, sizeof JUMP_TO_PROGRAM), "cannot write the resident page");
    forget_code(PROGRAM_START, PROGRAM_START + sizeof JUMP_TO_PROGRAM);
    set_reg(Reg::PC, PROGRAM_START);
}

void Cpu::power_on()
{
    check(uc_context_restore(uc_, power_on_), "cannot restore the CPU's state");
    // Written through the CPU, so that it forgets the MMU's translations
    // too; then the translations of code in RAM go.
    uc_arm_cp_reg control = CONTROL_REGISTER;
    control.val = power_on_control_;
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &control);
    forget_code(RAM_BASE, RAM_BASE + RAM_SIZE);
}

// One instruction is counted by the instruction hook, not by Unicorn's own
// count: on 2.0.1 a run without a count after one with it drops every
// translation (0.6 s here) to be rid of the count's hook.
Cpu::Stopped Cpu::start(std::uint32_t pc, std::uint32_t until, bool one_instruction)
{
    stopped_ = {};
    watch_hit_ = false;
    if (one_instruction) {
        stepped_ = true;
        update_instruction_hook();
    }
    steps_left_ = one_instruction ? 1 : -1;
    uc_err err;
    {
        FastStores::Running stores(*fast_stores_);
        err = uc_emu_start(uc_, pc, until, 0, 0);
    }
    pass_breakpoint_.reset();
    pass_watchpoint_.reset();
    passing_ = false;
    if (err != UC_ERR_OK) {
        stopped_.error = true;
        stopped_.what = err == UC_ERR_INSN_INVALID ? "undefined instruction" : uc_strerror(err);
    }
    return stopped_;
}

void Cpu::stop()
{
    uc_emu_stop(uc_);
}

std::uint32_t Cpu::reg(Reg r) const
{
    std::uint32_t v = 0;
    uc_reg_read(uc_, uc_id(r), &v);
    return v;
}

void Cpu::set_reg(Reg r, std::uint32_t value)
{
    uc_reg_write(uc_, uc_id(r), &value);
}

void Cpu::read(std::span<const Reg> regs, std::span<std::uint32_t> values) const
{
    constexpr std::size_t MAX = 18;
    int ids[MAX];
    void* ptrs[MAX];
    const std::size_t n = std::min({regs.size(), values.size(), MAX});
    for (std::size_t i = 0; i < n; ++i) {
        ids[i] = uc_id(regs[i]);
        ptrs[i] = &values[i];
    }
    uc_reg_read_batch(uc_, ids, ptrs, int(n));
}

Registers Cpu::registers() const
{
    static constexpr std::array<Reg, 17> all = {Reg::R0,  Reg::R1,  Reg::R2,  Reg::R3, Reg::R4,  Reg::R5,
                                                Reg::R6,  Reg::R7,  Reg::R8,  Reg::R9, Reg::R10, Reg::R11,
                                                Reg::R12, Reg::SP,  Reg::LR,  Reg::PC, Reg::CPSR};
    Registers r{};
    read(all, r);
    return r;
}

bool Cpu::mmu_on() const
{
    return boardsim::mmu_on(uc_);
}

bool Cpu::read_memory(std::uint32_t addr, std::span<std::uint8_t> out) const
{
    return uc_mem_read(uc_, addr, out.data(), out.size()) == UC_ERR_OK;
}

bool Cpu::write_memory(std::uint32_t addr, std::span<const std::uint8_t> bytes)
{
    if (uc_mem_write(uc_, addr, bytes.data(), bytes.size()) != UC_ERR_OK)
        return false;
    forget_code(addr, addr + std::uint32_t(bytes.size()));
    return true;
}

// Unicorn does not see the host's writes into guest memory, and would go on
// running what it translated from the old bytes. Dropping a range's
// translations takes its guest address through the CPU's MMU, and on
// Unicorn 2.0.1 a failed translation there unwinds straight through the
// caller; so with the MMU on (a program may turn it on) every translation
// is dropped instead (on 2.0.1 that clears the whole translation buffer, a
// fifth of a second: a program that turns the MMU on pays it per service
// that writes memory). A range that never ran costs a look-up per page.
void Cpu::forget_code(std::uint32_t first, std::uint32_t end)
{
    if (mmu_on() || uc_ctl_remove_cache(uc_, std::uint64_t(first), std::uint64_t(end)) != UC_ERR_OK)
        uc_ctl_flush_tlb(uc_);
}

// A code hook is compiled into the translation of the instruction it
// covers: that translation goes, so that the next one has it.
void Cpu::set_breakpoint(std::uint32_t addr, bool on)
{
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const auto& b) { return b.first == addr; });
    if (on && it == breakpoints_.end()) {
        uc_hook hook = 0;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(code_hook), this, addr, addr),
              "cannot set a breakpoint");
        breakpoints_.emplace_back(addr, hook);
        keep_observer_last();
        forget_code(addr, addr + 4);
    } else if (!on && it != breakpoints_.end()) {
        uc_hook_del(uc_, it->second);
        breakpoints_.erase(it);
    }
}

void Cpu::set_watchpoint(std::uint32_t addr, std::uint32_t length, WatchKind kind, bool on)
{
    auto it = std::find_if(watchpoints_.begin(), watchpoints_.end(), [&](const Watchpoint& w) {
        return w.addr == addr && w.length == length && w.kind == kind;
    });
    if (on && it == watchpoints_.end()) {
        const int type = kind == WatchKind::Write  ? UC_HOOK_MEM_WRITE
                         : kind == WatchKind::Read ? UC_HOOK_MEM_READ
                                                   : UC_HOOK_MEM_READ | UC_HOOK_MEM_WRITE;
        uc_hook hook = 0;
        check(uc_hook_add(uc_, &hook, type, reinterpret_cast<void*>(watch_hook), this, addr,
                          std::uint64_t(addr) + std::max<std::uint32_t>(length, 1) - 1),
              "cannot set a watchpoint");
        watchpoints_.push_back({addr, length, kind, hook});
    } else if (!on && it != watchpoints_.end()) {
        uc_hook_del(uc_, it->hook);
        watchpoints_.erase(it);
    }
    update_instruction_hook();
}

// An instruction hook everywhere, while any watchpoint is set (it stops
// the CPU before an instruction that makes a watched access) and from the
// first step of one instruction on (it stops the CPU before the second). A
// memory hook cannot stop the CPU itself: on Unicorn 2.0.1 a stop from a
// memory hook puts the PC back to the start of the translated block, part
// of which has run. While watchpoints are set every store takes Unicorn's
// path too, which calls the memory hooks. Hooks need the code translated
// again.
void Cpu::update_instruction_hook()
{
    fast_stores_->set_held_off(!watchpoints_.empty());
    const bool want = !watchpoints_.empty() || stepped_;
    if (want == (step_hook_ != 0))
        return;
    if (want) {
        uc_hook hook = 0;
        check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(step_hook), this, 1, 0),
              "cannot watch the instructions");
        step_hook_ = hook;
        keep_observer_last();
    } else {
        uc_hook_del(uc_, step_hook_);
        step_hook_ = 0;
    }
    forget_code(RAM_BASE, RAM_BASE + RAM_SIZE);
    forget_code(RESIDENT_BASE, RESIDENT_BASE + 0x1000);
}

void Cpu::add_code_observer(CodeObserver& observer, bool each_instruction)
{
    code_observers_.push_back({&observer, each_instruction});
    update_code_hooks();
}

void Cpu::remove_code_observer(CodeObserver& observer)
{
    std::erase_if(code_observers_, [&](const ObserverEntry& o) { return o.observer == &observer; });
    update_code_hooks();
}

// Hooks are compiled into the translations: the code is translated again.
void Cpu::update_code_hooks()
{
    for (std::size_t* hook : {&block_hook_, &instruction_hook_})
        if (*hook) {
            uc_hook_del(uc_, *hook);
            *hook = 0;
        }
    if (!code_observers_.empty()) {
        uc_hook hook = 0;
        check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(observed_block_hook), this, 1, 0),
              "cannot watch the code run");
        block_hook_ = hook;
        if (std::any_of(code_observers_.begin(), code_observers_.end(),
                        [](const ObserverEntry& o) { return o.each_instruction; }))
            add_instruction_hook();
    }
    forget_code(RAM_BASE, RAM_BASE + RAM_SIZE);
    forget_code(RESIDENT_BASE, RESIDENT_BASE + 0x1000);
}

void Cpu::add_instruction_hook()
{
    uc_hook hook = 0;
    check(uc_hook_add(uc_, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(observed_instruction_hook), this, 1, 0),
          "cannot watch the code run");
    instruction_hook_ = hook;
}

// Unicorn calls an instruction's code hooks in the order they were added,
// and calls none after one that stopped the run: the observer's comes after
// the breakpoints' and the step and watchpoint hook (update_instruction_hook),
// so that it is not told of an instruction that they stop before, and told
// again when it runs.
void Cpu::keep_observer_last()
{
    if (!instruction_hook_)
        return;
    uc_hook_del(uc_, instruction_hook_);
    add_instruction_hook();
}

void Cpu::on_code(std::uint32_t addr)
{
    if (pass_breakpoint_ == addr) {
        pass_breakpoint_.reset();
        return;
    }
    stopped_.breakpoint = addr;
    uc_emu_stop(uc_);
}

void Cpu::on_watch(std::uint32_t addr, int, bool write)
{
    if (watch_hit_ || passing_)
        return;
    watch_hit_ = true;
    stopped_.watched = addr;
    stopped_.watch_kind = write ? WatchKind::Write : WatchKind::Read;
    for (const auto& w : watchpoints_)
        if (w.kind == WatchKind::Access && addr - w.addr < std::max<std::uint32_t>(w.length, 1))
            stopped_.watch_kind = WatchKind::Access;
}

void Cpu::on_step(std::uint32_t addr)
{
    if (steps_left_ == 0) {
        uc_emu_stop(uc_);
        return;
    }
    if (steps_left_ > 0)
        --steps_left_;
    passing_ = pass_watchpoint_ == addr;
    if (passing_) {
        pass_watchpoint_.reset();
        return;
    }
    if (watch_hit_) {
        uc_emu_stop(uc_);
        return;
    }
    if (watchpoints_.empty())
        return;
    const std::uint32_t at = addr - RAM_BASE;
    if ((addr & 3) || at > ram_.size() - 4)
        return;
    const std::uint32_t insn = std::uint32_t(ram_[at]) | std::uint32_t(ram_[at + 1]) << 8 |
                               std::uint32_t(ram_[at + 2]) << 16 | std::uint32_t(ram_[at + 3]) << 24;
    // Only a load or store needs the registers.
    const bool memory = (insn & 0x0C000000) == 0x04000000 || (insn & 0x0E000000) == 0x08000000 ||
                        (insn & 0x0E000090) == 0x00000090;
    if (!memory)
        return;
    const Registers r = registers();
    if (r[16] & (1u << 5))
        return;  // Thumb: left to the memory hook
    const auto access = access_of(insn, addr, r);
    if (!access)
        return;
    for (const auto& w : watchpoints_) {
        const bool kind = w.kind == WatchKind::Access || (w.kind == WatchKind::Write ? access->store : access->load);
        const std::uint32_t last = w.addr + std::max<std::uint32_t>(w.length, 1) - 1;
        if (!kind || access->last < w.addr || access->first > last)
            continue;
        stopped_.watched = std::max(access->first, w.addr);
        stopped_.watch_kind = w.kind == WatchKind::Access ? WatchKind::Access
                              : access->store             ? WatchKind::Write
                                                          : WatchKind::Read;
        uc_emu_stop(uc_);
        return;
    }
}

}  // namespace boardsim
