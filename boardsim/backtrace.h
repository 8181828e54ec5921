// The calls that led to a guest fault, from the faulting instruction back to
// Main (or to the resident system's interrupt entry, for a fault inside an
// interrupt handler).
//
// The images are built without frame pointers, so the frames are unwound
// with the DWARF call frame information of the linked image (libdwfl's
// unwinder over guest memory), as far as it reaches. Each return address it
// gives must be one: just after a call (BL, or the mov lr, pc that ARMv4T
// calls through a register with) in a known function. Where the call frame
// information is missing (no debug file, code written in assembly) or gives
// something that is no return address, a scan of the stack takes over: the
// words from the last frame's sp up to the top of its stack that are return
// addresses, lr first when not even the faulting function could be unwound.
// A scanned frame is a real call site, but it may be stale (left on the
// stack by a call that has returned); frames found so are marked as such.
//
// For a fault in an interrupt handler the backtrace ends at the interrupt
// entry; the interrupted program's frames are a backtrace of their own, from
// the registers the entry kept (Machine::interrupted()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cpu.h"
#include "image.h"
#include "source_map.h"

namespace boardsim {

// Reads guest memory without side effects: false where there is nothing.
using ReadMemory = std::function<bool(std::uint32_t address, std::span<std::uint8_t> out)>;

struct Backtrace {
    struct Frame {
        std::uint32_t pc;  // #0: the faulting instruction; then the return addresses
        bool scanned;      // found by the scan, not unwound
    };
    // Why there are no more frames.
    enum class End {
        Main,         // the next return address is Main's, into the resident page
        Interrupt,    // the next is the interrupt entry's, into the resident page
        StackTop,     // the scan reached the top of the stack
        NoStack,      // the sp to scan from lies in no stack
        FrameLimit,   // max_frames were found
    };
    std::vector<Frame> frames;
    End end = End::StackTop;
    // What the call frame information gave after the last unwound frame
    // that was no return address, if it did.
    std::optional<std::uint32_t> rejected;
};

inline constexpr std::size_t MAX_BACKTRACE_FRAMES = 64;

// The backtrace of a fault with the CPU's `registers`, over the memory that
// `read` shows. Code is known from `map` when it knows the program, else
// as the bytes of `image`.
Backtrace backtrace(const Registers& registers, const ReadMemory& read, const ProgramImage& image,
                    const SourceMap& map, std::size_t max_frames = MAX_BACKTRACE_FRAMES);

// The backtrace as a fault message shows it: "  TITLE:", then a line a
// frame, "    #N 0xADDRESS in FUNCTION (FILE:LINE)", as much of the name
// as `map` knows. A call the compiler inlined is a frame of its own at the
// same address, marked [inlined]; frames the scan found are marked [stack
// scan]. Caller frames are named by their call instruction.
std::string describe(const Backtrace& backtrace, const SourceMap& map, const std::string& title = "backtrace");

}  // namespace boardsim
