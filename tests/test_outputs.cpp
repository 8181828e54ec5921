// The board's outputs: the animated screen capture (APNG), the audio track
// (WAV), the level log, trace omission with its summary, real-time pacing,
// and that the same image and inputs give byte-identical files.
#include <gtest/gtest.h>
#include <png.h>
#include <sndfile.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "screen_recording.h"
#include "tests/support/apng.h"
#include "tests/harness.h"
#include "tests/support/arm_encoding.h"
#include "tests/support/case_folder.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

using namespace boardsim;
namespace fs = std::filesystem;

using harness::Apng;

namespace {

using harness::read_text;

// Runs the board's command line; returns its exit status.
int run_cli(const std::string& args, std::string* stderr_text = nullptr)
{
    // Standard error into the pipe, standard output away.
    const auto c = harness::run_command(std::string(BOARDSIM_EXE) + " " + args + " 2>&1 >/dev/null");
    if (stderr_text)
        *stderr_text = c.output;
    return c.status;
}

// A hand-made program: each call loads its arguments into r14, r4, r5 and
// r6 from literals placed right after it, then raises the service's SWI.
struct Program {
    std::vector<std::uint32_t> words;
    Program& call(std::uint32_t number, std::array<std::uint32_t, 4> args = {})
    {
        harness::arm::service_call(words, number, args);
        return *this;
    }
    fs::path write(const fs::path& dir) const
    {
        const fs::path p = dir / "program.bin";
        EXPECT_TRUE(harness::write_bytes(p, harness::arm::to_bytes(words)));
        return p;
    }
};

constexpr std::uint32_t RESET = 5, DELAY = 10, PUT_PIXEL = 144, SET_LEVEL = 524, BUZZ = 550;

std::vector<std::uint8_t> rgb_of(const std::vector<std::uint16_t>& screen)
{
    std::vector<std::uint8_t> out(screen.size() * 3);
    for (std::size_t i = 0; i < screen.size(); ++i)
        rgb565_to_rgb888(screen[i], &out[i * 3]);
    return out;
}

double seconds(const Apng::Frame& f)
{
    return double(f.delay_num) / double(f.delay_den ? f.delay_den : 100);
}

}  // namespace

TEST(Recording, EveryFrameIsTheScreenAtItsDelayAndTheLastIsTheFinalScreen)
{
    // scroller moves its text every Delay(20): one frame per pass.
    std::string error;
    auto image = load_image_file(harness::image_path("scroller"), error);
    ASSERT_TRUE(image) << error;
    auto run = harness::prepare(*image);
    ScreenRecorder recorder(run->board->lcd, 0);
    run->machine->add_observer(recorder);
    std::map<Micros, std::vector<std::uint16_t>> screens;
    screens[0] = run->board->lcd.snapshot();
    run->recorder->on_call = [&](const harness::Call& c) {
        if (c.name == "Delay")
            screens[c.time] = run->board->lcd.snapshot();
    };
    run->machine->set_time_limit(60'000'000);
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Reset);
    const Micros end = run->board->clock.now();
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    ASSERT_TRUE(recorder.write((dir / "capture.png").string(), end, error)) << error;

    const Apng apng(harness::read_bytes(dir / "capture.png"));
    EXPECT_EQ(apng.width, 480u);
    EXPECT_EQ(apng.height, 272u);
    EXPECT_EQ(apng.num_frames, apng.frames.size());
    EXPECT_EQ(apng.num_plays, 1u);
    ASSERT_EQ(apng.frames.size(), 126u) << "one frame per pass, the first drawn 6 us after the start";
    for (std::size_t i = 0; i < apng.sequence.size(); ++i)
        ASSERT_EQ(apng.sequence[i], i);

    // Each frame shows the latest screen before the next frame begins.
    const auto& committed = recorder.frames();
    ASSERT_EQ(committed.size(), apng.frames.size());
    auto expected_screen = [&](std::size_t i) {
        const Micros next = i + 1 < committed.size() ? committed[i + 1].start : end + 1;
        return std::prev(screens.lower_bound(next))->second;
    };
    std::vector<std::uint8_t> canvas(480 * 272 * 3);
    double shown = 0;
    for (std::size_t i = 0; i < apng.frames.size(); ++i) {
        apng.apply(i, canvas);
        ASSERT_EQ(canvas, rgb_of(expected_screen(i))) << "frame " << i;
        if (i > 0)
            ASSERT_TRUE(screens.count(committed[i].start)) << "frame " << i << " starts at no Delay";
        shown += seconds(apng.frames[i]);
    }
    EXPECT_EQ(committed[0].start, 0u);
    EXPECT_EQ(canvas, rgb_of(run->board->lcd.snapshot()));
    EXPECT_NEAR(shown, double(end) / 1e6, 0.001 * double(apng.frames.size()));
    EXPECT_NEAR(seconds(apng.frames.back()), 3.02, 0.001)
        << "the last pass's picture stays through its Delay(20) and the final Delay(3000)";
    // Frames after the first store only what changed: the text's rows.
    EXPECT_LT(apng.frames[5].h, 40u);

    // A plain PNG decoder sees the first frame.
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    const auto bytes = harness::read_bytes(dir / "capture.png");
    ASSERT_TRUE(png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()));
    png.format = PNG_FORMAT_RGB;
    std::vector<std::uint8_t> first(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, first.data(), 0, nullptr));
    EXPECT_EQ(first, rgb_of(expected_screen(0)));
}

TEST(Recording, FramesCloserThanTheGapAreMergedIntoTheEarlierFrame)
{
    // A pixel every 5 ms for 200 ms: 40 changes, at most one frame per 20 ms.
    Program p;
    for (int i = 0; i < 40; ++i)
        p.call(PUT_PIXEL, {std::uint32_t(i), 0, 0xFFFF}).call(DELAY, {5});
    p.call(PUT_PIXEL, {100, 100, 0xF800});  // drawn after the last Delay: only the end shows it
    p.call(RESET);
    auto run = harness::prepare(harness::flat_image(p.words));
    ScreenRecorder recorder(run->board->lcd, 0);
    run->machine->add_observer(recorder);
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Reset);
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    std::string error;
    ASSERT_TRUE(recorder.write((dir / "merged.png").string(), run->board->clock.now(), error)) << error;
    const Apng apng(harness::read_bytes(dir / "merged.png"));
    const auto& frames = recorder.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_LE(frames.size(), 1u + 200u / 20u + 1u);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GE(frames[i].start - frames[i - 1].start, FRAME_GAP) << i;
    std::vector<std::uint8_t> canvas(480 * 272 * 3);
    for (std::size_t i = 0; i < apng.frames.size(); ++i)
        apng.apply(i, canvas);
    EXPECT_EQ(canvas, rgb_of(run->board->lcd.snapshot()));
}

TEST(Recording, ALongRunWidensTheGapSoTheFrameCountStaysBounded)
{
    // A change every 20 ms for 120 s: 6000 changes. The first 2500 frames
    // keep the 20 ms gap and take 2500 changes; from then on the gap is
    // 40 ms and a frame takes two changes: about 4250 frames, not 6000.
    Program p;
    for (std::uint32_t i = 0; i < 6000; ++i)
        p.call(PUT_PIXEL, {i % 480, i / 480, 0xFFFF}).call(DELAY, {20});
    p.call(RESET);
    auto run = harness::prepare(harness::flat_image(p.words));
    ScreenRecorder recorder(run->board->lcd, 0);
    run->machine->add_observer(recorder);
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Reset);
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    std::string error;
    ASSERT_TRUE(recorder.write((dir / "long.png").string(), run->board->clock.now(), error)) << error;
    const auto& frames = recorder.frames();
    EXPECT_GT(frames.size(), 4200u);
    EXPECT_LT(frames.size(), 4300u);
    for (std::size_t i = 1; i < frames.size(); ++i) {
        const Micros gap = FRAME_GAP << ((i - 1) / FRAMES_PER_GAP_DOUBLING);
        ASSERT_GE(frames[i].start - frames[i - 1].start, gap) << "frame " << i;
    }
    EXPECT_LT(fs::file_size(dir / "long.png"), 2u << 20);
    const Apng apng(harness::read_bytes(dir / "long.png"));
    std::vector<std::uint8_t> canvas(480 * 272 * 3);
    for (std::size_t i = 0; i < apng.frames.size(); ++i)
        apng.apply(i, canvas);
    EXPECT_EQ(canvas, rgb_of(run->board->lcd.snapshot()));
}

TEST(Recording, EachFrameIsExactlyTheRectangleThatChangedFromTheFirstRowToTheLast)
{
    // Each step draws its pixels, then waits: 30 ms, past the gap, so
    // that each step's picture is a frame of its own unless nothing in it
    // differs from the frame before.
    struct Pixel {
        std::uint32_t x, y, colour;
    };
    struct Step {
        std::vector<Pixel> pixels;
        std::uint32_t wait_ms;
        std::optional<std::array<int, 4>> frame;  // x, y, width, height
    };
    const std::vector<Step> steps = {
        {{}, 30, std::nullopt},                                                   // the screen as it started
        {{{5, 0, 0xFFFF}, {470, 271, 0x07E0}}, 30, std::array{5, 0, 466, 272}},  // first and last rows
        {{}, 30, std::nullopt},                                                   // nothing changed
        {{{479, 271, 0xF800}}, 30, std::array{479, 271, 1, 1}},                   // the last pixel alone
        {{{0, 0, 0x001F}}, 30, std::array{0, 0, 1, 1}},                           // the first pixel alone
        {{{10, 0, 0x1234}, {20, 135, 0x4321}, {30, 271, 0x0F0F}}, 30, std::array{10, 0, 21, 272}},
        {{{5, 0, 0x0000}, {5, 0, 0xFFFF}}, 30, std::nullopt},  // drawn over, and back as it was
        // Drawn, then within the gap drawn back: the frame would show what is shown already.
        {{{200, 100, 0xFFFF}}, 5, std::nullopt},
        {{{200, 100, 0x0000}}, 30, std::nullopt},
        {{{479, 0, 0xFFE0}, {0, 271, 0xF81F}}, 30, std::array{0, 0, 480, 272}},  // the corners left
    };
    Program p;
    for (const auto& step : steps) {
        for (const auto& px : step.pixels)
            p.call(PUT_PIXEL, {px.x, px.y, px.colour});
        p.call(DELAY, {step.wait_ms});
    }
    p.call(RESET);
    auto run = harness::prepare(harness::flat_image(p.words));
    ScreenRecorder recorder(run->board->lcd, 0);
    run->machine->add_observer(recorder);
    std::vector<std::pair<Micros, std::vector<std::uint16_t>>> waits;  // each step's wait: when, and the screen
    run->recorder->on_call = [&](const harness::Call& c) {
        if (c.name == "Delay")
            waits.emplace_back(c.time, run->board->lcd.snapshot());
    };
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, Outcome::Reset);
    ASSERT_EQ(waits.size(), steps.size());
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    std::string error;
    ASSERT_TRUE(recorder.write((dir / "rows.png").string(), run->board->clock.now(), error)) << error;

    const auto& frames = recorder.frames();
    const Apng apng(harness::read_bytes(dir / "rows.png"));
    ASSERT_EQ(apng.frames.size(), frames.size());
    std::vector<std::uint8_t> canvas(480 * 272 * 3);
    apng.apply(0, canvas);
    EXPECT_EQ(canvas, rgb_of(std::vector<std::uint16_t>(480 * 272, 0))) << "the starting screen";
    std::size_t next = 1;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].frame)
            continue;
        ASSERT_LT(next, frames.size()) << "step " << i << " made no frame";
        const auto& f = frames[next];
        EXPECT_EQ(f.start, waits[i].first) << "step " << i;
        EXPECT_EQ((std::array{f.x, f.y, f.width, f.height}), *steps[i].frame) << "step " << i;
        apng.apply(next, canvas);
        EXPECT_EQ(canvas, rgb_of(waits[i].second)) << "step " << i;
        ++next;
    }
    EXPECT_EQ(next, frames.size()) << "frames beyond the steps that changed the screen";
    EXPECT_EQ(canvas, rgb_of(run->board->lcd.snapshot()));
}

TEST(Audio, TheWavHoldsEverythingHeardForTheWholeRun)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    Program p;
    p.call(BUZZ, {1000, 10}).call(DELAY, {250}).call(BUZZ, {500, 5}).call(DELAY, {100}).call(RESET);
    ASSERT_EQ(run_cli("run " + p.write(dir).string() + " --audio " + (dir / "a.wav").string()), 0);

    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "a.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.samplerate, 8000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The run lasts 350 ms of waits plus five calls of 2 us: 2800 samples.
    ASSERT_EQ(info.frames, 2800);
    std::vector<short> s(std::size_t(info.frames));
    sf_read_short(f, s.data(), info.frames);
    sf_close(f);
    // 1000 Hz from 2 us on for 100 ms, then silence, then 500 Hz for 50 ms.
    for (int i = 0; i < 800; ++i)
        ASSERT_EQ(s[std::size_t(i)], (i / 4) % 2 ? -6000 : 6000) << i;
    for (int i = 800; i < 2000; ++i)
        ASSERT_EQ(s[std::size_t(i)], 0) << i;
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(s[std::size_t(2000 + i)], (i / 8) % 2 ? -6000 : 6000) << i;
    for (int i = 2400; i < 2800; ++i)
        ASSERT_EQ(s[std::size_t(i)], 0) << i;
}

TEST(LevelLog, OneLinePerChangeAfterThePowerOnLevel)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    Program p;
    p.call(SET_LEVEL, {5}).call(DELAY, {10}).call(SET_LEVEL, {5}).call(SET_LEVEL, {300}).call(SET_LEVEL, {0})
        .call(RESET);
    ASSERT_EQ(run_cli("run " + p.write(dir).string() + " --level-log " + (dir / "l.csv").string()), 0);
    // Calls take 2 us each: the first ends at 2, the wait ends at 10004.
    EXPECT_EQ(read_text(dir / "l.csv"), "time_us,level\n0,0\n2,5\n10008,44\n10010,0\n");
}

TEST(TraceOmit, OmittedServicesLeaveTheTraceAndAreCountedAtTheEnd)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    Program p;
    p.call(PUT_PIXEL, {1, 1, 1}).call(PUT_PIXEL, {2, 2, 2}).call(DELAY, {1}).call(PUT_PIXEL, {3, 3, 3})
        .call(BUZZ, {100, 1}).call(RESET);
    const auto image = p.write(dir).string();
    ASSERT_EQ(run_cli("run " + image + " --trace " + (dir / "t.jsonl").string() +
                       " --trace-omit Put_Pixel,Buzz"),
              0);
    std::istringstream lines(read_text(dir / "t.jsonl"));
    std::vector<std::string> got;
    for (std::string line; std::getline(lines, line);)
        got.push_back(line);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].find("\"seq\":2,"), std::string::npos) << got[0];
    EXPECT_NE(got[0].find("\"name\":\"Delay\""), std::string::npos) << got[0];
    EXPECT_NE(got[1].find("\"seq\":5,"), std::string::npos) << got[1];
    EXPECT_NE(got[1].find("\"name\":\"Reset\""), std::string::npos) << got[1];
    EXPECT_EQ(got[2], "{\"summary\":{\"calls\":6,\"interrupts\":0,\"omitted\":{\"Buzz\":1,\"Put_Pixel\":3}}}");

    // Without --trace-omit the trace has no summary line.
    ASSERT_EQ(run_cli("run " + image + " --trace " + (dir / "full.jsonl").string()), 0);
    EXPECT_EQ(read_text(dir / "full.jsonl").find("summary"), std::string::npos);

    std::string err;
    EXPECT_EQ(run_cli("run " + image + " --trace " + (dir / "x.jsonl").string() + " --trace-omit Put_Pixle", &err), 2);
    EXPECT_NE(err.find("no service named Put_Pixle"), std::string::npos) << err;
}

TEST(Terminal, TermPrintStringReachesStandardOutput)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    Program p;
    // The text goes after the program: three calls of ten words each.
    const std::uint32_t text = RAM_BASE + 4 * 30;
    p.call(636, {text}).call(636, {text + 4}).call(RESET);
    const char bytes[] = "x = 12\n";  // eight bytes with the NUL
    for (int w = 0; w < 2; ++w) {
        std::uint32_t word = 0;
        for (int i = 0; i < 4; ++i)
            word |= std::uint32_t(std::uint8_t(bytes[4 * w + i])) << (8 * i);
        p.words.push_back(word);
    }
    const auto e = harness::run_boardsim({"run", p.write(dir).string()}, dir);
    ASSERT_EQ(e.status, 0) << e.err;
    EXPECT_EQ(e.out, "x = 12\n12\n");
}

TEST(Determinism, SameImageAndScenarioGiveByteIdenticalOutputsPacedOrNot)
{
    const harness::ScratchFolder dir = harness::case_folder("boardsim_outputs");
    const std::string outputs[] = {"trace.jsonl", "audio.wav", "capture.png", "level.csv", "screen.png"};
    auto run_into = [&](const std::string& name, const std::string& extra) {
        const fs::path d = dir / name;
        fs::create_directories(d);
        const std::string args = "run " + harness::image_path("talkgrid") + " --scenario " + SOURCE_DIR +
                                 "/programs/talkgrid/scenario.txt --for 5s --trace " + (d / "trace.jsonl").string() +
                                 " --audio " + (d / "audio.wav").string() + " --record " +
                                 (d / "capture.png").string() + " --level-log " + (d / "level.csv").string() +
                                 " --screenshot " + (d / "screen.png").string() + extra;
        return run_cli(args);
    };
    ASSERT_EQ(run_into("first", ""), 0);
    ASSERT_EQ(run_into("second", ""), 0);
    for (const auto& o : outputs) {
        const auto a = harness::read_bytes(dir / "first" / o);
        EXPECT_FALSE(a.empty()) << o;
        EXPECT_EQ(a, harness::read_bytes(dir / "second" / o)) << o;
    }
    // The first five seconds of talkgrid speak two words: the track is not silent.
    SF_INFO info{};
    SNDFILE* f = sf_open((dir / "first" / "audio.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(info.frames, 5 * 8000);
    std::vector<short> s(std::size_t(info.frames));
    sf_read_short(f, s.data(), info.frames);
    sf_close(f);
    EXPECT_TRUE(std::any_of(s.begin(), s.end(), [](short v) { return v != 0; }));

    // Paced to the wall clock, a short run takes at least its virtual time
    // and writes the same files.
    Program p;
    p.call(PUT_PIXEL, {1, 1, 0xFFFF}).call(BUZZ, {440, 5}).call(DELAY, {300}).call(RESET);
    const auto image = p.write(dir).string();
    const std::string args = " --audio " + (dir / "p.wav").string() + " --record " + (dir / "p.png").string();
    ASSERT_EQ(run_cli("run " + image + args), 0);
    const auto unpaced_wav = harness::read_bytes(dir / "p.wav"), unpaced_png = harness::read_bytes(dir / "p.png");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(run_cli("run " + image + args + " --realtime"), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(harness::read_bytes(dir / "p.wav"), unpaced_wav);
    EXPECT_EQ(harness::read_bytes(dir / "p.png"), unpaced_png);
}
