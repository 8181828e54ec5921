#include "fast_stores.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>

#include "cp15.h"

namespace boardsim {

namespace {

// The slow-path helpers' signature on Unicorn 2.0.1 for ARM: the CPU's
// state, the guest address, the value, the access's memory-op index and the
// return address into translated code. A byte or halfword value comes in a
// register whose upper bits the translated code leaves as they were, so it
// is taken here as 32 bits and narrowed at the store.
using Store32 = void (*)(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t);
using Store64 = void (*)(void*, std::uint32_t, std::uint64_t, std::uint32_t, std::uintptr_t);
// tlb_flush(CPUState*): how the CPU forgets its address translations, which
// it does whenever the program writes an MMU register.
using Flush = void (*)(void*);

struct Library {
    Store32 stb, stw, stl;
    Store64 stq;
    Flush tlb_flush;
};

template <typename F>
F next(const char* name)
{
    void* f = dlsym(RTLD_NEXT, name);
    if (!f)
        throw std::runtime_error(std::string("Unicorn has no ") + name);
    return reinterpret_cast<F>(f);
}

// The library's own definitions, which this executable's replace.
const Library& library()
{
    static const Library lib{next<Store32>("helper_ret_stb_mmu_arm"), next<Store32>("helper_le_stw_mmu_arm"),
                             next<Store32>("helper_le_stl_mmu_arm"), next<Store64>("helper_le_stq_mmu_arm"),
                             next<Flush>("tlb_flush_arm")};
    return lib;
}

// The stores whose window the CPU on this thread uses: set while a
// FastStores::Running lives. The helpers below have only the CPU's state
// to go by, and that is the library's, not ours.
thread_local FastStores* running = nullptr;

constexpr unsigned EXPECTED_MAJOR = 2, EXPECTED_MINOR = 0;
constexpr unsigned EXPECTED_PATCH = 1;

void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user)
{
    static_cast<FastStores*>(user)->block_starts(address, size);
}

}  // namespace

FastStores::FastStores(uc_struct* uc, std::span<std::uint8_t> ram, std::span<std::uint8_t> lcd)
    : uc_(uc), ram_(ram), lcd_(lcd), open_(ram.size() >> PAGE_BITS, 0)
{
    unavailable_ = probe();
}

FastStores::~FastStores()
{
    if (hook_)
        uc_hook_del(uc_, hook_);
}

// A store made by the CPU itself, through the same translated code as the
// program's, must reach the helpers here: it would not if the library had
// been linked to bind its own definitions, or if the names had changed.
std::optional<std::string> FastStores::probe()
{
    unsigned major = 0, minor = 0;
    const unsigned version = uc_version(&major, &minor);
    const unsigned patch = version >> 8 & 0xFF;
    if (major != EXPECTED_MAJOR || minor != EXPECTED_MINOR || patch != EXPECTED_PATCH)
        return "Unicorn is " + std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) +
               ", the fast path is for 2.0.1";

    // A page where nothing of the board's lives, there only for the probe.
    constexpr std::uint32_t at = 0;
    constexpr std::uint32_t code[2] = {0xE5801000, 0xEAFFFFFE};  // str r1, [r0]; b .
    const int ids[3] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_PC};
    std::uint32_t saved[3] = {};
    for (int i = 0; i < 3; ++i)
        uc_reg_read(uc_, ids[i], &saved[i]);
    if (uc_mem_map(uc_, at, PAGE, UC_PROT_ALL) != UC_ERR_OK)
        return "the probe's page cannot be mapped";
    std::uint32_t target = at + PAGE / 2, value = 0x5A5AA5A5, seen = 0;
    uc_mem_write(uc_, at, code, sizeof code);
    uc_reg_write(uc_, UC_ARM_REG_R0, &target);
    uc_reg_write(uc_, UC_ARM_REG_R1, &value);
    reached_ = 0;
    uc_err err;
    {
        Running probe(*this);
        err = uc_emu_start(uc_, at, at + 4, 0, 0);
    }
    uc_mem_read(uc_, target, &seen, 4);
    uc_ctl_remove_cache(uc_, at, at + PAGE);
    uc_mem_unmap(uc_, at, PAGE);
    for (int i = 0; i < 3; ++i)
        uc_reg_write(uc_, ids[i], &saved[i]);
    if (err != UC_ERR_OK || seen != value)
        return std::string("the probe did not run: ") + uc_strerror(err);
    if (reached_ == 0)
        return "Unicorn's stores do not reach boardsim's helpers";
    reached_ = 0;
    return std::nullopt;
}

void FastStores::open_window(std::uint32_t image_end)
{
    std::fill(open_.begin(), open_.end(), 0);
    taken_ = 0;
    if (hook_) {
        uc_hook_del(uc_, hook_);
        hook_ = 0;
    }
    if (unavailable_)
        return;
    const std::uint32_t size = std::uint32_t(ram_.size());
    const std::uint64_t watched = (std::uint64_t(image_end - RAM_BASE) + PAGE - 1) / PAGE * PAGE;
    if (watched >= size)
        return;
    uc_hook hook = 0;
    if (uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this,
                    RAM_BASE + watched, RAM_BASE + std::uint64_t(size) - 1) != UC_ERR_OK)
        return;
    hook_ = hook;
    for (std::uint64_t at = watched + PAGE; at < size; at += PAGE)
        open_[at >> PAGE_BITS] = 1;
    // The CPU cannot reach the interrupt stack's guard page: a store there
    // must fault.
    for (std::uint32_t at = IRQ_STACK_GUARD - RAM_BASE; at < IRQ_STACK_GUARD - RAM_BASE + IRQ_STACK_GUARD_SIZE;
         at += PAGE)
        open_[at >> PAGE_BITS] = 0;
}

bool FastStores::in_window(std::uint32_t addr) const
{
    if (!enabled())
        return false;
    if (const std::uint32_t at = addr - RAM_BASE; at < ram_.size())
        return open_[at >> PAGE_BITS];
    return addr - LCD_BASE < lcd_.size();
}

void FastStores::block_starts(std::uint64_t address, std::uint32_t size)
{
    // A Thumb instruction may run two bytes past the block's last one.
    const std::uint64_t first = address - RAM_BASE, last = first + size + 2;
    for (std::uint64_t page = first >> PAGE_BITS; page <= (last >> PAGE_BITS) && page < open_.size(); ++page)
        open_[page] = 0;
}

void FastStores::mapping_changed()
{
    active_ = enabled() && !mmu_on(uc_);
}

FastStores::Running::Running(FastStores& stores) : outer_(running)
{
    running = &stores;
    stores.mapping_changed();
}

FastStores::Running::~Running()
{
    if (running)
        running->active_ = false;
    running = outer_;
}

}  // namespace boardsim

// The interposed helpers. They are found by name, so they keep the
// library's names and C linkage.
extern "C" {

void helper_ret_stb_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                            std::uintptr_t ra)
{
    if (auto* s = boardsim::running)
        if (auto* p = s->target(addr, 1)) {
            *p = std::uint8_t(val);
            return;
        }
    boardsim::library().stb(env, addr, val, oi, ra);
}

void helper_le_stw_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                           std::uintptr_t ra)
{
    if (auto* s = boardsim::running)
        if (auto* p = s->target(addr, 2)) {
            const auto v = std::uint16_t(val);
            std::memcpy(p, &v, 2);
            return;
        }
    boardsim::library().stw(env, addr, val, oi, ra);
}

void helper_le_stl_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                           std::uintptr_t ra)
{
    if (auto* s = boardsim::running)
        if (auto* p = s->target(addr, 4)) {
            std::memcpy(p, &val, 4);
            return;
        }
    boardsim::library().stl(env, addr, val, oi, ra);
}

void helper_le_stq_mmu_arm(void* env, std::uint32_t addr, std::uint64_t val, std::uint32_t oi,
                           std::uintptr_t ra)
{
    if (auto* s = boardsim::running)
        if (auto* p = s->target(addr, 8)) {
            std::memcpy(p, &val, 8);
            return;
        }
    boardsim::library().stq(env, addr, val, oi, ra);
}

void tlb_flush_arm(void* cpu)
{
    boardsim::library().tlb_flush(cpu);
    if (auto* s = boardsim::running)
        s->mapping_changed();
}
}
