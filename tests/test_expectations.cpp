// Expectations in scenario files (expect lines): what the parser takes and
// rejects, and, through the real boardsim on small images, each kind
// holding and failing at its exact instant, the status and message of the
// first that fails, the actual and diff pictures of a screen that differs
// (read back pixel by pixel), and --update-expected.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "png_file.h"
#include "scenario.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"
#include "tests/harness.h"

namespace {

namespace fs = std::filesystem;
using boardsim::Expectation;
using boardsim::RgbPicture;
using Kind = Expectation::Kind;

// The exit statuses of boardsim that these tests tell apart: 4 when an expectation fails, 2 when
// an input cannot be used. The cases below also use 0 for a run whose expectations held and 1 for
// a program that faulted.
constexpr int EXIT_EXPECTATION = 4;
constexpr int EXIT_BAD_INPUT = 2;

// ---- The parser --------------------------------------------------------------

TEST(ExpectationFormat, ReadsEveryKindWithItsLineAndValues)
{
    const std::string text =
        "# header\n"
        "1s expect screen shots/a.png\n"
        "1s expect screen a.png 10 20 30 40\n"
        "2s expect terminal  Key  1 # as written\t \r\n"
        "3s expect level 255\n"
        "3s expect calls Delay 7\n"
        "3s expect calls Put_Pixel >=1000\n"
        "4s expect ended\n"
        "4s end\n";
    std::string error;
    const auto s = boardsim::parse_scenario(text, "s.txt", "/data", error);
    ASSERT_TRUE(s) << error;
    // Expect lines go into a list of their own and are not events; the end line appears in
    // neither.
    EXPECT_TRUE(s->events.empty());
    ASSERT_EQ(s->expectations.size(), 7u);
    const auto& e = s->expectations;
    for (std::size_t i = 0; i < e.size(); ++i) {
        EXPECT_EQ(e[i].source, "s.txt");
        EXPECT_EQ(e[i].line, i + 2);
    }
    EXPECT_EQ(e[0].kind, Kind::Screen);
    EXPECT_EQ(e[0].at, 1'000'000u);
    // A relative picture path is joined to the folder given as the third argument.
    EXPECT_EQ(e[0].file, fs::path("/data/shots/a.png"));
    // No rectangle means that the whole screen is compared.
    EXPECT_FALSE(e[0].region);
    ASSERT_TRUE(e[1].region);
    EXPECT_EQ((std::vector<int>{e[1].region->x, e[1].region->y, e[1].region->width, e[1].region->height}),
              (std::vector<int>{10, 20, 30, 40}));
    EXPECT_EQ(e[2].kind, Kind::Terminal);
    // The blanks before the text and the tab, space and carriage return after it are dropped. The
    // doubled space inside is kept, and the # does not start a comment here.
    EXPECT_EQ(e[2].text, "Key  1 # as written");
    EXPECT_EQ(e[3].kind, Kind::Level);
    EXPECT_EQ(e[3].value, 255u);
    EXPECT_EQ(e[4].kind, Kind::Calls);
    EXPECT_EQ(e[4].text, "Delay");
    EXPECT_EQ(e[4].value, 7u);
    EXPECT_FALSE(e[4].at_least);
    EXPECT_EQ(e[5].text, "Put_Pixel");
    // The >= goes into at_least, and the value holds the number alone.
    EXPECT_EQ(e[5].value, 1000u);
    EXPECT_TRUE(e[5].at_least);
    EXPECT_EQ(e[6].kind, Kind::Ended);
    // An expectation at the very instant of the end is accepted; the last case of the next test
    // shows that a later one is not.
    EXPECT_EQ(e[6].at, 4'000'000u);
}

// Each text must make the whole parse fail with exactly this message, including the file name and
// the line number.
TEST(ExpectationFormat, RejectsWhatItCannotCheck)
{
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"1s expect", "s.txt:1: expect needs what: screen, terminal, level, calls or ended"},
        {"1s expect colour red", "s.txt:1: no expectation 'colour' (screen, terminal, level, calls or ended)"},
        {"1s expect screen", "s.txt:1: expect screen needs FILE.png, or FILE.png X Y W H"},
        {"1s expect screen a.png 1 2 3", "s.txt:1: expect screen needs FILE.png, or FILE.png X Y W H"},
        {"1s expect screen a.bmp", "s.txt:1: an expected screen is a .png file, not 'a.bmp'"},
        {"1s expect screen a.png 470 0 11 10", "s.txt:1: the rectangle '470' '0' '11' '10' (X Y W H) is not inside the screen (480 x 272)"},
        {"1s expect screen a.png 0 262 10 11", "s.txt:1: the rectangle '0' '262' '10' '11' (X Y W H) is not inside the screen (480 x 272)"},
        {"1s expect screen a.png 0 0 0 10", "s.txt:1: the rectangle '0' '0' '0' '10' (X Y W H) is not inside the screen (480 x 272)"},
        {"1s expect screen a.png -1 0 10 10", "s.txt:1: the rectangle '-1' '0' '10' '10' (X Y W H) is not inside the screen (480 x 272)"},
        {"1s expect terminal   ", "s.txt:1: expect terminal needs TEXT"},
        {"1s expect level 256", "s.txt:1: level '256' is not one of 0-255"},
        {"1s expect level", "s.txt:1: expect level needs V"},
        {"1s expect calls Set_Levle 1", "s.txt:1: no service 'Set_Levle'"},
        {"1s expect calls Delay", "s.txt:1: expect calls needs NAME N (or NAME >=N)"},
        {"1s expect calls Delay >=x", "s.txt:1: not a number of calls: '>=x' (N or >=N)"},
        {"1s expect calls Delay 0x10", "s.txt:1: not a number of calls: '0x10' (N or >=N)"},
        {"1s expect ended now", "s.txt:1: expect ended takes no values"},
        {"soon expect ended", "s.txt:1: not a time: 'soon' (a number with us, ms, s or min; a bare number is ms)"},
        {"1s end\n2s expect ended", "s.txt:2: this expectation at 2000ms comes after the end at 1000ms (line 1)"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(boardsim::parse_scenario(c.text, "s.txt", "/data", error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// ---- Runs --------------------------------------------------------------------

struct RunCase {
    // Serves as the test's name and as part of its scratch folder's name, so it must be unique and
    // made of letters, digits and underscores only.
    const char* name;
    const char* image;
    const char* scenario;
    // Added to the command line after the image and the scenario.
    std::vector<std::string> options;
    int status;
    std::vector<std::string> messages;  // each on standard error
    std::vector<std::string> not_said;  // none of these
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// RunCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExpectationRun : public ::testing::TestWithParam<RunCase> {};

// printf_check writes "term 12 ab\n" with Term_Print_String, a call that
// ends at 44 us; its Delay(10) call ends at 46 us, its Reset call starts
// at 10046 us and ends at 10048 us. slider sets the level from the finger's
// column, (x - 20) * 255 / 180.
TEST_P(ExpectationRun, StatusAndMessage)
{
    const RunCase& c = GetParam();
    harness::ScratchFolder dir(std::string("expect_run_") + c.name);
    // The temporary stream is closed at the end of this statement, so the scenario is complete on
    // disk before the other process opens it.
    std::ofstream(dir / "s.txt") << c.scenario;
    std::vector<std::string> args = {"run", harness::image_path(c.image), "--scenario", (dir / "s.txt").string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto run = harness::run_boardsim(args, dir);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Messages are looked for as substrings, so a case can give just the part that matters; its
    // line break, where given, pins the end of the message.
    for (const auto& m : c.messages)
        EXPECT_NE(run.err.find(m), std::string::npos) << "no \"" << m << "\" in:\n" << run.err;
    for (const auto& m : c.not_said)
        EXPECT_EQ(run.err.find(m), std::string::npos) << "\"" << m << "\" in:\n" << run.err;
}

// The cases stand on either side of an instant. The terminal has its text at 44 us and not at 43
// us, and Delay counts from 46 us, when its call ends, though its wait goes on. A finger at column
// 199 gives 179 * 255 / 180 = 253, and at 110 it gives 90 * 255 / 180 = 127, rounded down, so 128
// fails. Expectations later than the program's own end are checked on the final state, but those
// after a time limit fail. The lambda at the end names each test after its case.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExpectationRun,
    ::testing::Values(
        RunCase{"terminal_when_its_call_ends", "printf_check", "44us expect terminal term 12 ab\n", {}, 0,
                {"boardsim: 1 expectation held\n"}, {}},
        RunCase{"terminal_before_its_call_ends", "printf_check", "43us expect terminal term 12 ab\n", {},
                EXIT_EXPECTATION,
                {"s.txt:1: at 43us the terminal's output has no \"term 12 ab\"; it is empty\n"}, {}},
        RunCase{"terminal_text_as_written", "printf_check", "1s expect terminal term  12 ab\n", {},
                EXIT_EXPECTATION,
                {"s.txt:1: at 1000ms the terminal's output has no \"term  12 ab\"; it is \"term 12 ab\\n\"\n"},
                {}},
        RunCase{"calls_a_wait_in_progress_counts", "printf_check",
                "46us expect calls Delay 1\n5ms expect calls Delay 1\n5ms expect calls Print_String 21\n", {}, 0,
                {"boardsim: 3 expectations held\n"}, {}},
        RunCase{"calls_before_the_call_ends", "printf_check", "45us expect calls Delay 1\n", {},
                EXIT_EXPECTATION, {"s.txt:1: at 45us Delay has been called 0 times, expected 1\n"}, {}},
        RunCase{"calls_at_least", "printf_check",
                "1s expect calls Print_String >=21\n1s expect calls Put_Pixel >=0\n", {}, 0,
                {"boardsim: 2 expectations held\n"}, {}},
        RunCase{"calls_at_least_fails", "printf_check", "1s expect calls Print_String >=22\n", {},
                EXIT_EXPECTATION, {"s.txt:1: at 1000ms Print_String has been called 21 times, expected at least 22\n"},
                {}},
        RunCase{"level", "slider", "500ms touch 199 160\n1s expect level 253\n1s end\n", {}, 0,
                {"boardsim: 1 expectation held\n"}, {}},
        RunCase{"level_fails", "slider", "500ms touch 110 160\n1s expect level 128\n1s end\n", {},
                EXIT_EXPECTATION, {"s.txt:2: at 1000ms the level is 127, expected 128\n"}, {}},
        RunCase{"ended_during_the_reset_call", "printf_check", "10047us expect ended\n", {}, EXIT_EXPECTATION,
                {"s.txt:1: at 10047us the program has not ended (it has neither called Reset nor returned from Main)\n"},
                {}},
        RunCase{"ended_checked_on_the_final_state", "printf_check",
                "10048us expect ended\n1h expect ended\n1h expect calls Reset 1\n", {}, 0,
                {"boardsim: 3 expectations held\n"}, {}},
        RunCase{"after_the_time_limit", "printf_check", "5ms expect calls Delay 1\n9ms expect ended\n",
                {"--for", "8ms"}, EXIT_EXPECTATION,
                {"s.txt:2: the run ended at 8ms (time limit reached), before this expectation at 9ms\n"}, {}},
        // The first to fail ends the run there; the one after it is never checked.
        RunCase{"first_failure_ends_the_run", "printf_check", "5ms expect calls Delay 2\n6ms expect calls Delay 3\n",
                {}, EXIT_EXPECTATION,
                {"printf_check.elf at 0.005 s: an expectation did not hold\n", "s.txt:1: at 5ms Delay has been"},
                {"s.txt:2", "expectations held", "Reset"}},
        // A fault keeps its own status; what it did not reach stays unchecked.
        RunCase{"a_fault_comes_first", "bad_read", "1h expect ended\n", {}, 1,
                {"boardsim: 0 expectations held, 1 not checked: the run ended first\n"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ExpectationRun, TheOtherOutputsAreWrittenUpToTheFailure)
{
    harness::ScratchFolder dir("expect_outputs");
    // At 5 ms the program is inside the wait of its Delay, which lasts from 46 us to 10046 us. The
    // expectation therefore fails after Delay was called and before Reset is.
    std::ofstream(dir / "s.txt") << "5ms expect ended\n";
    const auto run = harness::run_boardsim({"run", harness::image_path("printf_check"), "--scenario",
                                            (dir / "s.txt").string(), "--trace", (dir / "t.jsonl").string(),
                                            "--screenshot", (dir / "shot.png").string()},
                                           dir);
    ASSERT_EQ(run.status, EXIT_EXPECTATION) << run.err;
    const std::string trace = harness::read_text(dir / "t.jsonl");
    EXPECT_NE(trace.find("\"name\":\"Delay\""), std::string::npos);
    EXPECT_EQ(trace.find("\"name\":\"Reset\""), std::string::npos) << "the run went on past the failure";
    std::string error;
    // Reading the picture back shows that a whole PNG was written, not just that a file exists.
    EXPECT_TRUE(boardsim::read_png((dir / "shot.png").string(), error)) << error;
}

// ---- Screens -----------------------------------------------------------------

std::uint8_t* at(RgbPicture& p, int x, int y)
{
    // Rows follow each other without padding, three bytes to a pixel. In a picture 480 wide, (7,
    // 3) starts at byte (3 * 480 + 7) * 3 = 4341. The position must lie inside the picture, and
    // the pointer holds only until the pixel vector is resized or replaced.
    return &p.rgb[(std::size_t(y) * std::size_t(p.width) + std::size_t(x)) * 3];
}

// Throws instead of returning an empty picture, so a file that cannot be read fails the test with
// the reader's message before any pixel is used.
RgbPicture read(const fs::path& path)
{
    std::string error;
    auto p = boardsim::read_png(path.string(), error);
    if (!p)
        throw std::runtime_error(error);
    // The picture sits inside an optional, so returning it would copy the pixels without the
    // explicit move.
    return std::move(*p);
}

void write(const fs::path& path, const RgbPicture& p)
{
    std::string error;
    if (!boardsim::write_png(path.string(), p, error))
        throw std::runtime_error(error);
}

// printf_check's final screen, from --screenshot, and a copy of it with two
// pixels changed: (7, 3) to #123456 and (100, 200) to #FFFFFF.
class ScreenExpectation : public ::testing::Test {
protected:
    // Runs before each test, on a new fixture object, so one test's changes to the pictures are
    // made anew for the next. A failed ASSERT here keeps the test body from running.
    void SetUp() override
    {
        const auto run = harness::run_boardsim(
            {"run", harness::image_path("printf_check"), "--screenshot", (dir / "ref.png").string()}, dir);
        ASSERT_EQ(run.status, 0) << run.err;
        ref = read(dir / "ref.png");
        // The tests index the picture with fixed positions up to (479, 271), which is only valid
        // for this size.
        ASSERT_EQ(ref.width, 480);
        ASSERT_EQ(ref.height, 272);
        // A copy, so that ref stays the true screen that the tests compare with.
        RgbPicture bad = ref;
        const std::uint8_t a[3] = {0x12, 0x34, 0x56}, b[3] = {0xFF, 0xFF, 0xFF};
        std::copy_n(a, 3, at(bad, 7, 3));
        std::copy_n(b, 3, at(bad, 100, 200));
        // If this pixel were white already, bad.png would differ from the screen in one pixel and
        // the counts of two below would be wrong.
        ASSERT_FALSE(std::equal(b, b + 3, at(ref, 100, 200))) << "the changed pixel must differ";
        write(dir / "bad.png", bad);
    }

    // Writes the scenario over the last one, so a test can call this several times. The scenario
    // lies in the same folder as the pictures, which is why its lines can name them without a
    // path.
    harness::Ended run(const std::string& scenario, std::vector<std::string> options = {})
    {
        std::ofstream(dir / "s.txt") << scenario;
        std::vector<std::string> args = {"run", harness::image_path("printf_check"), "--scenario",
                                         (dir / "s.txt").string()};
        args.insert(args.end(), options.begin(), options.end());
        return harness::run_boardsim(args, dir);
    }

    harness::ScratchFolder dir{"expect_screen"};
    RgbPicture ref;
};

TEST_F(ScreenExpectation, TheScreenshotOfTheSameRunHolds)
{
    // At 1 s the program has long ended, its Reset call being over at 10048 us, so this compares
    // the final screen, the same one the screenshot shows.
    const auto r = run("1s expect screen ref.png\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("boardsim: 1 expectation held\n"), std::string::npos) << r.err;
    // The actual and diff pictures are left only when a comparison fails.
    EXPECT_FALSE(fs::exists(dir / "ref-actual.png"));
    EXPECT_FALSE(fs::exists(dir / "ref-diff.png"));
}

TEST_F(ScreenExpectation, ADifferenceNamesTheFirstPixelAndLeavesActualAndDiffBesideTheScenario)
{
    const auto r = run("1s expect screen bad.png\n");
    ASSERT_EQ(r.status, EXIT_EXPECTATION) << r.err;
    // Room for the #, six hexadecimal digits and the terminating zero.
    char actual_colour[8];
    // The message must name the colour really on the screen, so it is taken from the reference
    // screenshot and not written into the test.
    const std::uint8_t* p = at(ref, 7, 3);
    std::snprintf(actual_colour, sizeof actual_colour, "#%02X%02X%02X", p[0], p[1], p[2]);
    // The first pixel is the first in row order, so (7, 3) comes before (100, 200). The text stops
    // after "see ", which leaves the file names that follow to the checks below.
    const std::string want = "s.txt:1: at 1000ms the screen differs from bad.png in 2 pixels; the first, at (7, 3), is " +
                             std::string(actual_colour) + ", expected #123456; see ";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;

    // The actual screen as it was; the diff: the two pixels magenta, every
    // other pixel the actual one with each RGB565 channel halved.
    RgbPicture actual = read(dir / "bad-actual.png");
    EXPECT_EQ(actual.rgb, ref.rgb);
    RgbPicture diff = read(dir / "bad-diff.png");
    ASSERT_EQ(diff.rgb.size(), ref.rgb.size());
    // Repeats the halving in the channel's own bits and widens the result to eight by copying its
    // top bits into the low ones. For 0xFF in 5 bits: 31 is halved to 15, which becomes 120 + 3 =
    // 123. In 6 bits: 63 gives 31, which becomes 124 + 1 = 125.
    const auto halved = [](std::uint8_t c8, int bits) {
        const unsigned c = unsigned(c8) >> (8 - bits) >> 1;  // the channel's bits, halved
        return std::uint8_t(bits == 5 ? (c << 3 | c >> 2) : (c << 2 | c >> 4));
    };
    int wrong = 0;
    for (int y = 0; y < 272; ++y)
        for (int x = 0; x < 480; ++x) {
            const bool changed = (x == 7 && y == 3) || (x == 100 && y == 200);
            const std::uint8_t* a = at(ref, x, y);
            const std::uint8_t want_pixel[3] = {changed ? std::uint8_t(0xFF) : halved(a[0], 5),
                                                changed ? std::uint8_t(0x00) : halved(a[1], 6),
                                                changed ? std::uint8_t(0xFF) : halved(a[2], 5)};
            // The count goes up only for a pixel that differs, because && skips the increment
            // otherwise. The first three are reported by position and the rest only counted, so a
            // wholly wrong picture does not flood the output.
            if (!std::equal(want_pixel, want_pixel + 3, at(diff, x, y)) && ++wrong <= 3)
                ADD_FAILURE() << "diff pixel (" << x << ", " << y << ")";
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ScreenExpectation, TheDiffGoesWithTheScreenshotWhenOneIsAsked)
{
    // The folder is made first, so that the screenshot and the two pictures have a place to go.
    fs::create_directories(dir / "out");
    const auto r = run("1s expect screen bad.png\n", {"--screenshot", (dir / "out" / "shot.png").string()});
    ASSERT_EQ(r.status, EXIT_EXPECTATION) << r.err;
    // The pictures take their names from the expected file, not from the screenshot, and only
    // their folder from the screenshot's path. Nothing is left beside the scenario then.
    EXPECT_TRUE(fs::exists(dir / "out" / "bad-actual.png"));
    EXPECT_TRUE(fs::exists(dir / "out" / "bad-diff.png"));
    EXPECT_FALSE(fs::exists(dir / "bad-diff.png"));
    EXPECT_EQ(read(dir / "out" / "shot.png").rgb, ref.rgb) << "the screenshot is still written";
}

TEST_F(ScreenExpectation, ARectangleComparesOnlyItsPixels)
{
    struct Case {
        const char* line;
        int status;
        const char* message;
    };
    // X Y W H covers the columns X to X + W - 1 and the rows Y to Y + H - 1. The first rectangle
    // misses both changed pixels, and the third, columns 50 to 149 and rows 100 to 249, holds only
    // (100, 200). The message gives that pixel's place on the screen, not its offset (50, 100) in
    // the rectangle.
    const Case cases[] = {
        {"1s expect screen bad.png 200 0 100 100\n", 0, "1 expectation held"},
        {"1s expect screen bad.png 0 0 7 272\n", 0, "1 expectation held"},  // column 7 is outside
        {"1s expect screen bad.png 50 100 100 150\n", EXIT_EXPECTATION,
         "differs from bad.png in the rectangle 50 100 100 150 in 1 pixel; the first, at (100, 200), is"},
        {"1s expect screen bad.png 0 0 480 272\n", EXIT_EXPECTATION, "in 2 pixels; the first, at (7, 3)"},
    };
    for (const Case& c : cases) {
        const auto r = run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << r.err;
    }
}

TEST_F(ScreenExpectation, UpdatingRewritesOnlyTheRectangleAndCreatesAMissingFileWhole)
{
    // One line for each way an update can go: a picture that differs inside a rectangle, a file
    // that does not exist yet, and a picture that already matches.
    const auto r = run("1s expect screen bad.png 50 100 100 150\n1s expect screen new.png\n1s expect screen ref.png\n",
                       {"--update-expected"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("boardsim: updated " + (dir / "bad.png").string() + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("boardsim: updated " + (dir / "new.png").string() + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("updated " + (dir / "ref.png").string()), std::string::npos) << "ref.png did not change";
    // An updated screen counts as held, as does the one that needed no update.
    EXPECT_NE(r.err.find("3 expectations held"), std::string::npos) << r.err;

    // With no file to keep pixels from, the whole screen is written.
    EXPECT_EQ(read(dir / "new.png").rgb, ref.rgb);
    // Read again from disk, since the run has rewritten it.
    RgbPicture bad = read(dir / "bad.png");
    EXPECT_TRUE(std::equal(at(ref, 100, 200), at(ref, 100, 200) + 3, at(bad, 100, 200))) << "inside: rewritten";
    const std::uint8_t kept[3] = {0x12, 0x34, 0x56};
    EXPECT_TRUE(std::equal(kept, kept + 3, at(bad, 7, 3))) << "outside the rectangle: left as it was";

    // And now the rectangle holds without updating.
    const auto again = run("1s expect screen bad.png 50 100 100 150\n");
    EXPECT_EQ(again.status, 0) << again.err;
}

TEST_F(ScreenExpectation, UpdatingStillFailsOnTheOtherKinds)
{
    // The first line differs too, but it is updated and passes, so the run goes on to the call
    // count, which has no file to update and fails. printf_check calls Delay once.
    const auto r = run("1s expect screen bad.png\n1s expect calls Delay 5\n", {"--update-expected"});
    EXPECT_EQ(r.status, EXIT_EXPECTATION) << r.err;
    EXPECT_NE(r.err.find("s.txt:2: at 1000ms Delay has been called 1 time, expected 5"), std::string::npos) << r.err;
}

TEST_F(ScreenExpectation, AnUnreadableOrWrongSizedPictureStopsTheRunBeforeItStarts)
{
    // A valid picture of 10 x 10 pixels, 300 bytes at three to a pixel, so only its size can be
    // refused.
    write(dir / "small.png", RgbPicture{10, 10, std::vector<std::uint8_t>(300)});
    // The .png name gets it past the parser, which looks at the name alone; it fails when the
    // picture is decoded.
    std::ofstream(dir / "text.png") << "not a picture";
    struct Case {
        const char* line;
        std::string message;
    };
    // The last two messages stop after the colon, so the reader's own reason is not pinned down
    // here.
    const Case cases[] = {
        {"1s expect screen small.png\n", "s.txt:1: " + (dir / "small.png").string() + " is 10 x 10, not a screen of 480 x 272"},
        {"1s expect screen none.png\n", "s.txt:1: cannot read " + (dir / "none.png").string() + ": "},
        {"1s expect screen text.png\n", "s.txt:1: cannot read " + (dir / "text.png").string() + ": "},
    };
    for (const Case& c : cases) {
        const auto r = run(c.line);
        // A picture that cannot be compared is bad input, status 2, and must not be mistaken for a
        // screen that differs, status 4.
        EXPECT_EQ(r.status, EXIT_BAD_INPUT) << c.line << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.line << r.err;
        // The word appears in the report of a failed expectation and in the count of those held,
        // so its absence shows that neither was printed.
        EXPECT_EQ(r.err.find("expectation"), std::string::npos) << "the run should not start: " << r.err;
    }
}

}  // namespace
