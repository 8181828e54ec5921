// Guest stores at the speed of translated code, on Unicorn 2.0.1.
//
// Why this exists: Unicorn 2.0.1 keeps no dirty-memory state, so it treats
// every RAM page as one that may hold translated code. Every guest store to
// RAM then leaves the translated code for the library's slow path, which
// locks the page, looks for translations to drop and unlocks: 40-65 ns a
// store against about 1 ns for a load, half of the run of a program that
// draws. The translated code reaches that path through four exported
// helpers (helper_ret_stb_mmu_arm and helper_le_st{w,l,q}_mmu_arm). This
// executable defines them too, and the dynamic linker binds the library's
// references to the executable's definitions: a store into the window
// below goes straight into host memory, and every other store goes on to
// the library's own helper.
//
// Why it stays right. The slow path is what drops translations of code
// that a store overwrites, so the window holds only memory with no
// translated code in it:
//   - RAM from the second page past the image's end (a translated block
//     ends at a page boundary, so no block of the image reaches it), and
//     the frame buffer, which the CPU cannot execute;
//   - a block hook over RAM from the first page past the image watches for
//     blocks that start there, and takes the pages such a block covers out
//     of the window before it runs: from then on stores there take the
//     slow path, which keeps the page's translations right;
//   - not while the MMU is on (guest addresses are then not RAM offsets),
//     not for unaligned stores, not for the interrupt stack's guard page,
//     and not while memory write hooks are in use (the fast path would not
//     call them): a Machine that adds one turns the fast path off.
// Host writes into guest memory (File_Read) drop translations as before.
//
// The fast path is used only when the library is the one it was written
// for (uc_version 2.0.1) and a probe at start-up shows that the library's
// stores really reach this executable's helpers; otherwise every store
// takes the plain path, and unavailable() says why.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "memory_map.h"

struct uc_struct;

namespace boardsim {

class FastStores {
public:
    // Adds the block hook to `uc` and probes it. `ram` and `lcd` are the
    // host memory that the CPU maps at RAM_BASE and LCD_BASE (RAM_SIZE
    // bytes of RAM, or none).
    FastStores(uc_struct* uc, std::span<std::uint8_t> ram, std::span<std::uint8_t> lcd);
    ~FastStores();
    FastStores(const FastStores&) = delete;
    FastStores& operator=(const FastStores&) = delete;

    // Why stores take the plain path on this process, or nothing.
    const std::optional<std::string>& unavailable() const { return unavailable_; }
    // The window for a program whose image ends (last byte, zero-initialised
    // data included) before `image_end`, all of it open again.
    void open_window(std::uint32_t image_end);
    // Off: every store takes the plain path (for comparing).
    void set_enabled(bool on) { enabled_ = on; }
    // Held off while memory hooks are in use (watchpoints), whatever
    // set_enabled says.
    void set_held_off(bool held) { held_off_ = held; }
    bool enabled() const { return enabled_ && !held_off_ && !unavailable_; }
    // Stores that took the fast path since open_window().
    std::uint64_t taken() const { return taken_; }

    // What the interposed helpers go by, one per thread: the helpers are
    // given only the library's state of the CPU, not ours.
    struct Window {
        std::uint8_t* ram = nullptr;
        const std::uint8_t* open = nullptr;  // per RAM page: stores to it may take the fast path
        std::uint8_t* lcd = nullptr;
        std::uint32_t lcd_size = 0;
        bool active = false;  // enabled, and the MMU off
        std::uint64_t taken = 0;
        std::uint64_t handed_on = 0;  // stores given to the library
        FastStores* owner = nullptr;
    };

    // While one lives on a thread, stores made by the CPU on that thread
    // go through this object's window: one around each uc_emu_start.
    class Running {
    public:
        explicit Running(FastStores& stores);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        Window outer_;
    };

    // For the hooks.
    void block_starts(std::uint64_t address, std::uint32_t size);
    bool active_now() const;

private:
    static constexpr unsigned PAGE_BITS = 12;
    static constexpr std::uint32_t PAGE = 1u << PAGE_BITS;
    std::optional<std::string> probe();

    uc_struct* uc_;
    std::span<std::uint8_t> ram_;
    std::span<std::uint8_t> lcd_;
    std::vector<std::uint8_t> open_;
    std::size_t hook_ = 0;
    std::optional<std::string> unavailable_;
    bool enabled_ = true;
    bool held_off_ = false;
    std::uint64_t taken_ = 0;
    std::uint64_t handed_on_ = 0;
};

}  // namespace boardsim
