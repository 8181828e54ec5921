#include "machine.h"

#include <pthread.h>
#include <unicorn/unicorn.h>

#include <bit>
#include <cstdio>
#include <string_view>
#include <thread>

#include "cp15.h"
#include "memory_map.h"

namespace boardsim {

namespace {

// Exception numbers that Unicorn's interrupt hook reports for ARM.
constexpr std::uint32_t EXCP_UDEF = 1;
constexpr std::uint32_t EXCP_SWI = 2;
constexpr std::uint32_t EXCP_PREFETCH_ABORT = 3;
constexpr std::uint32_t EXCP_DATA_ABORT = 4;
constexpr std::uint32_t EXCP_BKPT = 7;

constexpr std::uint32_t CPSR_MODE_MASK = 0x1F;
constexpr std::uint32_t MODE_IRQ = 0x12;
constexpr std::uint32_t MODE_SYSTEM = 0x1F;
constexpr std::uint32_t CPSR_T = 1u << 5;
constexpr std::uint32_t CPSR_F = 1u << 6;
constexpr std::uint32_t CPSR_I = 1u << 7;

constexpr std::uint32_t BRANCH_TO_SELF = 0xEAFFFFFE;

// How often a stop that is due is repeated until the run has ended.
constexpr auto STOP_REPEAT = std::chrono::milliseconds(1);

constexpr int REGISTER_IDS[17] = {
    UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5,
    UC_ARM_REG_R6, UC_ARM_REG_R7, UC_ARM_REG_R8,  UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC, UC_ARM_REG_CPSR};

std::string hex(std::uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

Machine& self(void* user)
{
    return *static_cast<Machine*>(user);
}

void interrupt_hook(uc_engine*, std::uint32_t intno, void* user)
{
    self(user).on_interrupt(intno);
}


bool invalid_memory_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                         std::int64_t, void* user)
{
    return self(user).on_invalid_memory(int(type), address, size);
}

// Registers are 32-bit words; anything else is reported as a fault.
template <typename Device>
std::uint64_t mmio_read(Machine& m, Device& device, const char* name, std::uint64_t offset,
                        unsigned size)
{
    auto value = (size == 4 && offset % 4 == 0) ? device.read(std::uint32_t(offset)) : std::nullopt;
    if (!value) {
        m.mmio_fault(name, false, std::uint32_t(offset), size);
        return 0;
    }
    return *value;
}

template <typename Device>
void mmio_write(Machine& m, Device& device, const char* name, std::uint64_t offset, unsigned size,
                std::uint64_t value)
{
    if (size != 4 || offset % 4 || !device.write(std::uint32_t(offset), std::uint32_t(value))) {
        m.mmio_fault(name, true, std::uint32_t(offset), size);
        return;
    }
    m.register_written(name, std::uint32_t(offset), std::uint32_t(value));
    // An interrupt this write lets through is taken after the next service call.
    m.board().update_interrupt_lines();
}

std::uint64_t gpio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user)
{
    return mmio_read(self(user), self(user).board().gpio, "GPIO", offset, size);
}

void gpio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user)
{
    mmio_write(self(user), self(user).board().gpio, "GPIO", offset, size, value);
}

std::uint64_t vic_read(uc_engine*, std::uint64_t offset, unsigned size, void* user)
{
    return mmio_read(self(user), self(user).board().vic, "VIC0", offset, size);
}

void vic_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* user)
{
    mmio_write(self(user), self(user).board().vic, "VIC0", offset, size, value);
}

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

Machine::Machine(Board& board, const ProgramImage& image) : board_(board)
{
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot start the CPU");
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T), "cannot select the TI925T CPU");
    fast_stores_.emplace(uc_, board_.memory.ram(), board_.memory.lcd());

    for (const auto& region : memory_map) {
        switch (region.kind) {
        case RegionKind::Ram: {
            // Both sides of the interrupt stack's guard page.
            auto ram = board_.memory.ram();
            const std::uint32_t below = IRQ_STACK_GUARD - region.base;
            const std::uint32_t above = below + IRQ_STACK_GUARD_SIZE;
            check(uc_mem_map_ptr(uc_, region.base, below, UC_PROT_ALL, ram.data()), "cannot map RAM");
            check(uc_mem_map_ptr(uc_, region.base + above, region.size - above, UC_PROT_ALL, ram.data() + above),
                  "cannot map RAM");
            break;
        }
        case RegionKind::FrameBuffer:
            check(uc_mem_map_ptr(uc_, region.base, region.size, UC_PROT_READ | UC_PROT_WRITE,
                                 board_.memory.lcd().data()),
                  "cannot map the frame buffer");
            break;
        case RegionKind::Gpio:
            check(uc_mmio_map(uc_, region.base, region.size, gpio_read, this, gpio_write, this),
                  "cannot map GPIO");
            break;
        case RegionKind::Vic0:
            check(uc_mmio_map(uc_, region.base, region.size, vic_read, this, vic_write, this),
                  "cannot map VIC0");
            break;
        case RegionKind::Resident: {
            check(uc_mem_map(uc_, region.base, region.size, UC_PROT_READ | UC_PROT_EXEC),
                  "cannot map the resident page");
            for (std::uint32_t at : {MAIN_RETURN, IRQ_RETURN})
                check(uc_mem_write(uc_, at, &BRANCH_TO_SELF, 4), "cannot write the resident page");
            break;
        }
        }
    }

    uc_hook hook;
    check(uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), this, 1, 0),
          "cannot hook interrupts");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(invalid_memory_hook),
                      this, 1, 0),
          "cannot hook memory faults");

    // IRQ mode gets its own stack; the program starts in System mode with
    // IRQs enabled, a stack, and a return address in the resident page.
    // CPSR goes first: writing it switches the banked SP and LR.
    set_reg(UC_ARM_REG_CPSR, MODE_IRQ | CPSR_I | CPSR_F);
    set_reg(UC_ARM_REG_SP, IRQ_STACK_TOP);
    set_reg(UC_ARM_REG_CPSR, MODE_SYSTEM | CPSR_F);
    set_reg(UC_ARM_REG_SP, STACK_TOP);
    set_reg(UC_ARM_REG_LR, MAIN_RETURN);
    check(uc_context_alloc(uc_, &power_on_), "cannot keep the CPU's state");
    check(uc_context_save(uc_, power_on_), "cannot keep the CPU's state");
    uc_arm_cp_reg control = CONTROL_REGISTER;
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &control);
    power_on_control_ = control.val;
    load(image);
}

Machine::~Machine()
{
    if (power_on_)
        uc_context_free(power_on_);
    if (uc_)
        uc_close(uc_);
}

// The loader: the image's bytes in RAM, its zero-initialised data cleared.
void Machine::load(const ProgramImage& image)
{
    auto ram = board_.memory.ram();
    std::uint32_t end = RAM_BASE;
    for (const auto& chunk : image.chunks) {
        std::size_t at = chunk.addr - RAM_BASE;
        std::copy(chunk.bytes.begin(), chunk.bytes.end(), ram.begin() + std::ptrdiff_t(at));
        std::fill_n(ram.begin() + std::ptrdiff_t(at + chunk.bytes.size()), chunk.zero_size, 0);
        end = std::max(end, chunk.addr + std::uint32_t(chunk.bytes.size()) + chunk.zero_size);
    }
    fast_stores_->open_window(end);
}

void Machine::power_on(const ProgramImage& image)
{
    board_.power_on();
    check(uc_context_restore(uc_, power_on_), "cannot restore the CPU's state");
    // Written through the CPU, so that it forgets the MMU's translations
    // too; then the translations of code in RAM go.
    uc_arm_cp_reg control = CONTROL_REGISTER;
    control.val = power_on_control_;
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &control);
    forget_code(RAM_BASE, RAM_BASE + RAM_SIZE);
    load(image);
    fault_.reset();
    fault_pc_ = 0;
    seq_ = 0;
    levels_.clear();
    stop_pc_ = 0;
    stop_in_interrupt_ = false;
    watchdog_fired_ = false;
    std::lock_guard lock(stop_mutex_);
    stop_requested_ = false;
    stop_reason_.clear();
}

std::uint32_t Machine::reg(int id) const
{
    std::uint32_t v = 0;
    uc_reg_read(uc_, id, &v);
    return v;
}

void Machine::set_reg(int id, std::uint32_t value)
{
    uc_reg_write(uc_, id, &value);
}

Registers Machine::registers() const
{
    Registers r{};
    void* ptrs[17];
    for (std::size_t i = 0; i < r.size(); ++i)
        ptrs[i] = &r[i];
    uc_reg_read_batch(uc_, const_cast<int*>(REGISTER_IDS), ptrs, 17);
    return r;
}

bool Machine::irq_ready() const
{
    return board_.vic.irq_wanted() && !(reg(UC_ARM_REG_CPSR) & CPSR_I);
}

void Machine::fault(std::string message, std::uint32_t pc)
{
    if (!fault_) {
        fault_ = std::move(message);
        fault_registers_ = registers();
        fault_registers_[15] = pc;
        fault_pc_ = pc;
    }
    uc_emu_stop(uc_);
}

void Machine::mmio_fault(const char* device, bool write, std::uint32_t offset, unsigned size)
{
    const std::uint32_t base = std::string_view(device) == "GPIO" ? GPIO_BASE : VIC0_BASE;
    const std::uint32_t pc = access_pc(base + offset, write);
    fault(std::string("guest fault: ") + (write ? "write to " : "read of ") + "unmodelled " + device +
              " register " + hex(offset) + " (" + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
              ") at PC " + hex(pc),
          pc);
}

namespace {

bool condition_holds(std::uint32_t cond, std::uint32_t cpsr)
{
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    default: return true;
    }
}

std::uint32_t shifted(std::uint32_t value, std::uint32_t type, std::uint32_t amount, bool carry)
{
    switch (type) {
    case 0: return amount ? value << amount : value;
    case 1: return amount ? value >> amount : 0;
    case 2: return amount ? std::uint32_t(std::int32_t(value) >> amount) : (value >> 31 ? ~0u : 0);
    default: return amount ? (value >> amount | value << (32 - amount)) : (std::uint32_t(carry) << 31 | value >> 1);
    }
}

}  // namespace

// Inside a memory callback the CPU's PC is still that of the translation
// block's start, while the other registers are as the faulting instruction
// found them. So the instruction is found by decoding forward from the
// block's start: the first executed load or store (single, halfword, signed,
// multiple, swap) of that direction whose address, computed from the
// registers now, covers the faulting address. An earlier access that has
// since changed its base register could match first; then, and when nothing
// matches, the block's start is given.
std::uint32_t Machine::access_pc(std::uint32_t address, bool write)
{
    const Registers r = registers();
    const std::uint32_t start = r[15];
    const std::uint32_t cpsr = r[16];
    if (cpsr & CPSR_T)
        return start;
    constexpr int MAX_BLOCK = 512;  // the longest translation block, in instructions
    for (int i = 0; i < MAX_BLOCK; ++i) {
        const std::uint32_t pc = start + 4 * std::uint32_t(i);
        const auto word = board_.memory.word(pc);
        if (!word)
            break;
        const std::uint32_t insn = *word;
        if ((insn >> 28) == 0xF || !condition_holds(insn >> 28, cpsr))
            continue;
        auto value = [&](std::uint32_t reg) { return reg == 15 ? pc + 8 : r[reg]; };
        const std::uint32_t rn = insn >> 16 & 0xF;
        const bool load = insn >> 20 & 1;
        const bool pre = insn >> 24 & 1, up = insn >> 23 & 1;
        std::uint32_t first = 0, last = 0;
        bool access = false;
        if ((insn & 0x0FB00FF0) == 0x01000090) {  // SWP, SWPB: reads and writes
            first = last = value(rn);
            access = true;
            if (first == address || last == address)
                return pc;
            continue;
        } else if ((insn & 0x0C000000) == 0x04000000) {  // LDR, STR, LDRB, STRB
            std::uint32_t offset = insn & 0xFFF;
            if (insn >> 25 & 1) {
                if (insn >> 4 & 1)
                    continue;  // register-shifted register: not a transfer
                offset = shifted(value(insn & 0xF), insn >> 5 & 3, insn >> 7 & 0x1F, cpsr >> 29 & 1);
            }
            const std::uint32_t base = value(rn);
            first = pre ? (up ? base + offset : base - offset) : base;
            last = first + ((insn >> 22 & 1) ? 0 : 3);
            access = true;
        } else if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {  // halfword and signed
            const std::uint32_t offset =
                (insn >> 22 & 1) ? ((insn >> 4 & 0xF0) | (insn & 0xF)) : value(insn & 0xF);
            const std::uint32_t base = value(rn);
            first = pre ? (up ? base + offset : base - offset) : base;
            last = first + 1;
            access = true;
        } else if ((insn & 0x0E000000) == 0x08000000) {  // LDM, STM
            const std::uint32_t count = std::uint32_t(std::popcount(insn & 0xFFFF));
            const std::uint32_t base = value(rn);
            first = up ? base + (pre ? 4 : 0) : base - 4 * count + (pre ? 0 : 4);
            last = first + 4 * count - 1;
            access = count > 0;
        }
        if (access && load != write && address - first <= last - first)
            return pc;
    }
    return start;
}

void Machine::register_written(const char* device, std::uint32_t offset, std::uint32_t value)
{
    for (auto* o : observers_)
        o->register_written(device, offset, value);
}

bool Machine::on_invalid_memory(int type, std::uint64_t address, int size)
{
    const char* kind = "access";
    switch (type) {
    case UC_MEM_READ_UNMAPPED: kind = "read"; break;
    case UC_MEM_WRITE_UNMAPPED: kind = "write"; break;
    case UC_MEM_FETCH_UNMAPPED: kind = "instruction fetch"; break;
    case UC_MEM_WRITE_PROT: kind = "write to read-only memory"; break;
    case UC_MEM_FETCH_PROT: kind = "instruction fetch from non-executable memory"; break;
    case UC_MEM_READ_PROT: kind = "read of protected memory"; break;
    default: break;
    }
    // A fetch from nowhere happens at the jump's target; for a data access the
    // instruction is found from the registers.
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    const bool write = type == UC_MEM_WRITE_UNMAPPED || type == UC_MEM_WRITE_PROT;
    const std::uint32_t pc = fetch ? std::uint32_t(address) : access_pc(std::uint32_t(address), write);
    fault(std::string("guest fault: ") + kind + " of " + std::to_string(size) + (size == 1 ? " byte" : " bytes") +
              " at " + hex(address) + ", PC " + hex(pc),
          pc);
    return false;
}

std::array<std::uint32_t, 4> ServiceRecord::r0_r3() const
{
    static constexpr int ids[3] = {UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3};
    std::array<std::uint32_t, 4> r{r0};
    void* ptrs[3] = {&r[1], &r[2], &r[3]};
    uc_reg_read_batch(cpu, const_cast<int*>(ids), ptrs, 3);
    return r;
}

void Machine::on_interrupt(std::uint32_t intno)
{
    // This is the hot path of every service call, and each call into Unicorn
    // for registers costs more than the rest of a simple service: the PC and
    // the four argument carriers (r14, r4, r5, r6 of the calling mode) come
    // in one batch, whatever the service uses of them, and with observers
    // r0 too, which the result replaces.
    static constexpr int ids[6] = {UC_ARM_REG_PC, UC_ARM_REG_LR, UC_ARM_REG_R4, UC_ARM_REG_R5,
                                   UC_ARM_REG_R6, UC_ARM_REG_R0};
    std::uint32_t pc = 0, r0 = 0;
    ServiceArgs args{};
    void* ptrs[6] = {&pc, &args[0], &args[1], &args[2], &args[3], &r0};
    uc_reg_read_batch(uc_, const_cast<int*>(ids), ptrs, observers_.empty() ? 5 : 6);
    if (intno != EXCP_SWI) {
        const char* what = intno == EXCP_UDEF             ? "undefined instruction"
                           : intno == EXCP_PREFETCH_ABORT ? "prefetch abort"
                           : intno == EXCP_DATA_ABORT     ? "data abort"
                           : intno == EXCP_BKPT           ? "breakpoint"
                                                          : "unexpected exception";
        fault(std::string("guest fault: ") + what + " at PC " + hex(pc), pc);
        return;
    }

    // The service number is the comment field of the instruction just run.
    const auto insn = board_.memory.word(pc - 4);
    // In Thumb state the word before PC ends with the 16-bit SWI, 0xDFnn,
    // so only a word starting 0xDF needs the CPSR to tell the two apart.
    if (!insn || (*insn >> 24) == 0xDF) {
        if (reg(UC_ARM_REG_CPSR) & CPSR_T) {
            fault("guest fault: software interrupt in Thumb state at PC " + hex(pc - 2), pc - 2);
            return;
        }
    }
    if (!insn) {
        fault("guest fault: software interrupt outside RAM at PC " + hex(pc - 4), pc - 4);
        return;
    }
    const std::uint32_t number = *insn & 0xFFFFFF;
    const Service* service = find_service(number);
    if (!service) {
        fault("guest fault: no resident service " + std::to_string(number) + " (software interrupt at PC " +
                  hex(pc - 4) + ")",
              pc - 4);
        return;
    }

    // From here to the end of the call the watchdog does not count the time.
    activity_.enter_host(seq_);

    // Carriers beyond the service's arguments hold the caller's own values.
    for (int i = service->arg_count; i < 4; ++i)
        args[std::size_t(i)] = 0;
    // An event during the call (a key edge) may cut the clock's advance
    // short; the call still takes its whole time.
    const Micros call_end = board_.clock.now() + SERVICE_CALL_TIME;
    while (board_.clock.now() < call_end)
        board_.clock.advance_to(call_end);
    const Micros at = board_.clock.now();
    // The clip playing is read up to now before the service can write memory.
    board_.sound.catch_up(at);
    const std::uint32_t result = service->handler(board_, args);
    set_reg(UC_ARM_REG_R0, result);
    if (const auto written = board_.memory.take_written())
        forget_code(written->first, written->second);

    if (!observers_.empty()) {
        ServiceRecord rec{seq_, at, service, args, result, pc - 4, !levels_.empty(), r0, uc_};
        for (auto* o : observers_)
            o->service_called(rec);
    }
    ++seq_;
    activity_.enter_guest(seq_);
    if (board_.reset || board_.wait_until || limit_reached() || irq_ready())
        uc_emu_stop(uc_);
}

// Unicorn does not see the host's writes into guest memory, and would go on
// running what it translated from the old bytes. Dropping a range's
// translations takes its guest address through the CPU's MMU, and on
// Unicorn 2.0.1 a failed translation there unwinds straight through the
// caller; so with the MMU on (a program may turn it on) every translation
// is dropped instead (on 2.0.1 that clears the whole translation buffer, a
// fifth of a second: a program that turns the MMU on pays it per service
// that writes memory). A range that never ran costs a look-up per page.
void Machine::forget_code(std::uint32_t first, std::uint32_t end)
{
    if (mmu_on(uc_) || uc_ctl_remove_cache(uc_, std::uint64_t(first), std::uint64_t(end)) != UC_ERR_OK)
        uc_ctl_flush_tlb(uc_);
}

Machine::Stop Machine::ended_from_outside() const
{
    if (stop_requested_.load())
        return Stop::Stopped;
    if (watchdog_fired_.load())
        return Stop::Watchdog;
    return Stop::Returned;
}

Machine::Stop Machine::stopped_at(std::uint32_t pc, Stop s)
{
    stop_pc_ = pc;
    stop_in_interrupt_ = !levels_.empty();
    return s;
}

// The run, as one loop over the innermost level: Main's, or the handler of
// the interrupt taken last. Taking an interrupt pushes the level it
// interrupts (its registers, and the wait it was in, if any) onto levels_;
// the handler's return pops it, so nesting costs the host a few words per
// level and no stack. Each pass starts with the interrupts waiting to be
// taken: after a handler returns, the next one is taken at once.
Machine::Stop Machine::execute()
{
    std::uint32_t pc = RAM_BASE;
    std::optional<Micros> waiting;  // the level is in a wait until then
    for (;;) {
        // Time is up before any interrupt still wanted is taken: its handler
        // would run past the limit.
        if (limit_reached())
            return Stop::TimeLimit;
        if (irq_ready()) {
            if (levels_.size() >= MAX_NESTING) {
                const std::uint32_t at = reg(UC_ARM_REG_PC);
                fault("guest fault: interrupt nesting deeper than " + std::to_string(MAX_NESTING) +
                          " at PC " + hex(at),
                      at);
                return Stop::Fault;
            }
            pc = enter_irq(waiting);
            waiting.reset();
            continue;
        }
        if (waiting) {
            // A wait, in virtual time; an interrupt raised by an event on the
            // way is taken at that event's time, and the wait still ends at
            // its own end, however long the handlers take. A run stopped
            // from outside during a wait ends where that stretch began.
            if (Stop s = ended_from_outside(); s != Stop::Returned)
                return stopped_at(reg(UC_ARM_REG_PC), s);
            if (board_.clock.now() >= *waiting) {
                waiting.reset();
                if (limit_reached())
                    return Stop::TimeLimit;
                continue;
            }
            if (limit_reached())
                return Stop::TimeLimit;
            const Micros target = limit_ ? std::min(*waiting, *limit_) : *waiting;
            activity_.enter_host(seq_);
            for (auto* o : observers_)
                o->waiting(board_.clock.now(), target);
            activity_.enter_guest(seq_);
            if (Stop s = ended_from_outside(); s != Stop::Returned)
                return stopped_at(reg(UC_ARM_REG_PC), s);
            board_.clock.advance_to(target);
            continue;
        }

        if (Stop s = ended_from_outside(); s != Stop::Returned)
            return stopped_at(pc, s);
        const std::uint32_t until = levels_.empty() ? MAIN_RETURN : IRQ_RETURN;
        // ... and before guest code can.
        board_.sound.catch_up(board_.clock.now());
        uc_err err;
        {
            FastStores::Running stores(*fast_stores_);
            err = uc_emu_start(uc_, pc, until, 0, 0);
        }
        if (fault_)
            return Stop::Fault;
        if (err != UC_ERR_OK) {
            const std::string what = err == UC_ERR_INSN_INVALID ? "undefined instruction" : uc_strerror(err);
            const std::uint32_t at = reg(UC_ARM_REG_PC);
            fault("guest fault: " + what + " at PC " + hex(at), at);
            return Stop::Fault;
        }
        if (board_.reset)
            return Stop::Reset;
        pc = reg(UC_ARM_REG_PC);
        if (pc == until) {
            if (levels_.empty())
                return Stop::Returned;
            waiting = leave_irq();
            pc = reg(UC_ARM_REG_PC);
            continue;
        }
        if (Stop s = ended_from_outside(); s != Stop::Returned)
            return stopped_at(pc, s);
        if (board_.wait_until) {
            waiting = board_.wait_until;
            board_.wait_until.reset();
            continue;
        }
        if (limit_reached())
            return Stop::TimeLimit;
    }
}

std::uint32_t Machine::enter_irq(std::optional<Micros> waiting)
{
    const Registers saved = registers();
    const bool nested = !levels_.empty();
    levels_.push_back({saved, waiting});

    const std::uint32_t vector = board_.vic.begin_irq();
    for (auto* o : observers_)
        o->interrupt_taken(board_.clock.now(), vector);

    // As the IRQ exception does: IRQ mode, ARM state, IRQs masked, the
    // interrupted CPSR in SPSR_irq. CPSR goes first, so that SP, LR and SPSR
    // land in IRQ mode's bank. The handler returns into the resident page.
    set_reg(UC_ARM_REG_CPSR, (saved[16] & ~(CPSR_MODE_MASK | CPSR_T)) | MODE_IRQ | CPSR_I);
    set_reg(UC_ARM_REG_SPSR, saved[16]);
    // A handler interrupted in turn (it re-enabled IRQs and ended its own
    // interrupt) keeps its stack: the next handler goes below it.
    if (!nested)
        set_reg(UC_ARM_REG_SP, IRQ_STACK_TOP);
    set_reg(UC_ARM_REG_LR, IRQ_RETURN);
    return vector & ~1u;
}

std::optional<Micros> Machine::leave_irq()
{
    const Level level = levels_.back();
    levels_.pop_back();
    // CPSR first, so that SP and LR land in the interrupted mode's bank.
    set_reg(UC_ARM_REG_CPSR, level.saved[16]);
    for (std::size_t i = 0; i < 16; ++i)
        set_reg(REGISTER_IDS[i], level.saved[i]);
    board_.vic.end_irq();
    board_.update_interrupt_lines();
    return level.waiting;
}

void Machine::request_stop(std::string reason)
{
    {
        std::lock_guard lock(stop_mutex_);
        if (stop_requested_)
            return;
        stop_reason_ = std::move(reason);
        stop_requested_ = true;
    }
    stop_changed_.notify_all();
}

bool Machine::sleep_until(std::chrono::steady_clock::time_point t) const
{
    std::unique_lock lock(stop_mutex_);
    return !stop_changed_.wait_until(lock, t, [this] { return stop_requested_.load(); });
}

namespace {

std::chrono::nanoseconds cpu_time(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

std::string seconds_text(std::chrono::microseconds d)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", double(d.count()) / 1e6);
    return buf;
}

}  // namespace

void Machine::watch(std::stop_token run_ended, clockid_t cpu_clock)
{
    Watchdog dog(watchdog_);
    const auto stop_wanted = [this] { return stop_requested_.load(); };
    std::unique_lock lock(stop_mutex_);
    while (!run_ended.stop_requested()) {
        if (stop_requested_ || watchdog_fired_) {
            // Unicorn forgets a stop that comes while no uc_emu_start runs,
            // and the run's thread may be about to start one: repeat it
            // until the run has ended.
            uc_emu_stop(uc_);
            stop_changed_.wait_for(lock, run_ended, STOP_REPEAT, [] { return false; });
            continue;
        }
        const auto interval = dog.interval();
        if (interval == Watchdog::Duration::zero()) {
            stop_changed_.wait(lock, run_ended, stop_wanted);
            continue;
        }
        if (stop_changed_.wait_for(lock, run_ended, interval, stop_wanted))
            continue;
        if (dog.sample(activity_.read(), cpu_time(cpu_clock)))
            watchdog_fired_ = true;
    }
}

RunResult Machine::run()
{
    clockid_t cpu_clock{};
    if (pthread_getcpuclockid(pthread_self(), &cpu_clock) != 0)
        throw std::runtime_error("cannot read the CPU time of the run's thread");
    activity_.enter_guest(seq_);
    Stop s;
    {
        // Joined before the run returns, so that no stop of its lands later.
        std::jthread watchdog([this, cpu_clock](std::stop_token ended) { watch(ended, cpu_clock); });
        s = execute();
    }
    board_.sound.catch_up(board_.clock.now());
    switch (s) {
    case Stop::Reset: return {Outcome::Reset, "program called Reset", {}, {}};
    case Stop::TimeLimit: return {Outcome::TimeLimit, "time limit reached", {}, {}};
    case Stop::Returned: return {Outcome::MainReturned, "Main returned", {}, {}};
    case Stop::Watchdog:
        return {Outcome::Watchdog,
                "no service call for " + seconds_text(watchdog_) +
                    (stop_in_interrupt_ ? " while taking interrupts" : "") + ", PC " + hex(stop_pc_),
                stop_pc_, {}};
    case Stop::Stopped: {
        std::lock_guard lock(stop_mutex_);
        return {Outcome::Stopped, stop_reason_, {}, {}};
    }
    case Stop::Fault: break;
    }
    if (!fault_)
        return {Outcome::GuestFault, "guest fault", {}, {}};
    return {Outcome::GuestFault, *fault_, fault_pc_, fault_registers_};
}

}  // namespace boardsim
