// Backtraces of guest faults: frames unwound with the call frame information
// of the linked image (a leaf, recursion, an inlined call, a fault inside an
// interrupt handler), the stack scan where that information is missing or
// wrong (an assembly routine, a naked function) and where there is no debug
// file at all, the bounds on a stack that never ends, and on the command
// line: the backtrace after the registers, --symbols with a copy of the
// debug file, a wrong one and none.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "backtrace.h"
#include "memory_map.h"
#include "source_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/case_folder.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using boardsim::Backtrace;

namespace {

// The line of a test image's source that holds `mark`, counted from 1.
int line_of(const std::string& image, const std::string& mark)
{
    return harness::line_with(std::string(SOURCE_DIR) + "/tests/images/" + image + "/SRC/main.cpp", mark);
}

// One line of a backtrace as describe() writes it.
struct Line {
    std::uint32_t pc = 0;
    std::string function, file;
    int line = 0;
    bool inlined = false, scanned = false;
};

std::vector<Line> lines_of(const std::string& text)
{
    static const std::regex frame(
        R"(    #(\d+) 0x([0-9a-f]{8})(?: in (\S+)(?: \((.*):(\d+)\))?)?( \[inlined\])?( \[stack scan\])?)");
    std::vector<Line> out;
    std::istringstream in(text);
    for (std::string s; std::getline(in, s);) {
        std::smatch m;
        if (!std::regex_match(s, m, frame))
            continue;
        EXPECT_EQ(std::stoul(m[1]), out.size()) << "frames numbered in order:\n" << text;
        out.push_back({std::uint32_t(std::stoul(m[2], nullptr, 16)), m[3], m[4], m[5].matched ? std::stoi(m[5]) : 0,
                       m[6].matched, m[7].matched});
    }
    return out;
}

// What a frame should say: its function, the line that holds `mark` in the
// image's source, and how it was found.
struct Expected {
    const char* function;
    const char* mark;
    enum { Unwound, Inlined, Scanned } how = Unwound;
};

void expect_frames(const std::string& image, const std::string& text, const std::vector<Expected>& expected)
{
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), expected.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& e = expected[i];
        EXPECT_EQ(lines[i].function, e.function) << "#" << i << "\n" << text;
        EXPECT_TRUE(lines[i].file.ends_with(image + "/SRC/main.cpp")) << "#" << i << "\n" << text;
        EXPECT_EQ(lines[i].line, line_of(image, e.mark)) << "#" << i << " " << e.mark << "\n" << text;
        EXPECT_EQ(lines[i].inlined, e.how == Expected::Inlined) << "#" << i << "\n" << text;
        EXPECT_EQ(lines[i].scanned, e.how == Expected::Scanned) << "#" << i << "\n" << text;
    }
}

// A fault of a test image run on the board, ready to be traced back.
struct Fault {
    boardsim::ProgramImage image;
    std::unique_ptr<harness::Run> run;
    boardsim::SourceMap map;

    boardsim::ReadMemory read() const
    {
        return [m = run->machine.get()](std::uint32_t at, std::span<std::uint8_t> out) {
            return m->read_memory(at, out);
        };
    }
    const boardsim::Registers& registers() const { return *run->result.registers; }
    Backtrace trace(std::size_t max_frames = boardsim::MAX_BACKTRACE_FRAMES) const
    {
        return boardsim::backtrace(registers(), read(), image, map, max_frames);
    }
    std::string text() const { return describe(trace(), map); }
};

Fault fault_of(const std::string& name, bool key_pressed = false)
{
    const auto image = harness::load_program(name);
    Fault f{image, harness::prepare(image), boardsim::SourceMap::for_image(harness::image_path(name), image)};
    if (key_pressed)
        f.run->board->clock.schedule(10'000, "key", [&b = *f.run->board](auto) { b.set_key(0, true); });
    f.run->machine->set_time_limit(1'000'000);
    f.run->result = f.run->machine->run();
    if (f.run->result.outcome != boardsim::Outcome::GuestFault || !f.run->result.registers)
        throw std::runtime_error(name + " did not fault: " + f.run->result.message);
    return f;
}

// ---- Unwound by the call frame information ------------------------------

TEST(Backtrace, AFaultInALeafFunctionGoesBackToMain)
{
    const Fault f = fault_of("bad_read");
    const auto trace = f.trace();
    EXPECT_EQ(trace.end, Backtrace::End::Main);
    ASSERT_EQ(trace.frames.size(), 2u);
    EXPECT_EQ(trace.frames[0].pc, f.registers()[15]) << "#0 is the faulting instruction";
    EXPECT_EQ(trace.frames[1].pc, f.registers()[14]) << "a leaf's caller is in lr";
    const std::string text = f.text();
    EXPECT_TRUE(text.starts_with("  backtrace:\n")) << text;
    expect_frames("bad_read", text, {{"Read_Nowhere", "/* the fault */"}, {"Main", "Read_Nowhere(4)"}});
}

TEST(Backtrace, RecursionAndAnInlinedCallAreFramesOfTheirOwn)
{
    const Fault f = fault_of("call_chain");
    const std::string text = f.text();
    expect_frames("call_chain", text,
                  {{"Fetch", "/* the fault */"},
                   {"Scaled", "/* the inlined call */", Expected::Inlined},
                   {"Descend", "/* the deepest call */"},
                   {"Descend", "/* the recursive call */"},
                   {"Descend", "/* the recursive call */"},
                   {"Main", "/* the first call */"}});
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].pc, lines[2].pc) << "an inlined call has its caller's address";
    EXPECT_EQ(text.find("(stopped"), std::string::npos) << text;
}

TEST(Backtrace, AFaultInAnInterruptHandlerEndsAtTheInterruptEntryAndWhatItInterruptedFollows)
{
    const Fault f = fault_of("isr_fault", true);
    EXPECT_EQ(f.registers()[16] & 0x1F, 0x12u) << "in IRQ mode";
    const auto trace = f.trace();
    EXPECT_EQ(trace.end, Backtrace::End::Interrupt);
    const std::string text = f.text();
    expect_frames("isr_fault", text, {{"Store_Nowhere", "/* the fault */"}, {"Fault_ISR", "/* the call */"}});
    EXPECT_NE(text.find("    #2 0xffff0200 (the resident system's interrupt entry)\n"), std::string::npos) << text;

    // What it interrupted: Main, waiting in its Delay.
    const auto levels = f.run->machine->interrupted();
    ASSERT_EQ(levels.size(), 1u);
    const auto interrupted = boardsim::backtrace(levels[0], f.read(), f.image, f.map);
    EXPECT_EQ(interrupted.end, Backtrace::End::Main);
    const std::string which = boardsim::describe(interrupted, f.map, "which interrupted");
    EXPECT_TRUE(which.starts_with("  which interrupted:\n")) << which;
    EXPECT_NE(which.find(" in Delay ("), std::string::npos) << which;
    EXPECT_NE(which.find(" in Main ("), std::string::npos) << which;
    EXPECT_NE(which.find("isr_fault/SRC/main.cpp:" + std::to_string(line_of("isr_fault", "/* the wait */")) + ")"),
              std::string::npos)
        << which;
}

// ---- The stack scan -----------------------------------------------------

TEST(Backtrace, TheScanTakesOverWhereCallFrameInformationIsMissing)
{
    // Call_Via, in assembly, has none: the scan passes over the function
    // address and the argument it left on the stack to reach Main's call.
    const Fault f = fault_of("asm_call");
    const harness::LinkedImage linked("asm_call");
    const std::string text = f.text();
    const auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[0].function, "Read_Nowhere");
    EXPECT_EQ(lines[0].line, line_of("asm_call", "/* the fault */"));
    // Unwound from the leaf's lr: the instruction after Call_Via's bx.
    const auto& via = linked.symbol("Call_Via");
    EXPECT_EQ(lines[1].function, "Call_Via");
    EXPECT_FALSE(lines[1].scanned);
    EXPECT_GT(lines[1].pc, via.value);
    EXPECT_LT(lines[1].pc, via.value + via.size);
    EXPECT_EQ(linked.word(lines[1].pc - 4) & 0x0FFFFFF0, 0x012FFF10u) << "bx";
    EXPECT_EQ(lines[2].function, "Main");
    EXPECT_EQ(lines[2].line, line_of("asm_call", "/* the call */"));
    EXPECT_TRUE(lines[2].scanned) << text;
    EXPECT_EQ(f.trace().end, Backtrace::End::Main);
}

TEST(Backtrace, AReturnAddressTheCallFrameInformationMakesUpIsRefused)
{
    // The naked function's information says lr holds its return address;
    // lr holds the address it faulted on.
    const Fault f = fault_of("naked_fault");
    const auto trace = f.trace();
    ASSERT_TRUE(trace.rejected);
    EXPECT_EQ(*trace.rejected, 0x10000010u);
    const std::string text = f.text();
    expect_frames("naked_fault", text,
                  {{"Load_Through_Lr", "/* the fault"}, {"Main", "/* the call */", Expected::Scanned}});
    EXPECT_NE(text.find("#0 0x20000048 in Load_Through_Lr"), std::string::npos) << text;
    EXPECT_NE(text.find("    (the call frame information says the next return address is 0x10000010, which "
                        "follows no call)\n    #1 "),
              std::string::npos)
        << text;
}

TEST(Backtrace, WithoutDebugInformationLrAndTheStackGiveAddressesOnly)
{
    // Each image's frames: the same addresses as with its debug file (the
    // scan finds the very return addresses the unwinding does), found by
    // the scan, without names.
    for (const char* name : {"bad_read", "call_chain", "asm_call"}) {
        Fault f = fault_of(name);
        std::vector<std::uint32_t> unwound;
        for (const auto& frame : f.trace().frames)
            unwound.push_back(frame.pc);
        f.map = boardsim::SourceMap();
        const auto trace = f.trace();
        EXPECT_EQ(trace.end, Backtrace::End::Main) << name;
        std::vector<std::uint32_t> scanned;
        for (const auto& frame : trace.frames) {
            scanned.push_back(frame.pc);
            EXPECT_EQ(frame.scanned, &frame != &trace.frames.front()) << name;
        }
        EXPECT_EQ(scanned, unwound) << name;
        const std::string text = describe(trace, f.map);
        EXPECT_EQ(text.find(" in "), std::string::npos) << text;
        EXPECT_EQ(lines_of(text).size(), unwound.size()) << text;
    }
}

// ---- Bounds -------------------------------------------------------------

// A stack for register sets that no program made, over the code of a
// program's run; the rest of memory cannot be read.
struct FakeStack {
    std::vector<std::uint32_t> words;  // from `base` up
    std::uint32_t base;
    boardsim::ReadMemory program;

    boardsim::ReadMemory read() const
    {
        return [this](std::uint32_t at, std::span<std::uint8_t> out) {
            if (at >= boardsim::RAM_BASE && at + out.size() <= boardsim::RAM_BASE + 0x10000)
                return program(at, out);
            for (std::size_t i = 0; i < out.size(); ++i) {
                const std::uint64_t a = std::uint64_t(at) + i;
                if (a < base || a >= base + 4 * std::uint64_t(words.size()))
                    return false;
                out[i] = std::uint8_t(words[(a - base) / 4] >> (8 * ((a - base) % 4)));
            }
            return true;
        };
    }
};

TEST(Backtrace, AStackOfNothingButReturnAddressesStopsAtTheFrameLimit)
{
    const Fault f = fault_of("call_chain");
    const harness::LinkedImage linked("call_chain");
    // Every word the return address of Descend's call of itself: unwinding
    // Descend reads it as each saved register, lr included, for ever.
    const std::uint32_t recursive_return = f.trace().frames.at(3).pc;
    const std::uint32_t base = boardsim::STACK_TOP - 0x10000;
    const FakeStack stack{std::vector<std::uint32_t>(0x10000 / 4, recursive_return), base, f.read()};
    boardsim::Registers r = f.registers();
    r[13] = base;
    r[15] = recursive_return;
    for (const bool with_map : {true, false}) {
        const boardsim::SourceMap none;
        const auto& map = with_map ? f.map : none;
        const auto trace = boardsim::backtrace(r, stack.read(), f.image, map);
        EXPECT_EQ(trace.end, Backtrace::End::FrameLimit) << with_map;
        EXPECT_EQ(trace.frames.size(), boardsim::MAX_BACKTRACE_FRAMES) << with_map;
        EXPECT_EQ(trace.frames.back().scanned, !with_map);
        EXPECT_NE(describe(trace, map).find("    (stopped after 64 frames)\n"), std::string::npos);
        EXPECT_EQ(boardsim::backtrace(r, stack.read(), f.image, map, 3).frames.size(), 3u);
    }
}

std::vector<std::uint32_t> pcs(const Backtrace& trace)
{
    std::vector<std::uint32_t> out;
    for (const auto& frame : trace.frames)
        out.push_back(frame.pc);
    return out;
}

TEST(Backtrace, LrIsTakenOnceAndOnlyWhenItCanBeTheCaller)
{
    const boardsim::SourceMap none;
    {
        // Descend, having saved lr (its return into Main) and called
        // nothing since: the lr frame and the saved copy are one frame.
        const Fault f = fault_of("call_chain");
        const auto chain = pcs(f.trace());  // Fetch, Descend x3, Main
        ASSERT_EQ(chain.size(), 5u);
        const std::uint32_t in_main = chain[4];
        const std::uint32_t sp = boardsim::STACK_TOP - 24;
        // r4, r5, r6 and lr as Descend pushed them; r4 and lr as Main did.
        const FakeStack stack{{0, 0, 0, in_main, 0, boardsim::MAIN_RETURN}, sp, f.read()};
        boardsim::Registers r{};
        r[13] = sp;
        r[14] = in_main;
        r[15] = chain[1];
        for (const auto* map : {&f.map, &none}) {
            const auto trace = boardsim::backtrace(r, stack.read(), f.image, *map);
            EXPECT_EQ(pcs(trace), (std::vector<std::uint32_t>{chain[1], in_main})) << describe(trace, *map);
            EXPECT_EQ(trace.end, Backtrace::End::Main);
        }
    }
    {
        // Call_Via, without call frame information, after the call it makes
        // has returned: lr points back into Call_Via, which the symbols
        // tell, and only they.
        const Fault f = fault_of("asm_call");
        const auto chain = pcs(f.trace());  // Read_Nowhere, Call_Via, Main
        ASSERT_EQ(chain.size(), 3u);
        boardsim::Registers r = f.registers();
        r[14] = chain[1];
        r[15] = chain[1];
        const auto named = boardsim::backtrace(r, f.read(), f.image, f.map);
        EXPECT_EQ(pcs(named), (std::vector<std::uint32_t>{chain[1], chain[2]})) << describe(named, f.map);
        const auto unnamed = boardsim::backtrace(r, f.read(), f.image, none);
        EXPECT_EQ(pcs(unnamed), (std::vector<std::uint32_t>{chain[1], chain[1], chain[2]}))
            << describe(unnamed, none);
    }
}

TEST(Backtrace, MainWrittenInAssemblyEndsTheBacktraceWithoutAReturnAddress)
{
    // The hostile image's Main keeps lr nowhere and faults after a call.
    const Fault f = fault_of("coprocessor");
    const auto trace = f.trace();
    EXPECT_EQ(pcs(trace), std::vector<std::uint32_t>{f.registers()[15]});
    EXPECT_EQ(trace.end, Backtrace::End::Main);
    EXPECT_EQ(describe(trace, f.map).find("(no more"), std::string::npos);
}

TEST(Backtrace, RegistersThatPointNowhereGiveAShortBacktrace)
{
    const Fault f = fault_of("call_chain");
    const FakeStack empty{{}, boardsim::STACK_TOP, f.read()};
    struct Case {
        const char* what;
        std::uint32_t pc, sp, lr;
        Backtrace::End end;
        std::size_t frames;
    };
    const Case cases[] = {
        {"sp outside RAM", 0x20000040, 0x00000010, 0x00000000, Backtrace::End::NoStack, 1},
        {"sp at the very top of memory", 0x20000040, 0xFFFFFFFC, 0xFFFFFFFF, Backtrace::End::NoStack, 1},
        {"pc and lr in no code", 0x10000000, boardsim::STACK_TOP, 0x10000000, Backtrace::End::StackTop, 1},
        {"unreadable stack", 0x20000040, boardsim::STACK_TOP - 64, 0x12345678, Backtrace::End::NoStack, 1},
        {"called by the resident system", 0x10000000, boardsim::STACK_TOP, boardsim::MAIN_RETURN,
         Backtrace::End::Main, 1},
    };
    for (const bool with_map : {true, false}) {
        const boardsim::SourceMap none;
        const auto& map = with_map ? f.map : none;
        for (const auto& c : cases) {
            boardsim::Registers r{};
            r[13] = c.sp;
            r[14] = c.lr;
            r[15] = c.pc;
            const auto trace = boardsim::backtrace(r, empty.read(), f.image, map);
            EXPECT_EQ(trace.end, c.end) << c.what << " " << with_map;
            EXPECT_EQ(trace.frames.size(), c.frames) << c.what << " " << with_map;
            EXPECT_EQ(trace.frames[0].pc, c.pc) << c.what;
        }
    }
}

// ---- The command line ---------------------------------------------------

// `boardsim ARGS` to its end: its exit status and standard error.
int run_cli(const std::vector<std::string>& args, const fs::path& dir, std::string& err,
            std::string* out = nullptr)
{
    const auto ended = harness::run_boardsim(args, dir);
    err = ended.err;
    if (out)
        *out = ended.out;
    return ended.status;
}

std::string image_file(const std::string& name, const char* kind = ".elf")
{
    return std::string(IMAGES_DIR) + "/" + name + kind;
}

// The value of a register in the fault message's dump.
std::uint32_t dumped(const std::string& err, const std::string& name)
{
    std::smatch m;
    if (!std::regex_search(err, m, std::regex("  " + name + " 0x([0-9a-f]{8})")))
        throw std::runtime_error("no " + name + " in " + err);
    return std::uint32_t(std::stoul(m[1], nullptr, 16));
}

TEST(BacktraceCli, FollowsTheRegistersInTheFaultMessage)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_backtrace");
    std::string err;
    ASSERT_EQ(run_cli({"run", image_file("call_chain")}, dir, err), 1) << err;
    const std::size_t at = err.find("\n  backtrace:\n");
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_LT(err.find("  cpsr 0x"), at) << "after the registers";
    EXPECT_NE(err.find("guest fault: read of 4 bytes at 0x10000004, PC 0x"), std::string::npos) << err;
    const auto lines = lines_of(err.substr(at));
    ASSERT_EQ(lines.size(), 6u) << err;
    EXPECT_EQ(lines[0].pc, dumped(err, " pc"));
    EXPECT_EQ(lines[0].function, "Fetch");
    EXPECT_EQ(lines[5].function, "Main");
    EXPECT_EQ(lines[5].line, line_of("call_chain", "/* the first call */"));
}

TEST(BacktraceCli, SymbolsComeFromTheFileNamedOrNone)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_backtrace");
    fs::create_directories(dir / "elsewhere");
    fs::copy_file(image_file("bad_read"), dir / "alone.elf");
    fs::copy_file(image_file("bad_read", ".debug.elf"), dir / "elsewhere" / "linked.elf");
    const std::string image = (dir / "alone.elf").string();
    const std::string fault = "guest fault: read of 4 bytes at 0x10000004, PC 0x";

    // No debug file beside the image and none named: addresses only, lr
    // for the leaf's caller, and no note.
    std::string err;
    ASSERT_EQ(run_cli({"run", image}, dir, err), 1) << err;
    EXPECT_EQ(err.find("note:"), std::string::npos) << err;
    EXPECT_EQ(err.find(" in "), std::string::npos) << err;
    auto lines = lines_of(err);
    ASSERT_EQ(lines.size(), 2u) << err;
    EXPECT_EQ(lines[0].pc, dumped(err, " pc"));
    EXPECT_EQ(lines[1].pc, dumped(err, " lr"));
    EXPECT_TRUE(lines[1].scanned);

    // The copy elsewhere names everything.
    ASSERT_EQ(run_cli({"run", image, "--symbols", (dir / "elsewhere" / "linked.elf").string()}, dir, err), 1)
        << err;
    EXPECT_NE(err.find(fault), std::string::npos) << err;
    EXPECT_NE(err.find(" in Read_Nowhere ("), std::string::npos) << err;
    expect_frames("bad_read", err.substr(err.find("  backtrace:")),
                  {{"Read_Nowhere", "/* the fault */"}, {"Main", "Read_Nowhere(4)"}});

    // A file that names nothing of this image: one note, then no names.
    struct Case {
        std::string file;
        const char* why;
    };
    std::ofstream(dir / "text.elf") << "not an ELF file";
    const Case wrong[] = {
        {image_file("spinner", ".debug.elf"), "not the linked image of this program"},
        {(dir / "none.elf").string(), "no such file"},
        {(dir / "text.elf").string(), "not a linked ELF file"},
        {(dir / "elsewhere").string(), "not a file"},
        {image, "no symbols or debug information"},
    };
    for (const auto& c : wrong) {
        ASSERT_EQ(run_cli({"run", image, "--symbols", c.file}, dir, err), 1) << err;
        const std::size_t note = err.find("boardsim: note: " + c.file + ": " + c.why);
        EXPECT_NE(note, std::string::npos) << c.file << "\n" << err;
        const std::string line = err.substr(note, err.find('\n', note) - note);
        EXPECT_TRUE(line.ends_with("; no function names or source lines")) << line;
        EXPECT_NE(err.find(fault), std::string::npos) << err;
        EXPECT_EQ(lines_of(err).size(), 2u) << err;
        const std::string after_note = err.substr(err.find('\n'));
        EXPECT_EQ(after_note.find(" in "), std::string::npos) << c.file << "\n" << err;
    }

    // A stale debug file beside the image says so too.
    fs::copy_file(image_file("spinner", ".debug.elf"), dir / "alone.debug.elf");
    ASSERT_EQ(run_cli({"run", image}, dir, err), 1) << err;
    EXPECT_NE(err.find("boardsim: note: " + (dir / "alone.debug.elf").string() + ": not the linked image"),
              std::string::npos)
        << err;

    // --symbols is an input: no output may overwrite it.
    const std::string linked = (dir / "elsewhere" / "linked.elf").string();
    EXPECT_EQ(run_cli({"run", image, "--symbols", linked, "--screenshot", linked}, dir, err), 2) << err;
    EXPECT_NE(err.find("--symbols"), std::string::npos) << err;
    EXPECT_EQ(fs::file_size(linked), fs::file_size(image_file("bad_read", ".debug.elf")));

    std::string help;
    ASSERT_EQ(run_cli({"run", "--help"}, dir, err, &help), 0);
    EXPECT_NE(help.find("--symbols"), std::string::npos) << help;
}

}  // namespace
