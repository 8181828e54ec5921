#include "fast_stores.h"

#include <dlfcn.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <stdexcept>
#include <string>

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
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// The library's own definitions, which this executable's replace. Looked up
// once at start-up, before anything can run, so that a store handed on is
// a plain jump (a look-up on first use would cost every store a check).
const Library library{next<Store32>("helper_ret_stb_mmu_arm"), next<Store32>("helper_le_stw_mmu_arm"),
                      next<Store32>("helper_le_stl_mmu_arm"), next<Store64>("helper_le_stq_mmu_arm"),
                      next<Flush>("tlb_flush_arm")};

// The window of the CPU that runs on this thread: set while a
// FastStores::Running lives. Its fields live in the thread's own block, so
// a store looks them up without following a pointer.
thread_local FastStores::Window window;

// Where a store of `size` bytes to `addr` goes in host memory, or nothing
// when it takes the library's path.
template <std::uint32_t size>
inline std::uint8_t* target(std::uint32_t addr)
{
    FastStores::Window& w = window;
    if (w.active && !(addr & (size - 1))) {
        if (const std::uint32_t at = addr - RAM_BASE; at < RAM_SIZE) {
            if (w.open[at >> 12]) {
                ++w.taken;
                return w.ram + at;
            }
        } else if (const std::uint32_t lcd_at = addr - LCD_BASE; lcd_at < w.lcd_size) {
            ++w.taken;
            return w.lcd + lcd_at;
        }
    }
    ++w.handed_on;
    return nullptr;
}

constexpr unsigned EXPECTED_MAJOR = 2, EXPECTED_MINOR = 0;
constexpr unsigned EXPECTED_PATCH = 1;

void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user)
{
    static_cast<FastStores*>(user)->block_starts(address, size);
}

}  // namespace

FastStores::FastStores(uc_struct* uc, std::span<std::uint8_t> ram, std::span<std::uint8_t> lcd)
    : uc_(uc), ram_(ram), lcd_(lcd), open_(RAM_SIZE >> PAGE_BITS, 0)
{
    if (ram.size() != RAM_SIZE)
        throw std::invalid_argument("fast stores need the whole RAM");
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

    if (!library.stb || !library.stw || !library.stl || !library.stq || !library.tlb_flush)
        return "Unicorn lacks the store helpers it was built with";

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
    handed_on_ = 0;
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
    if (handed_on_ == 0)
        return "Unicorn's stores do not reach boardsim's helpers";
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

void FastStores::block_starts(std::uint64_t address, std::uint32_t size)
{
    // A Thumb instruction may run two bytes past the block's last one.
    const std::uint64_t first = address - RAM_BASE, last = first + size + 2;
    for (std::uint64_t page = first >> PAGE_BITS; page <= (last >> PAGE_BITS) && page < open_.size(); ++page)
        open_[page] = 0;
}

bool FastStores::active_now() const
{
    return enabled() && !mmu_on(uc_);
}

FastStores::Running::Running(FastStores& stores) : outer_(window)
{
    window = {stores.ram_.data(), stores.open_.data(), stores.lcd_.data(), std::uint32_t(stores.lcd_.size()),
              stores.active_now(), 0, 0, &stores};
}

FastStores::Running::~Running()
{
    window.owner->taken_ += window.taken;
    window.owner->handed_on_ += window.handed_on;
    window = outer_;
}

}  // namespace boardsim

// The interposed helpers. They are found by name, so they keep the
// library's names and C linkage.
extern "C" {

void helper_ret_stb_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                            std::uintptr_t ra)
{
    if (auto* p = boardsim::target<1>(addr)) {
        *p = std::uint8_t(val);
        return;
    }
    boardsim::library.stb(env, addr, val, oi, ra);
}

void helper_le_stw_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                           std::uintptr_t ra)
{
    if (auto* p = boardsim::target<2>(addr)) {
        const auto v = std::uint16_t(val);
        std::memcpy(p, &v, 2);
        return;
    }
    boardsim::library.stw(env, addr, val, oi, ra);
}

void helper_le_stl_mmu_arm(void* env, std::uint32_t addr, std::uint32_t val, std::uint32_t oi,
                           std::uintptr_t ra)
{
    if (auto* p = boardsim::target<4>(addr)) {
        std::memcpy(p, &val, 4);
        return;
    }
    boardsim::library.stl(env, addr, val, oi, ra);
}

void helper_le_stq_mmu_arm(void* env, std::uint32_t addr, std::uint64_t val, std::uint32_t oi,
                           std::uintptr_t ra)
{
    if (auto* p = boardsim::target<8>(addr)) {
        std::memcpy(p, &val, 8);
        return;
    }
    boardsim::library.stq(env, addr, val, oi, ra);
}

void tlb_flush_arm(void* cpu)
{
    boardsim::library.tlb_flush(cpu);
    // Written MMU registers: the window's addresses may no longer be RAM's.
    if (auto& w = boardsim::window; w.owner)
        w.active = w.owner->active_now();
}
}
