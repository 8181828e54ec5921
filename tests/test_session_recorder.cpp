// The session recorder on its own, without a window: what it keeps of the
// events that took effect and how it writes them, and that a program's run
// replayed from its file is the same run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "board.h"
#include "image.h"
#include "input_events.h"
#include "scenario.h"
#include "session_recorder.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/harness.h"

namespace fs = std::filesystem;
using boardsim::Micros;
using boardsim::SessionRecorder;

namespace {

boardsim::EventApplied into(SessionRecorder& recorder)
{
    return [&recorder](const boardsim::ScenarioEvent& e, Micros at) { recorder.record(e, at); };
}

TEST(SessionRecorder, KeepsEventsAsTheyTookEffectAndLeavesOutMovesNoServiceCallSaw)
{
    boardsim::Board board;
    SessionRecorder recorder("s.txt", "a test");
    const auto record = into(recorder);
    using namespace boardsim;
    for (auto e : {touch_event(1000, 10, 10), touch_event(1500, 20, 20),  // the second replaces the first
                   touch_event(2500, 30, 30), key_event(2500, 0, true),
                   touch_event(3000, 40, 40),  // replaces (30, 30), though the key came between
                   release_event(3500), adc_event(4000, 1, 4095), touch_event(9000, 50, 50)})
        schedule_event(e, board, record);
    board.clock.advance_to(2000);
    recorder.service_called(ServiceRecord{});  // the program has seen (20, 20)
    board.clock.advance_to(5000);              // the touch at 9 ms never takes effect

    std::string error;
    const auto text = recorder.text(5000, error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(*text,
              "# a test\n"
              "1500us touch 20 20\n"
              "2500us key 0 down\n"
              "3ms touch 40 40\n"
              "3500us release\n"
              "4ms adc 1 constant 4095\n"
              "5ms end\n");
    // As the board stands, so does a board given the saved lines.
    auto saved = parse_scenario(*text, "s.txt", ".", error);
    ASSERT_TRUE(saved) << error;
    Board replayed;
    apply_scenario(*saved, replayed);
    replayed.clock.advance_to(5000);
    EXPECT_EQ(replayed.touch.reading(), board.touch.reading());
    EXPECT_EQ(replayed.gpio.key_down(0), board.gpio.key_down(0));
    EXPECT_EQ(replayed.adc.read(1, 5000), 4095u);
}

TEST(SessionRecorder, RecordedReadingsAreNamedFromTheSavedFilesFolder)
{
    const harness::ScratchFolder dir("session-recorder-readings");
    for (const char* folder : {"given", "given dir", "saved"})
        fs::create_directories(dir / folder);
    std::ofstream(dir / "given/wave.txt") << "100\n4000\n";
    std::ofstream(dir / "given dir/wave.txt") << "100\n";

    std::string error;
    auto given = boardsim::parse_scenario("0 adc 1 samples wave.txt 500 # a comment\n", "given.txt", dir / "given", error);
    ASSERT_TRUE(given) << error;
    SessionRecorder recorder(dir / "saved/s.txt", "readings");
    recorder.record(given->events.at(0), 0);
    const auto text = recorder.text(2000, error);
    ASSERT_TRUE(text) << error;
    EXPECT_EQ(*text, "# readings\n0ms adc 1 samples ../given/wave.txt 500\n2ms end\n");
    ASSERT_TRUE(recorder.write(2000, error)) << error;
    auto saved = boardsim::load_scenario(dir / "saved/s.txt", error);
    ASSERT_TRUE(saved) << error;
    boardsim::Board board;
    boardsim::apply_scenario(*saved, board);
    board.clock.advance_to(2000);
    EXPECT_EQ(board.adc.read(1, 2000), 4000u);

    // A file whose name no scenario line can hold fails the save, naming it.
    auto spaced = boardsim::parse_scenario("0 adc 1 samples wave.txt 500\n", "given.txt", dir / "given dir", error);
    ASSERT_TRUE(spaced) << error;
    SessionRecorder refusing(dir / "saved/t.txt", "readings");
    refusing.record(spaced->events.at(0), 0);
    EXPECT_FALSE(refusing.write(2000, error));
    EXPECT_NE(error.find("given dir/wave.txt"), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "saved/t.txt"));
}

// Every service call of a run as a line: name, time, arguments, result.
std::vector<std::string> calls_of(const harness::Run& run)
{
    std::vector<std::string> out;
    for (const auto& c : run.calls()) {
        std::string line = c.name + " " + std::to_string(c.time) + " ->" + std::to_string(c.result);
        for (auto a : c.args)
            line += " " + std::to_string(a);
        out.push_back(line);
    }
    return out;
}

TEST(SessionRecorder, ARecordedDenseDragReplaysAsTheSameRunWithFewerMoves)
{
    // A drag along slider's track with a move every millisecond, far more
    // often than the program polls: most moves are never seen, and leaving
    // them out must not change the run.
    std::string error;
    auto image = boardsim::load_image_file(harness::image_path("slider"), error);
    ASSERT_TRUE(image) << error;
    constexpr Micros END = 1'500'000;
    SessionRecorder recorder("drag.txt", "slider");
    auto live = harness::prepare(*image);
    live->machine->add_observer(recorder);
    int moves = 0;
    for (std::uint32_t x = 21; x <= 199; ++x, ++moves)
        boardsim::schedule_event(boardsim::touch_event(500'000 + (x - 21) * 1000, x, 160), *live->board, into(recorder));
    boardsim::schedule_event(boardsim::release_event(900'000), *live->board, into(recorder));
    live->machine->set_time_limit(END);
    live->result = live->machine->run();

    const auto text = recorder.text(live->board->clock.now(), error);
    ASSERT_TRUE(text) << error;
    auto saved = boardsim::parse_scenario(*text, "drag.txt", ".", error);
    ASSERT_TRUE(saved) << error;
    const auto kept = std::count_if(saved->events.begin(), saved->events.end(),
                                    [](const auto& e) { return e.kind == boardsim::ScenarioEvent::Kind::Touch; });
    EXPECT_GT(kept, 1);
    EXPECT_LT(kept, moves / 4) << *text;

    auto replay = harness::prepare(*image);
    boardsim::apply_scenario(*saved, *replay->board);
    replay->machine->set_time_limit(*saved->end);
    replay->result = replay->machine->run();
    EXPECT_EQ(replay->result.outcome, live->result.outcome);
    const auto live_calls = calls_of(*live);
    const auto levels = live->calls_named("Set_Level");
    EXPECT_TRUE(std::any_of(levels.begin(), levels.end(), [](const auto& c) { return c.args.at(0) != 63; }))
        << "the drag did not move the slider";
    EXPECT_EQ(calls_of(*replay), live_calls);
    EXPECT_EQ(replay->board->lcd.snapshot(), live->board->lcd.snapshot());
}

}  // namespace
