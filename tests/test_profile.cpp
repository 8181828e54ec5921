// The profile (--profile): exact counts of functions whose instructions are
// known (a loop, a call chain, a call through a register, a return that
// skips a frame as longjmp does, a service call
// and its wait, an interrupt handler kept apart from what it interrupted),
// read back with a parser of callgrind's format written here; the total
// against single-stepping the same run, also where a fault cuts a block
// short; the same file from two runs; and callgrind_annotate reading
// salute's profile.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "profile.h"
#include "source_map.h"
#include "tests/harness.h"
#include "tests/support/case_folder.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;
using boardsim::Micros;

namespace {

struct Cost {
    std::uint64_t ir = 0, us = 0;
};

// What a callgrind file says, by function name.
struct Parsed {
    Cost summary;
    std::map<std::string, Cost> self;
    struct Arc {
        std::uint64_t calls = 0;
        Cost inclusive;
    };
    std::map<std::pair<std::string, std::string>, Arc> arcs;  // (caller, callee)
    std::vector<std::string> errors;

    // Self plus every call out.
    Cost inclusive(const std::string& fn) const
    {
        Cost c = self.count(fn) ? self.at(fn) : Cost{};
        for (const auto& [key, arc] : arcs)
            if (key.first == fn) {
                c.ir += arc.inclusive.ir;
                c.us += arc.inclusive.us;
            }
        return c;
    }
};

Parsed parse(const std::string& text)
{
    Parsed p;
    std::istringstream in(text);
    std::string line, fn, cfn;
    bool call_cost = false;
    std::uint64_t calls = 0;
    const auto costs = [](const std::string& l) {
        std::istringstream s(l);
        std::string addr, lineno;
        Cost c;
        s >> addr >> lineno >> c.ir;
        if (!(s >> c.us))
            c.us = 0;
        return c;
    };
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto value = [&](const char* key) { return line.substr(std::string(key).size()); };
        if (line.rfind("summary: ", 0) == 0) {
            std::istringstream s(value("summary: "));
            s >> p.summary.ir >> p.summary.us;
        } else if (line.rfind("fn=", 0) == 0) {
            fn = value("fn=");
        } else if (line.rfind("cfn=", 0) == 0) {
            cfn = value("cfn=");
        } else if (line.rfind("calls=", 0) == 0) {
            calls = std::stoull(value("calls="));
            call_cost = true;
        } else if (std::isdigit(static_cast<unsigned char>(line[0]))) {
            const Cost c = costs(line);
            if (call_cost) {
                auto& arc = p.arcs[{fn, cfn}];
                arc.calls += calls;
                arc.inclusive.ir += c.ir;
                arc.inclusive.us += c.us;
                call_cost = false;
            } else {
                p.self[fn].ir += c.ir;
                p.self[fn].us += c.us;
            }
        } else if (line.find(':') == std::string::npos && line.find('=') == std::string::npos) {
            p.errors.push_back(line);
        }
    }
    return p;
}

// A run of `name` with a profile attached; key 0 pressed at `key_at`.
struct Profiled {
    std::string text;
    std::uint64_t instructions;
    boardsim::Outcome outcome;
};

Profiled profiled(const std::string& name, Micros limit, std::optional<Micros> key_at = std::nullopt)
{
    const auto image = harness::load_program(name);
    auto run = harness::prepare(image);
    const auto map = boardsim::SourceMap::for_image(harness::image_path(name), image);
    EXPECT_FALSE(map.empty());
    boardsim::Profile profile(*run->machine, map);
    if (key_at) {
        boardsim::Board& b = *run->board;
        b.clock.schedule(*key_at, "key", [&b](auto) { b.set_key(0, true); });
    }
    run->machine->set_time_limit(limit);
    const auto result = run->machine->run();
    profile.finish(result);
    return {profile.text("test"), profile.instructions(), result.outcome};
}

// The instructions of the same run, one step at a time.
std::uint64_t stepped(const std::string& name, Micros limit)
{
    auto run = harness::prepare(harness::load_program(name));
    run->machine->set_time_limit(limit);
    std::uint64_t steps = 0;
    for (;;) {
        const auto stop = run->machine->step_instruction();
        if (stop.kind == boardsim::Machine::Break::Kind::Ended)
            break;
        EXPECT_EQ(stop.kind, boardsim::Machine::Break::Kind::Step);
        ++steps;
    }
    EXPECT_TRUE(run->recorder->interrupts.empty()) << "a step that takes an interrupt may run no instruction";
    // The last step ends the run: a Reset's software interrupt ran, a
    // faulting instruction did not.
    const auto outcome = run->machine->result()->outcome;
    return steps + (outcome == boardsim::Outcome::Reset || outcome == boardsim::Outcome::MainReturned ? 1 : 0);
}

TEST(Profile, CountsOfFunctionsWithKnownInstructions)
{
    const auto run = profiled("profile_counts", 1'000'000, 20'000);
    ASSERT_EQ(run.outcome, boardsim::Outcome::Reset);
    const Parsed p = parse(run.text);
    EXPECT_TRUE(p.errors.empty()) << p.errors.front();

    const std::map<std::string, std::uint64_t> self = {
        {"Count_Loop", 302 + 23 + 17}, {"Chain_Outer", 4}, {"Chain_Inner", 4}, {"Via_Register", 6}, {"Key_ISR", 7},
        {"Skip_Outer", 4}, {"Skip_Middle", 2}, {"Skip_Inner", 2}};
    for (const auto& [fn, ir] : self)
        EXPECT_EQ(p.self.at(fn).ir, ir) << fn;

    struct Call {
        std::string caller, callee;
        std::uint64_t calls, ir, us;
    };
    const std::vector<Call> calls = {
        {"Main", "Count_Loop", 1, 302, 0},
        {"Main", "Chain_Outer", 1, 31, 0},
        {"Chain_Outer", "Chain_Inner", 1, 27, 0},
        {"Chain_Inner", "Count_Loop", 1, 23, 0},
        {"Main", "Via_Register", 1, 23, 0},  // mov lr, pc; bx r2
        {"Via_Register", "Count_Loop", 1, 17, 0},
        // Skip_Inner returns into Skip_Outer, past Skip_Middle's frame.
        {"Main", "Skip_Outer", 1, 8, 0},
        {"Skip_Outer", "Skip_Middle", 1, 4, 0},
        {"Skip_Middle", "Skip_Inner", 1, 2, 0},
        // Delay(50): the call's 2 us and the 50 ms it waits, through the
        // interrupt that comes in the middle of the wait.
        {"Delay", "service Delay", 1, 0, 50'002},
        {"Reset", "service Reset", 1, 0, 2},
        // The handler is not counted inside what it interrupted.
        {"(interrupt)", "Key_ISR", 1, 7, 0},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.caller + " -> " + c.callee);
        ASSERT_TRUE(p.arcs.count({c.caller, c.callee}));
        const auto& arc = p.arcs.at({c.caller, c.callee});
        EXPECT_EQ(arc.calls, c.calls);
        EXPECT_EQ(arc.inclusive.ir, c.ir);
        EXPECT_EQ(arc.inclusive.us, c.us);
    }
    EXPECT_EQ(p.self.at("service Delay").us, 50'002u);

    // Every instruction is some function's, and Main's inclusive cost is
    // all of it but the handler's.
    std::uint64_t sum = 0;
    for (const auto& [fn, cost] : p.self)
        sum += cost.ir;
    EXPECT_EQ(sum, p.summary.ir);
    EXPECT_EQ(sum, run.instructions);
    EXPECT_EQ(p.inclusive("Main").ir, p.summary.ir - 7);
    EXPECT_EQ(p.inclusive("Main").us, p.summary.us);
}

// The total against single-stepping: a run to its Reset, and runs that a
// fault ends in the middle of a block.
TEST(Profile, TotalIsTheInstructionsSingleSteppingCounts)
{
    for (const std::string name : {"profile_counts", "fontbox_edges", "bad_read", "call_chain", "asm_call"}) {
        SCOPED_TRACE(name);
        const auto run = profiled(name, 1'000'000);
        EXPECT_EQ(run.instructions, stepped(name, 1'000'000));
        EXPECT_EQ(parse(run.text).summary.ir, run.instructions);
    }
}

// Thumb code counts two bytes an instruction. The images are ARM code (the
// packer refuses Thumb), so this is a flat image: ARM code that enters a
// Thumb loop of 1 + 2 x 5 instructions, which ends at an undefined
// instruction. Stepping starts the CPU in ARM state, so the instructions
// are counted by an observer of each instead: it is told of the
// undefined one too, before it fails to run.
TEST(Profile, ThumbCodeCountsTwoBytesAnInstruction)
{
    const auto image = harness::flat_image({
        0xE28F0001,  // add r0, pc, #1: the Thumb code below
        0xE12FFF10,  // bx r0
        0x39012105,  // movs r1, #5; 1: subs r1, #1
        0xDEFFD1FD,  // bne 1b; an undefined instruction
    });
    struct Counter : boardsim::CodeObserver {
        std::uint64_t told = 0;
        void instruction(std::uint32_t) override { ++told; }
    };
    const auto count = [&](bool each) {
        auto run = harness::prepare(image);
        run->machine->set_time_limit(1'000'000);
        if (each) {
            Counter counter;
            run->machine->add_code_observer(counter, true);
            EXPECT_EQ(run->machine->run().outcome, boardsim::Outcome::GuestFault);
            run->machine->remove_code_observer(counter);
            return counter.told;
        }
        const boardsim::SourceMap nothing;
        boardsim::Profile profile(*run->machine, nothing);
        const auto result = run->machine->run();
        EXPECT_EQ(result.outcome, boardsim::Outcome::GuestFault) << result.message;
        profile.finish(result);
        EXPECT_EQ(parse(profile.text("test")).summary.ir, profile.instructions());
        return profile.instructions();
    };
    EXPECT_EQ(count(false), 2u + 1 + 2 * 5);
    EXPECT_EQ(count(true), 2u + 1 + 2 * 5 + 1);
}

TEST(Profile, FromTheCommandLineTwoRunsGiveTheSameFile)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_profile");
    const std::string image = harness::image_path("salute");
    for (const char* file : {"a.callgrind", "b.callgrind"}) {
        const auto e = harness::run_boardsim({"run", image, "--for", "3s", "--profile", (dir / file).string()}, dir);
        ASSERT_EQ(e.status, 0) << e.err;
    }
    const std::string a = harness::read_text(dir / "a.callgrind");
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(a, harness::read_text(dir / "b.callgrind"));

    // The profile is an output like the others: it may not name another.
    const auto same = harness::run_boardsim(
        {"run", image, "--for", "1s", "--profile", (dir / "t").string(), "--trace", (dir / "t").string()}, dir);
    EXPECT_EQ(same.status, 2);
    EXPECT_NE(same.err.find("--profile"), std::string::npos) << same.err;
    // Beside an instruction trace, which watches the same code, the profile
    // is the same (a short stretch: the trace of 3 s of salute is 150 MB).
    for (const bool traced : {false, true}) {
        std::vector<std::string> args = {"run", image, "--for", "50ms", "--profile",
                                         (dir / (traced ? "p2" : "p1")).string()};
        if (traced)
            args.insert(args.end(), {"--trace-instructions", (dir / "i").string()});
        const auto e = harness::run_boardsim(args, dir);
        EXPECT_EQ(e.status, 0) << e.err;
    }
    EXPECT_FALSE(harness::read_text(dir / "p1").empty());
    EXPECT_EQ(harness::read_text(dir / "p1"), harness::read_text(dir / "p2"));
    EXPECT_GT(fs::file_size(dir / "i"), 1000u);
}

std::string with_commas(std::uint64_t n)
{
    std::string digits = std::to_string(n), out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

TEST(Profile, CallgrindAnnotateReadsSalutesProfile)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_profile");
    const fs::path file = dir / "salute.callgrind";
    const auto e = harness::run_boardsim({"run", harness::image_path("salute"), "--profile", file.string()}, dir);
    ASSERT_EQ(e.status, 0) << e.err;
    const Parsed p = parse(harness::read_text(file));

    const auto annotated =
        harness::run_command("callgrind_annotate --auto=no --threshold=100 " + harness::quoted(file) + " 2>&1");
    ASSERT_EQ(annotated.status, 0) << annotated.output;
    const std::string& out = annotated.output;

    // Each one's self count, on the line that names it.
    for (const std::string fn : {"PRINT_STRING", "PRINT_NUM", "Main"}) {
        SCOPED_TRACE(fn);
        ASSERT_TRUE(p.self.count(fn));
        ASSERT_GT(p.self.at(fn).ir, 0u);
        std::istringstream lines(out);
        bool found = false;
        for (std::string line; std::getline(lines, line);)
            if (line.size() > fn.size() && line.compare(line.size() - fn.size() - 1, std::string::npos, ":" + fn) == 0)
                found = line.rfind(with_commas(p.self.at(fn).ir), 0) == 0 ||
                        line.find(" " + with_commas(p.self.at(fn).ir) + " ") != std::string::npos;
        EXPECT_TRUE(found) << out;
    }
    EXPECT_NE(out.find(with_commas(p.summary.ir) + " (100.0%)"), std::string::npos) << out;
}

}  // namespace
