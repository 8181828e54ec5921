// The instruction trace (--trace-instructions): boardsim's lines against
// the machine stepped one instruction at a time and against the toolchain's
// own disassembler, its service and interrupt lines, the last N before a
// fault, and ranges by address and by function name.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <regex>
#include <set>

#include "instruction_trace.h"
#include "memory_map.h"
#include "tests/harness.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;
using harness::run_boardsim;

// A case's own folder, removed when done with.
harness::ScratchFolder test_dir()
{
    // Non-null only while a test is running, so test_dir must be called from within one. The
    // caller has to hold the returned folder for as long as it uses files in it.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return harness::ScratchFolder(std::string("test_instruction_trace_") + info->test_suite_name() + "." +
                                  info->name());
}

// Service and interrupt lines start this way; an instruction's line starts with its address.
bool is_marker(const std::string& line)
{
    return line.starts_with("-- ");
}

// Takes the eight hex digits that open an instruction's line: "2000000c ef00000a svc #0xa" gives
// 0x2000000c. Marker lines must be filtered out first, since std::stoul throws on them.
std::uint32_t address_of(const std::string& line)
{
    return std::uint32_t(std::stoul(line.substr(0, 8), nullptr, 16));
}

// Keeps the order of execution and repeats, so two runs can be compared instruction by
// instruction.
std::vector<std::uint32_t> addresses(const std::vector<std::string>& lines)
{
    std::vector<std::uint32_t> out;
    for (const auto& l : lines)
        if (!is_marker(l))
            out.push_back(address_of(l));
    return out;
}

// The lines of a run's instruction trace, and how boardsim ended.
struct Traced {
    harness::Ended ended;
    std::vector<std::string> lines;
};

// Does not judge the exit status, because some callers expect a fault. A different name lets one
// test keep two traces in the same folder.
Traced trace(const std::string& image, std::vector<std::string> options, const fs::path& dir,
             const std::string& name = "instructions.txt")
{
    std::vector<std::string> args = {"run", harness::image_path(image), "--trace-instructions",
                                     (dir / name).string()};
    args.insert(args.end(), options.begin(), options.end());
    // The trace file is read only after boardsim has ended, when its output is complete.
    Traced t{run_boardsim(args, dir), {}};
    t.lines = harness::lines_of(harness::read_text(dir / name));
    return t;
}

// The command's standard output.
std::string output_of(const std::string& command)
{
    const auto c = harness::run_command(command);
    // An EXPECT and not an ASSERT, because the fatal form cannot be used in a function that
    // returns a value.
    EXPECT_EQ(c.status, 0) << command;
    return c.output;
}

// The build of scroller that objdump and nm read, and that --symbols is given, to turn function
// names into addresses.
const std::string DEBUG_ELF = std::string(IMAGES_DIR) + "/scroller.debug.elf";

// Compares the command line's trace with a second machine, stepped inside this process from the
// same image file.
TEST(InstructionTrace, TheInstructionsAreThoseOfTheMachineSteppedOneByOne)
{
    struct Case {
        const char* image;
        std::vector<std::string> options;
        std::size_t count;  // the first this many instructions are compared
    };
    // scroller runs 3666 instructions to its Reset; salute's millions are
    // cut by the cap on the trace's size.
    for (const Case& c : {Case{"scroller", {"--for", "30s"}, 3666},
                          Case{"salute", {"--max-output-bytes", "2M"}, 10'000}}) {
        SCOPED_TRACE(c.image);
        const auto dir = test_dir();
        const auto t = trace(c.image, c.options, dir);
        ASSERT_EQ(t.ended.status, 0) << t.ended.err;
        auto traced = addresses(t.lines);
        // Must hold before the resize, which would otherwise pad a short trace with zero
        // addresses.
        ASSERT_GE(traced.size(), c.count);
        traced.resize(c.count);

        std::string error;
        auto image = boardsim::load_image_file(harness::image_path(c.image), error);
        ASSERT_TRUE(image) << error;
        auto run = harness::prepare(*image);
        // Register 15 is the program counter. The list starts with its value before any step,
        // because each step reports the address where the machine then stands; 3666 entries
        // therefore take 3665 steps.
        std::vector<std::uint32_t> stepped = {run->machine->registers()[15]};
        while (stepped.size() < c.count) {
            const auto stop = run->machine->step_instruction();
            // An early end leaves the list short, and the size check after the loop reports it.
            if (stop.kind == boardsim::Machine::Break::Kind::Ended)
                break;
            stepped.push_back(stop.pc);
        }
        ASSERT_EQ(stepped.size(), c.count);
        for (std::size_t i = 0; i < c.count; ++i)
            ASSERT_EQ(traced[i], stepped[i]) << "instruction " << i << ": " << std::hex << traced[i] << " vs "
                                             << stepped[i];
    }
}

// Looks up each traced address in objdump's listing and compares the encoding and the mnemonic.
// Operands are not compared.
TEST(InstructionTrace, EncodingsAndMnemonicsAreThoseOfTheToolchainsDisassembler)
{
    const auto dir = test_dir();
    const auto t = trace("scroller", {"--for", "1s"}, dir);
    ASSERT_EQ(t.ended.status, 0) << t.ended.err;
    // objdump's lines: "20000000:\te92d4070 \tpush\t{r4, r5, r6, lr}"
    const std::string dump = output_of("arm-none-eabi-objdump -d " + DEBUG_ELF);
    // Captures the address, the eight-digit encoding and the mnemonic. Label lines such as
    // "20000000 <name>:" do not match, as their digits are not followed directly by a colon.
    const std::regex objdump_line(R"(^\s*([0-9a-f]+):\s+([0-9a-f]{8})\s+(\S+))");
    std::map<std::uint32_t, std::pair<std::string, std::string>> known;  // address: encoding, mnemonic
    for (const auto& line : harness::lines_of(dump)) {
        std::smatch m;
        if (std::regex_search(line, m, objdump_line))
            known[std::uint32_t(std::stoul(m[1], nullptr, 16))] = {m[2], m[3]};
    }
    // Fails early, showing the dump, if objdump's layout does not fit the pattern.
    ASSERT_GT(known.size(), 100u) << dump.substr(0, 2000);
    // The operands are optional, for instructions that have none.
    const std::regex trace_line(R"(^([0-9a-f]{8}) ([0-9a-f]{8}) (\S+)( .*)?$)");
    std::set<std::string> mnemonics;
    for (const auto& line : t.lines) {
        if (is_marker(line))
            continue;
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, trace_line)) << line;
        const auto it = known.find(address_of(line));
        if (it == known.end())
            continue;  // the resident page's code
        EXPECT_EQ(m[2].str(), it->second.first) << line;
        // objdump names a push of one register (str REG, [sp, #-4]!) by its alias.
        const bool single_push = it->second.first.starts_with("e52d") && it->second.second == "push";
        // For example, e52de004 is "push {lr}" to objdump but a str in the trace. A push of
        // several registers, such as e92d4070, is "push" in both.
        EXPECT_EQ(m[3].str(), single_push ? "str" : it->second.second) << line;
        // Only instructions that were really compared get here, so the check after the loop also
        // proves that the comparison covered these kinds.
        mnemonics.insert(m[3]);
    }
    for (const char* expected : {"push", "pop", "bl", "svc", "ldr", "mov", "bne"})
        EXPECT_TRUE(mnemonics.contains(expected)) << expected << " never ran";
}

// The line carries the call's result, so it follows the svc that made the call.
TEST(InstructionTrace, AServiceCallsLineFollowsItsSoftwareInterrupt)
{
    const auto dir = test_dir();
    const auto t = trace("scroller", {"--for", "1s", "--trace", (dir / "calls.jsonl").string()}, dir);
    ASSERT_EQ(t.ended.status, 0) << t.ended.err;
    // Index 13 is the fourteenth line, markers counted. at() throws if the trace is shorter.
    ASSERT_EQ(t.lines.at(13), "-- service Print_String(134, 150, 0x20000e08) = 0 at 0.000002 s");
    std::size_t services = 0;
    for (std::size_t i = 0; i < t.lines.size(); ++i) {
        if (!t.lines[i].starts_with("-- service "))
            continue;
        ++services;
        // Protects the look at the line before.
        ASSERT_GT(i, 0u);
        EXPECT_NE(t.lines[i - 1].find(" svc #"), std::string::npos) << t.lines[i - 1] << "\n" << t.lines[i];
    }
    const auto calls = harness::lines_of(harness::read_text(dir / "calls.jsonl"));
    // Matching the separate call trace from the same run shows that no service line is missing or
    // doubled.
    EXPECT_EQ(services, calls.size()) << "one line for each call in --trace";
}

TEST(InstructionTrace, AnInterruptsLineComesBeforeItsHandlersFirstInstruction)
{
    const auto dir = test_dir();
    const auto t = trace("keyirq", {"--for", "0.5s", "--key", "0.3s:0"}, dir);
    ASSERT_EQ(t.ended.status, 0) << t.ended.err;
    // The time is fixed at 0.300000 because the key is pressed at 0.3s; an interrupt at another
    // moment would not be counted.
    const std::regex interrupt(R"(^-- interrupt: vector 0x([0-9a-f]{8}) at 0\.300000 s$)");
    std::size_t found = 0;
    // Stops one short of the end so that a following line exists.
    for (std::size_t i = 0; i + 1 < t.lines.size(); ++i) {
        std::smatch m;
        if (!std::regex_match(t.lines[i], m, interrupt))
            continue;
        ++found;
        // The vector is the handler's address, so the next line must be the instruction at that
        // address.
        EXPECT_EQ(address_of(t.lines[i + 1]), std::stoul(m[1], nullptr, 16)) << t.lines[i + 1];
    }
    EXPECT_EQ(found, 1u) << "one key press, one interrupt";
}

// The fault's PC as boardsim's message gives it.
std::uint32_t fault_pc(const std::string& err)
{
    std::smatch m;
    // Returns 0 when the text holds no fault message.
    if (!std::regex_search(err, m, std::regex("guest fault: .*, PC 0x([0-9a-f]+)")))
        return 0;
    return std::uint32_t(std::stoul(m[1], nullptr, 16));
}

// Runs each image twice, once with the full trace and once with the last 64, and expects the short
// trace to be the tail of the full one. This relies on both runs executing the same instructions.
TEST(InstructionTrace, TheLastInstructionsBeforeAFaultEndWithTheFaultingOne)
{
    struct Case {
        const char* image;
        std::vector<std::string> options;
        std::size_t instructions;  // lines of instructions kept
    };
    // isr_fault faults in its key's handler, long after 64 instructions;
    // bad_read runs fewer than 64 before it faults.
    for (const Case& c : {Case{"isr_fault", {"--key", "0.3s:0", "--for", "1s"}, 64},
                          Case{"bad_read", {}, 14}}) {
        SCOPED_TRACE(c.image);
        const auto dir = test_dir();
        auto options = c.options;
        // Has to run before the limit is added to options, and writes to its own file so that the
        // second run does not replace it.
        const auto whole = trace(c.image, options, dir, "whole.txt");
        options.insert(options.end(), {"--trace-instructions-last", "64"});
        const auto last = trace(c.image, options, dir);
        // Status 1 marks a guest fault, unlike the 2 given for a bad command line or image.
        ASSERT_EQ(last.ended.status, 1) << last.ended.err;
        ASSERT_EQ(whole.ended.status, 1) << whole.ended.err;
        EXPECT_EQ(addresses(last.lines).size(), c.instructions);
        ASSERT_FALSE(last.lines.empty());
        EXPECT_EQ(address_of(last.lines.back()), fault_pc(last.ended.err)) << last.ended.err;
        // The same lines as the end of the whole trace, markers included.
        std::size_t from = whole.lines.size();
        // Walks back from the end and counts only instructions, since the limit is on instructions
        // and markers come on top. For bad_read it stops at the fourteenth instruction from the
        // end.
        for (std::size_t seen = 0; from > 0 && seen < c.instructions;)
            seen += !is_marker(whole.lines[--from]);
        // Markers directly before the first kept instruction belong to the tail too, so the start
        // moves back over them.
        while (from > 0 && is_marker(whole.lines[from - 1]))
            --from;
        EXPECT_EQ(last.lines, std::vector<std::string>(whole.lines.begin() + std::ptrdiff_t(from), whole.lines.end()));
    }
    // The loop's folders are gone by now, so the faulting run is repeated to look at its markers.
    const auto dir = test_dir();
    const auto t = trace("isr_fault", {"--key", "0.3s:0", "--for", "1s", "--trace-instructions-last", "64"}, dir);
    EXPECT_NE(std::find_if(t.lines.begin(), t.lines.end(),
                           [](const auto& l) { return l.starts_with("-- interrupt: vector 0x"); }),
              t.lines.end())
        << "the interrupt that led to the fault is among them";
}

// The expected addresses come from filtering an unrestricted trace with the toolchain's symbol
// table, not from boardsim's own reading of the range.
TEST(InstructionTrace, ARangeKeepsTheInstructionsWithinItByAddressOrByName)
{
    const auto dir = test_dir();
    const auto whole = trace("scroller", {"--for", "1s"}, dir, "whole.txt");
    ASSERT_EQ(whole.ended.status, 0) << whole.ended.err;
    // Print_String's extent by the toolchain's own reading of the symbols.
    std::smatch m;
    // Kept in a named string because the match results point into it and are read afterwards. With
    // -S, nm prints the start, the size, the type and the name.
    const std::string symbols = output_of("arm-none-eabi-nm -S " + DEBUG_ELF);
    ASSERT_TRUE(std::regex_search(symbols, m, std::regex("([0-9a-f]{8}) ([0-9a-f]{8}) T Print_String\n")));
    const std::uint32_t from = std::uint32_t(std::stoul(m[1], nullptr, 16));
    // The second number is a size, so the end is exclusive: an instruction at this address is
    // already outside the function.
    const std::uint32_t to = from + std::uint32_t(std::stoul(m[2], nullptr, 16));
    std::vector<std::uint32_t> expected;
    for (auto a : addresses(whole.lines))
        if (a >= from && a < to)
            expected.push_back(a);
    // Otherwise two empty lists could agree and prove nothing.
    ASSERT_FALSE(expected.empty());

    char hex[32];
    // One bound with 0x and one without, so that both spellings are accepted in a single range.
    std::snprintf(hex, sizeof hex, "0x%08x:%x", from, to);
    // A name stands for the function's start as FROM and for its end as TO, so the same name twice
    // covers the whole function.
    for (const std::string& range : {std::string("Print_String:Print_String"), std::string(hex)}) {
        SCOPED_TRACE(range);
        const auto t = trace("scroller", {"--for", "1s", "--trace-instructions-range", range}, dir, "part.txt");
        ASSERT_EQ(t.ended.status, 0) << t.ended.err;
        EXPECT_EQ(addresses(t.lines), expected);
        std::size_t services = 0;
        for (const auto& l : t.lines)
            services += l.starts_with("-- service Print_String(");
        EXPECT_GT(services, 0u) << "the calls made from within the range";
    }
    // A name as FROM, an address as TO, and --symbols naming the debug file.
    std::snprintf(hex, sizeof hex, "%x", to);
    // part.txt is used again, while whole.txt keeps the reference trace.
    const auto t = trace("scroller",
                         {"--for", "1s", "--symbols", DEBUG_ELF, "--trace-instructions-range",
                          std::string("Print_String:") + hex},
                         dir, "part.txt");
    ASSERT_EQ(t.ended.status, 0) << t.ended.err;
    EXPECT_EQ(addresses(t.lines), expected);
    // Bare hex needs no symbols.
    std::snprintf(hex, sizeof hex, "%x:%x", from, to);
    // The symbol file does not exist, which is an error when a range uses names. Success here
    // shows that plain addresses do not need it.
    const auto bare = trace("scroller",
                            {"--for", "1s", "--symbols", (dir / "missing.elf").string(),
                             "--trace-instructions-range", hex},
                            dir, "part.txt");
    ASSERT_EQ(bare.ended.status, 0) << bare.ended.err;
    EXPECT_EQ(addresses(bare.lines), expected);
}

// Every case adds its options to a command that is otherwise valid, so the error comes from those
// options.
TEST(InstructionTrace, BadRangesAndOutputsAreCommandLineErrors)
{
    struct Case {
        std::vector<std::string> options;
        const char* message;
    };
    const auto dir = test_dir();
    const std::string out = (dir / "instructions.txt").string();
    // 0x100000000 needs 33 bits. Delay:Main is empty because Main ends no later than Delay begins.
    // The last case sends both kinds of trace to the same file.
    for (const Case& c : std::initializer_list<Case>{
             {{"--trace-instructions-range", "20000000"}, "--trace-instructions-range: not FROM:TO: 20000000"},
             {{"--trace-instructions-range", ":20000010"}, "--trace-instructions-range: no FROM in :20000010"},
             {{"--trace-instructions-range", "0x20000010:0x20000010"}, "empty range 0x20000010:0x20000010"},
             {{"--trace-instructions-range", "Delay:Main"}, "empty range Delay:Main"},
             {{"--trace-instructions-range", "Main:No_Such_Function"}, "no function named No_Such_Function in "},
             {{"--trace-instructions-range", "0x1:0x100000000"}, "not a 32-bit hex address: 0x100000000"},
             {{"--symbols", (dir / "missing.elf").string(), "--trace-instructions-range", "Main:Main"},
              "cannot read function names from "},
             {{"--trace-instructions-last", "0"}, "--trace-instructions-last"},
             {{"--trace", out}, "--trace-instructions"},
         }) {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"run", harness::image_path("scroller"), "--for", "1s",
                                         "--trace-instructions", out};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto e = run_boardsim(args, dir);
        EXPECT_EQ(e.status, 2) << e.err;
        EXPECT_NE(e.err.find(c.message), std::string::npos) << e.err;
        // A refused command must not create its output. The path is shared, so a file left by one
        // case would also fail the ones after it.
        EXPECT_FALSE(fs::exists(out));
    }
    const auto e = run_boardsim({"run", harness::image_path("scroller"), "--trace-instructions-range", "0:10"}, dir);
    EXPECT_EQ(e.status, 2) << "a range needs a trace: " << e.err;
}

// Reaching the limit is not a failure: the run ends with status 0 and says on standard error that
// the trace was cut.
TEST(InstructionTrace, TheTraceEndsAtTheLastWholeLineWithinTheOutputCap)
{
    const auto dir = test_dir();
    const auto t = trace("scroller", {"--for", "1s", "--max-output-bytes", "1000"}, dir);
    EXPECT_EQ(t.ended.status, 0) << t.ended.err;
    const std::string text = harness::read_text(dir / "instructions.txt");
    EXPECT_LE(text.size(), 1000u);
    // Trace lines are short, so dropping the one that does not fit should cost less than 100
    // bytes. A smaller file would mean that the trace stopped too early.
    EXPECT_GT(text.size(), 900u);
    EXPECT_TRUE(text.ends_with("\n"));
    EXPECT_NE(t.ended.err.find("the instruction trace reached its limit of 1000 bytes"), std::string::npos)
        << t.ended.err;
}

}  // namespace

namespace {

// The trace in the machine of a test (tests/images/asm/steps.S): a run held
// at breakpoints and a watchpoint, and resumed, lists each instruction once,
// as a free run does.
TEST(InstructionTrace, ARunHeldAtBreakpointsAndWatchpointsListsEachInstructionOnce)
{
    const auto dir = test_dir();
    std::vector<std::vector<std::string>> traces;
    // The free run comes first and serves as the reference in traces[0].
    for (bool held : {false, true}) {
        // A new machine for each pass, declared outside the inner block so that it outlives the
        // trace, which was given a reference to it.
        auto run = harness::prepare(harness::load_program("steps"));
        {
            boardsim::InstructionTrace t((dir / "t.txt").string(), *run->machine);
            ASSERT_TRUE(t.ok()) << t.error();
            t.attach();
            if (held) {
                // The stops are left in different ways: by a single step, by resume() and finally
                // by run(). An instruction listed both when the machine stops at it and when it
                // executes would show up twice.
                run->machine->set_breakpoint(boardsim::RAM_BASE + 0x04, true);
                run->machine->set_breakpoint(boardsim::RAM_BASE + 0x10, true);
                EXPECT_EQ(run->machine->resume().kind, boardsim::Machine::Break::Kind::Breakpoint);
                EXPECT_EQ(run->machine->step_instruction().kind, boardsim::Machine::Break::Kind::Step);
                EXPECT_EQ(run->machine->resume().kind, boardsim::Machine::Break::Kind::Breakpoint);
                run->machine->set_watchpoint(0x20100000, 4, boardsim::WatchKind::Write, true);  // the store
                EXPECT_EQ(run->machine->resume().kind, boardsim::Machine::Break::Kind::Watchpoint);
            }
            EXPECT_EQ(run->machine->run().outcome, boardsim::Outcome::Reset);
            // The trace is finished, and its object destroyed at the end of the block, before the
            // file is read.
            ASSERT_TRUE(t.finish()) << t.error();
        }
        traces.push_back(harness::lines_of(harness::read_text(dir / "t.txt")));
    }
    EXPECT_EQ(traces[0].size(), 10u);  // eight instructions and two service calls
    EXPECT_EQ(traces[0].at(3), "2000000c ef00000a svc #0xa");
    EXPECT_EQ(traces[0].at(4), "-- service Delay(10) = 0 at 0.000002 s");
    // Compares whole lines, including the times on the service lines, so holding the machine must
    // not move its simulated clock either.
    EXPECT_EQ(traces[1], traces[0]);
}

}  // namespace
