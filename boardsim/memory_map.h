// The board's memory map: the only place where base addresses appear.
// Anything outside these regions is a guest fault.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace boardsim {

enum class RegionKind { Ram, FrameBuffer, Gpio, Vic0, Resident };

struct Region {
    std::string_view name;
    std::uint32_t base;
    std::uint32_t size;
    RegionKind kind;
};

inline constexpr std::uint32_t RAM_BASE = 0x20000000;
inline constexpr std::uint32_t RAM_SIZE = 64u << 20;
inline constexpr std::uint32_t LCD_BASE = 0x3F600000;
inline constexpr std::uint32_t LCD_SIZE = 0x40000;  // 480 x 272 x 2 bytes, rounded up to pages
inline constexpr std::uint32_t GPIO_BASE = 0xE0200000;
inline constexpr std::uint32_t VIC0_BASE = 0xF2000000;
inline constexpr std::uint32_t RESIDENT_BASE = 0xFFFF0000;  // the resident system's own code page

inline constexpr std::array<Region, 5> memory_map{{
    {"RAM", RAM_BASE, RAM_SIZE, RegionKind::Ram},
    {"LCD frame buffer", LCD_BASE, LCD_SIZE, RegionKind::FrameBuffer},
    {"GPIO", GPIO_BASE, 0x1000, RegionKind::Gpio},
    {"VIC0", VIC0_BASE, 0x1000, RegionKind::Vic0},
    {"resident system", RESIDENT_BASE, 0x1000, RegionKind::Resident},
}};

// The top 64 KiB of RAM belong to the interrupt entry: its stack above a
// guard page that the CPU cannot reach, so that a handler that runs out of
// stack (nesting interrupts, say) faults at the push that overflows it
// instead of overwriting the program's stack below. The program's stack
// grows down from below the guard. The services still see the guard as
// RAM: it is a hole in the CPU's view only.
inline constexpr std::uint32_t IRQ_STACK_TOP = RAM_BASE + RAM_SIZE;
inline constexpr std::uint32_t STACK_TOP = RAM_BASE + RAM_SIZE - 0x10000;
inline constexpr std::uint32_t IRQ_STACK_GUARD = STACK_TOP;
inline constexpr std::uint32_t IRQ_STACK_GUARD_SIZE = 0x1000;

// Return addresses inside the resident page: where Main returns to, and where
// an interrupt handler returns to. Reaching either stops the CPU there.
inline constexpr std::uint32_t MAIN_RETURN = RESIDENT_BASE + 0x100;
inline constexpr std::uint32_t IRQ_RETURN = RESIDENT_BASE + 0x200;
// The resident system's jump into the image (ldr pc, =RAM_BASE), written
// only for a run under a debugger, which is held there before the program's
// first instruction, so that a breakpoint on that one is reached as any other.
inline constexpr std::uint32_t PROGRAM_START = RESIDENT_BASE + 0x300;

}  // namespace boardsim
