// A run is a function of its image and its scenario: the same pair gives a
// byte-identical trace and screen, run after run in one process and in
// separate processes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>

#include "board.h"
#include "image.h"
#include "machine.h"
#include "scenario.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "trace.h"

namespace {

using harness::read_text;

// What two runs are compared by. A run whose image or scenario did not load gives a
// value-initialized one, with an empty trace.
struct Outcome {
    std::string trace;
    std::vector<std::uint16_t> screen;
    boardsim::Micros end;
};

// One run of a program with its own default scenario, in this process.
Outcome run_once(const std::string& program, const std::filesystem::path& trace_path)
{
    std::string error;
    auto image = boardsim::load_image_file(std::string(IMAGES_DIR) + "/" + program + ".elf", error);
    EXPECT_TRUE(image) << error;
    auto scenario =
        boardsim::load_scenario(std::filesystem::path(SOURCE_DIR) / "programs" / program / "scenario.txt", error);
    EXPECT_TRUE(scenario) << error;
    // The EXPECT checks above only record a failure and go on, and an ASSERT cannot be used in a
    // function that returns a value, so this return keeps the empty results from being
    // dereferenced.
    if (!image || !scenario)
        return {};
    // Each call builds its own board and machine. The machine works on the board by reference, so
    // the board is declared first and destroyed last.
    auto board = std::make_unique<boardsim::Board>();
    boardsim::Machine machine(*board, *image);
    boardsim::apply_scenario(*scenario, *board);
    EXPECT_TRUE(scenario->end) << program;
    // A scenario without an end line has already failed the check above; the fallback of one
    // second still bounds its run.
    machine.set_time_limit(scenario->end.value_or(1'000'000));
    {
        // The block finishes and destroys the writer before the file is read back below.
        boardsim::TraceWriter trace(trace_path.string(), *board);
        machine.add_observer(trace);
        const auto result = machine.run();
        EXPECT_NE(result.outcome, boardsim::Outcome::GuestFault) << result.message;
        trace.finish();
    }
    return {read_text(trace_path), board->lcd.snapshot(), board->clock.now()};
}

TEST(Determinism, SameImageAndScenarioGiveTheSameTraceAndScreenInOneProcess)
{
    const harness::ScratchFolder dir("boardsim_determinism");
    // keyirq takes key interrupts, tracer samples a wave, slider follows a
    // dragging finger.
    for (const char* program : {"keyirq", "tracer", "slider"}) {
        // The two runs write to different files, so both traces are kept, and the _a files are
        // read again after the loop.
        const auto a = run_once(program, dir / (std::string(program) + "_a.jsonl"));
        const auto b = run_once(program, dir / (std::string(program) + "_b.jsonl"));
        // Two empty traces would compare equal, so a trace of real length is required first.
        ASSERT_GT(a.trace.size(), 1000u) << program;
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both whole traces on a
        // failure.
        EXPECT_TRUE(a.trace == b.trace) << program << ": the traces differ";
        EXPECT_TRUE(a.screen == b.screen) << program << ": the screens differ";
        EXPECT_EQ(a.end, b.end) << program;
    }
    // The runs did what their scenarios ask, so the comparison is not of
    // two idle runs.
    const auto keyirq = read_text(dir / "keyirq_a.jsonl");
    EXPECT_NE(keyirq.find("\"irq\""), std::string::npos);
    EXPECT_NE(keyirq.find("\"args\":[8000,20]"), std::string::npos);
    const auto tracer = read_text(dir / "tracer_a.jsonl");
    // Takes the result of each Read_Adc call whose only argument is 1. The set drops repeats, so
    // results 5, 5 and 7 count as two readings.
    const std::regex reading("\"name\":\"Read_Adc\",\"args\":\\[1\\],\"result\":([0-9]+)");
    std::set<std::string> readings;
    for (auto it = std::sregex_iterator(tracer.begin(), tracer.end(), reading); it != std::sregex_iterator(); ++it)
        readings.insert((*it)[1]);
    EXPECT_GT(readings.size(), 100u) << "the sine should give many readings";
}

TEST(Determinism, SeparateProcessesWriteIdenticalFiles)
{
    const harness::ScratchFolder dir("boardsim_determinism_cli");
    // Both runs get the same arguments except for the names of the two output files. The wave and
    // the touch are given on the command line, in addition to the scenario.
    auto run = [&](const std::string& tag) {
        return harness::run_boardsim({"run", std::string(IMAGES_DIR) + "/keyirq.elf", "--scenario",
                                      std::string(SOURCE_DIR) + "/programs/keyirq/scenario.txt", "--adc",
                                      "1:sine:100:200:3ms", "--touch", "1s:5,6", "--trace",
                                      (dir / (tag + ".jsonl")).string(), "--screenshot",
                                      (dir / (tag + ".png")).string()},
                                     dir)
            .status;
    };
    ASSERT_EQ(run("a"), 0);
    ASSERT_EQ(run("b"), 0);
    const auto trace_a = read_text(dir / "a.jsonl");
    const auto png_a = read_text(dir / "a.png");
    // Two empty files would also be identical, so neither may be empty.
    ASSERT_FALSE(trace_a.empty());
    ASSERT_FALSE(png_a.empty());
    EXPECT_TRUE(trace_a == read_text(dir / "b.jsonl"));
    EXPECT_TRUE(png_a == read_text(dir / "b.png"));
}

}  // namespace
