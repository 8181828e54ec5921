#include "backtrace.h"

#include <elfutils/libdwfl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <unordered_map>
#include <utility>

#include "memory_map.h"

namespace boardsim {

namespace {

constexpr std::size_t SP = std::size_t(Reg::SP);
constexpr std::size_t LR = std::size_t(Reg::LR);
constexpr std::size_t PC = std::size_t(Reg::PC);

std::uint32_t le32(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

std::string hex(std::uint32_t value)
{
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// The program's code as far as it is known: the functions of the debug
// file, or without one any byte the image loaded.
class Code {
public:
    Code(const ReadMemory& read, const ProgramImage& image, const SourceMap& map)
        : read_(read), image_(image), map_(map)
    {
    }

    std::optional<std::uint32_t> word(std::uint32_t address) const
    {
        std::array<std::uint8_t, 4> bytes;
        if (!read_(address, bytes))
            return std::nullopt;
        return le32(bytes.data());
    }

    // Whether a return address points here: just after a BL (or a BLX),
    // or after the pair that ARMv4T calls through a register with, mov lr,
    // pc and then bx, mov pc or ldr pc; in known code. The instruction is
    // looked at first, the map only then: a scan may meet millions of
    // words.
    bool return_address(std::uint32_t address) const
    {
        if (address % 4 != 0 || !loaded(address - 4))
            return false;
        const auto call = word(address - 4);
        if (!call)
            return false;
        const bool bl = *call >> 28 != 0xF && (*call & 0x0F000000) == 0x0B000000;
        const bool blx = (*call & 0x0FFFFFF0) == 0x012FFF30;
        if (bl || blx)
            return known(address - 4);
        const bool bx = (*call & 0x0FFFFFF0) == 0x012FFF10;
        const bool mov_pc = (*call & 0x0FFFFFF0) == 0x01A0F000;
        const bool ldr_pc = (*call & 0x0C50F000) == 0x0410F000;
        if (!(bx || mov_pc || ldr_pc) || !loaded(address - 8))
            return false;
        const auto before = word(address - 8);
        return before && (*before & 0x0FFFFFFF) == 0x01A0E00F && known(address - 8) && known(address - 4);
    }

private:
    // A word the image loaded lies at `address`.
    bool loaded(std::uint32_t address) const
    {
        return std::any_of(image_.chunks.begin(), image_.chunks.end(), [address](const auto& chunk) {
            return address >= chunk.addr && address - chunk.addr + 4 <= chunk.bytes.size();
        });
    }
    // Code of a known function lies at a loaded `address`; each address is
    // asked of the map once, so a stack that repeats a word costs nothing
    // more.
    bool known(std::uint32_t address) const
    {
        if (map_.empty())
            return true;
        const auto [at, added] = known_.try_emplace(address, false);
        if (added)
            at->second = map_.function_entry(address).has_value();
        return at->second;
    }

    const ReadMemory& read_;
    const ProgramImage& image_;
    const SourceMap& map_;
    mutable std::unordered_map<std::uint32_t, bool> known_;
};

// The top of the stack that `sp` lies in: the interrupt handlers' (above
// the guard page, which only an overflowing handler reaches) or the
// program's. Nothing for an sp in neither.
std::optional<std::uint32_t> stack_top(std::uint32_t sp)
{
    if (sp > STACK_TOP && sp <= IRQ_STACK_TOP)
        return IRQ_STACK_TOP;
    if (sp >= RAM_BASE && sp <= STACK_TOP)
        return STACK_TOP;
    return std::nullopt;
}

// libdwfl's unwinder over guest memory: its callbacks, and the frames it
// gave that pass the checks.
struct Walk {
    const Registers& registers;
    const ReadMemory& read;
    const Code& code;
    std::size_t max_frames;

    struct Unwound {
        std::uint32_t pc, sp;
    };
    std::vector<Unwound> frames;
    std::optional<Backtrace::End> end;
    std::optional<std::uint32_t> rejected;
};

pid_t next_thread(Dwfl*, void* walk, void** thread)
{
    if (*thread)
        return 0;
    *thread = walk;
    return 1;
}

bool read_word(Dwfl*, Dwarf_Addr address, Dwarf_Word* result, void* arg)
{
    const Walk& walk = *static_cast<const Walk*>(arg);
    // Call frame information only ever points at stacks, which are in RAM.
    if (address < RAM_BASE || address > RAM_BASE + RAM_SIZE - 4)
        return false;
    std::array<std::uint8_t, 4> bytes;
    if (!walk.read(std::uint32_t(address), bytes))
        return false;
    *result = le32(bytes.data());
    return true;
}

bool initial_registers(Dwfl_Thread* thread, void* arg)
{
    const Walk& walk = *static_cast<const Walk*>(arg);
    // DWARF numbers ARM's r0-r15 0-15, as Registers has them.
    std::array<Dwarf_Word, 16> r;
    std::copy(walk.registers.begin(), walk.registers.begin() + 16, r.begin());
    return dwfl_thread_state_registers(thread, 0, unsigned(r.size()), r.data());
}

const Dwfl_Thread_Callbacks GUEST = {
    .next_thread = next_thread,
    .get_thread = nullptr,
    .memory_read = read_word,
    .set_initial_registers = initial_registers,
    .detach = nullptr,
    .thread_detach = nullptr,
};

int take_frame(Dwfl_Frame* state, void* arg)
{
    Walk& walk = *static_cast<Walk*>(arg);
    Dwarf_Addr pc = 0;
    Dwarf_Word sp = 0;
    if (!dwfl_frame_pc(state, &pc, nullptr) || dwfl_frame_reg(state, SP, &sp) != 0 || pc > UINT32_MAX ||
        sp > UINT32_MAX)
        return DWARF_CB_ABORT;
    const Walk::Unwound frame{std::uint32_t(pc), std::uint32_t(sp)};
    if (!walk.frames.empty()) {
        if (frame.pc == MAIN_RETURN || frame.pc == IRQ_RETURN) {
            walk.end = frame.pc == MAIN_RETURN ? Backtrace::End::Main : Backtrace::End::Interrupt;
            return DWARF_CB_ABORT;
        }
        // Call frame information can be wrong (a naked function's pushes
        // are unknown to it) or read a stack that was overwritten.
        if (!walk.code.return_address(frame.pc)) {
            walk.rejected = frame.pc;
            return DWARF_CB_ABORT;
        }
        if (frame.sp < walk.frames.back().sp)  // a caller's frame lies above its callee's
            return DWARF_CB_ABORT;
    }
    walk.frames.push_back(frame);
    if (walk.frames.size() >= walk.max_frames) {
        walk.end = Backtrace::End::FrameLimit;
        return DWARF_CB_ABORT;
    }
    return DWARF_CB_OK;
}

void unwind(const std::string& debug_file, Walk& walk)
{
    const DwflHandle dwfl = open_linked_elf(debug_file);
    if (!dwfl || !dwfl_attach_state(dwfl.get(), nullptr, 1, &GUEST, &walk))
        return;
    // Ends with an error where the information ends, as where none is.
    dwfl_getthread_frames(dwfl.get(), 1, take_frame, &walk);
}

// Words between `from` and the top of its stack that are return addresses.
void scan(std::uint32_t from, std::optional<std::uint32_t> skip_first, const ReadMemory& read, const Code& code,
          std::size_t max_frames, Backtrace& out)
{
    const auto top = stack_top(from);
    if (!top) {
        out.end = Backtrace::End::NoStack;
        return;
    }
    std::vector<std::uint8_t> block(4096);
    for (std::uint32_t at = from & ~3u; at < *top;) {
        const std::uint32_t n = std::min<std::uint32_t>(std::uint32_t(block.size()), *top - at);
        if (!read(at, std::span(block.data(), n))) {
            out.end = Backtrace::End::NoStack;
            return;
        }
        for (std::uint32_t i = 0; i + 4 <= n; i += 4) {
            const std::uint32_t word = le32(&block[i]);
            if (word == MAIN_RETURN || word == IRQ_RETURN) {
                out.end = word == MAIN_RETURN ? Backtrace::End::Main : Backtrace::End::Interrupt;
                return;
            }
            if (!code.return_address(word))
                continue;
            // lr's own copy, saved by the function it returns from.
            if (std::exchange(skip_first, std::nullopt) == word)
                continue;
            out.frames.push_back({word, true});
            if (out.frames.size() >= max_frames) {
                out.end = Backtrace::End::FrameLimit;
                return;
            }
        }
        at += n;
    }
    out.end = Backtrace::End::StackTop;
}

}  // namespace

Backtrace backtrace(const Registers& registers, const ReadMemory& read, const ProgramImage& image,
                    const SourceMap& map, std::size_t max_frames)
{
    const Code code(read, image, map);
    Backtrace out;
    out.frames.push_back({registers[PC], false});
    if (out.frames.size() >= max_frames) {
        out.end = Backtrace::End::FrameLimit;
        return out;
    }
    std::uint32_t scan_from = registers[SP];
    bool unwound = false;
    if (!map.empty()) {
        Walk walk{registers, read, code, max_frames, {}, std::nullopt, std::nullopt};
        unwind(map.debug_file(), walk);
        for (std::size_t i = 1; i < walk.frames.size(); ++i)
            out.frames.push_back({walk.frames[i].pc, false});
        if (walk.end) {
            out.end = *walk.end;
            return out;
        }
        out.rejected = walk.rejected;
        if (walk.frames.size() > 1) {
            unwound = true;
            scan_from = walk.frames.back().sp;
        }
    }

    // Not even the faulting function unwound: lr is its return address if
    // it was called and called nothing itself (a leaf, or a call through a
    // bad pointer). One that points back into the same function is left
    // over from a call that function made.
    std::optional<std::uint32_t> from_lr;
    if (!unwound) {
        const std::uint32_t lr = registers[LR];
        if (lr == MAIN_RETURN || lr == IRQ_RETURN) {
            out.end = lr == MAIN_RETURN ? Backtrace::End::Main : Backtrace::End::Interrupt;
            return out;
        }
        const auto entry = map.function_entry(registers[PC]);
        if (code.return_address(lr) && !(entry && entry == map.function_entry(lr - 4))) {
            out.frames.push_back({lr, true});
            from_lr = lr;
            if (out.frames.size() >= max_frames) {
                out.end = Backtrace::End::FrameLimit;
                return out;
            }
        }
    }
    scan(scan_from, from_lr, read, code, max_frames, out);
    // Code written in assembly may keep its return address nowhere; Main's
    // is known all the same.
    if (out.end == Backtrace::End::StackTop) {
        const std::uint32_t last = out.frames.size() == 1 ? registers[PC] : out.frames.back().pc - 4;
        const auto calls = map.inlined_calls(last);
        if (!calls.empty() && calls.back().function == "Main")
            out.end = Backtrace::End::Main;
    }
    return out;
}

std::string describe(const Backtrace& backtrace, const SourceMap& map, const std::string& title)
{
    std::string out = "  " + title + ":\n";
    std::size_t number = 0;
    auto line = [&](std::uint32_t pc, const SourcePlace& place, bool inlined, bool scanned) {
        out += "    #" + std::to_string(number++) + " " + hex(pc);
        if (!place.function.empty() || !place.file.empty())
            out += " in " + (place.function.empty() ? std::string("?") : place.function);
        if (!place.file.empty())
            out += " (" + place.file + ":" + std::to_string(place.line) + ")";
        out += inlined ? " [inlined]" : "";
        out += scanned ? " [stack scan]" : "";
        out += "\n";
    };
    auto rejected = [&, said = false]() mutable {
        if (backtrace.rejected && !std::exchange(said, true))
            out += "    (the call frame information says the next return address is " + hex(*backtrace.rejected) +
                   ", which follows no call)\n";
    };
    for (std::size_t i = 0; i < backtrace.frames.size(); ++i) {
        const auto& frame = backtrace.frames[i];
        if (frame.scanned)
            rejected();
        // A caller is named by its call, which a call at a function's end
        // (to one that never returns) leaves no other way to find.
        auto calls = map.inlined_calls(i == 0 ? frame.pc : frame.pc - 4);
        if (calls.empty())
            calls.emplace_back();
        for (std::size_t k = 0; k < calls.size(); ++k)
            line(frame.pc, calls[k], k + 1 < calls.size(), frame.scanned);
    }
    rejected();
    switch (backtrace.end) {
    case Backtrace::End::Main: break;
    case Backtrace::End::Interrupt:
        out += "    #" + std::to_string(number) + " " + hex(IRQ_RETURN) + " (the resident system's interrupt entry)\n";
        break;
    case Backtrace::End::StackTop: out += "    (no more return addresses up to the top of the stack)\n"; break;
    case Backtrace::End::NoStack: out += "    (the stack pointer lies in no stack: nothing to scan)\n"; break;
    case Backtrace::End::FrameLimit:
        out += "    (stopped after " + std::to_string(backtrace.frames.size()) + " frames)\n";
        break;
    }
    return out;
}

}  // namespace boardsim
