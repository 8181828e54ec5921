// slider on the simulated board: the level it sends on every pass, the
// track band and level formula at their edges, and the close area that
// restarts the board. The window it draws and its first level are golden
// runs (tests/golden/slider).
#include <gtest/gtest.h>

#include <optional>

#include "tests/harness.h"

namespace {

using harness::Call;
using Args = std::vector<std::uint32_t>;

constexpr boardsim::Micros MS = 1000;

// Calls of the set-up, before the first Get_Touch.
constexpr std::size_t SETUP_CALLS = 12;

std::unique_ptr<harness::Run> run_slider(boardsim::Micros limit,
                                         const std::function<void(boardsim::Board&)>& setup = {})
{
    return harness::run_image("slider", limit, setup);
}

// The calls of one pass of the loop: from its Get_Touch up to and including
// its Delay (or up to the end of the record if the pass was cut short).
std::vector<Call> pass(const harness::Run& run, int index)
{
    const auto& calls = run.calls();
    std::size_t i = SETUP_CALLS;
    for (int p = 0; p < index && i < calls.size(); ++i)
        if (calls[i].name == "Delay")
            ++p;
    std::vector<Call> out;
    for (; i < calls.size(); ++i) {
        out.push_back(calls[i]);
        if (calls[i].name == "Delay")
            break;
    }
    return out;
}

std::vector<std::string> names(const std::vector<Call>& calls)
{
    std::vector<std::string> out;
    for (const auto& c : calls)
        out.push_back(c.name);
    return out;
}

TEST(Slider, WithoutATouchEveryPassResendsTheLevelAndNeverResets)
{
    auto run = run_slider(1050 * MS);
    // Zeroed ER_ZI: the close test sees x = y = 0 before the first touch.
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;
    EXPECT_TRUE(run->calls_named("Reset").empty());
    const std::vector<std::string> quiet = {"Get_Touch", "Set_Level", "Delay"};
    for (int p = 0; p < 10; ++p) {
        const auto calls = pass(*run, p);
        ASSERT_EQ(names(calls), quiet) << "pass " << p;
        EXPECT_EQ(calls[0].args, Args{64});
        EXPECT_EQ(calls[1].args, Args{63}) << "pass " << p;
        EXPECT_EQ(calls[2].args, Args{100});
    }
    EXPECT_EQ(run->board->level.current(), 63u);
}

// One touch held from the start: what the first pass does with it.
struct TouchCase {
    std::uint32_t x, y;
    std::optional<std::uint32_t> level;  // set by a touch in the track band
    std::string digits;                  // printed at x - 12 when in the band
    bool resets;
};

void PrintTo(const TouchCase& t, std::ostream* os)
{
    *os << "(" << t.x << ", " << t.y << ")";
}

class SliderTouch : public ::testing::TestWithParam<TouchCase> {};

TEST_P(SliderTouch, FirstPass)
{
    const TouchCase& t = GetParam();
    auto run = run_slider(150 * MS, [&](boardsim::Board& b) { b.touch.press(t.x, t.y); });
    const auto calls = pass(*run, 0);

    std::vector<std::string> expected = {"Get_Touch", "Print_String", "Print_String"};
    if (t.level)
        expected.insert(expected.end(), {"Set_Color", "Box", "Print_String"});
    expected.push_back("Set_Level");
    if (t.resets)
        expected.push_back("Reset");
    else
        expected.push_back("Delay");
    ASSERT_EQ(names(calls), expected);

    EXPECT_EQ(calls[0].result, (t.y << 10) | t.x);
    EXPECT_EQ(calls[1].args[0], 350u);
    EXPECT_EQ(calls[1].args[1], 20u);
    EXPECT_EQ(calls[2].args[0], 350u);
    EXPECT_EQ(calls[2].args[1], 40u);
    char x_text[16], y_text[16];
    std::snprintf(x_text, sizeof x_text, "x = %4u", t.x);
    std::snprintf(y_text, sizeof y_text, "y = %4u", t.y);
    EXPECT_EQ(calls[1].text, x_text);
    EXPECT_EQ(calls[2].text, y_text);

    std::size_t i = 3;
    if (t.level) {
        EXPECT_EQ(calls[3].args, Args{0x001F});
        EXPECT_EQ(calls[4].args, (Args{20, 150, 220, 170}));
        EXPECT_EQ(calls[5].args[0], t.x - 12);
        EXPECT_EQ(calls[5].args[1], 160u);
        EXPECT_EQ(calls[5].text, t.digits);
        i = 6;
    }
    EXPECT_EQ(calls[i].args, Args{t.level.value_or(63)});
    EXPECT_EQ(run->result.outcome, t.resets ? boardsim::Outcome::Reset : boardsim::Outcome::TimeLimit)
        << run->result.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SliderTouch,
    ::testing::Values(
        // The band's corners and the formula's ends.
        TouchCase{21, 141, 1, "001", false}, TouchCase{199, 179, 253, "253", false},
        TouchCase{110, 160, 127, "127", false},
        // Just outside the band, still on the drawn track or beside it.
        TouchCase{20, 160, {}, "", false}, TouchCase{200, 160, {}, "", false},
        TouchCase{220, 160, {}, "", false}, TouchCase{100, 140, {}, "", false},
        TouchCase{100, 180, {}, "", false},
        // The close area's edges: y < 30 and x > 200, read-out included.
        TouchCase{201, 29, {}, "", true}, TouchCase{350, 20, {}, "", true},
        TouchCase{200, 29, {}, "", false}, TouchCase{201, 30, {}, "", false}));

// Every column of the band, one per pass: level (x - 20) * 255 / 180,
// truncated, and the digits 12 pixels left of the finger.
TEST(Slider, EveryBandColumnGivesItsLevel)
{
    std::string error;
    auto image = boardsim::load_image_file(harness::image_path("slider"), error);
    ASSERT_TRUE(image) << error;
    auto run = harness::prepare(*image);
    boardsim::Board& board = *run->board;
    // Moves the finger one column on at each pass's Delay.
    std::uint32_t x = 21;
    board.touch.press(x, 160);
    run->recorder->on_call = [&](const Call& c) {
        if (c.name == "Delay" && x <= 199)
            board.touch.press(++x, 160);
    };
    run->machine->set_time_limit(182 * 100 * MS);
    run->result = run->machine->run();
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;

    for (std::uint32_t col = 21; col <= 199; ++col) {
        const auto calls = pass(*run, int(col - 21));
        ASSERT_EQ(calls.size(), 8u) << "x = " << col;
        const std::uint32_t level = (col - 20) * 255 / 180;
        char digits[8];
        std::snprintf(digits, sizeof digits, "%03u", level);
        EXPECT_EQ(calls[5].args[0], col - 12);
        EXPECT_EQ(calls[5].text, digits) << "x = " << col;
        EXPECT_EQ(calls[6].args, Args{level}) << "x = " << col;
    }
    // x = 200 is past the band: the level of 199 stays.
    const auto after = pass(*run, 179);
    ASSERT_EQ(names(after), (std::vector<std::string>{"Get_Touch", "Print_String", "Print_String",
                                                      "Set_Level", "Delay"}));
    EXPECT_EQ(after[3].args, Args{253});
}

TEST(Slider, LevelAndLastReadingOutliveTheFinger)
{
    // Down on the track, lifted after the first pass, then down off the
    // track and lifted again: the level is sent unchanged on every pass.
    auto run = run_slider(1000 * MS, [](boardsim::Board& b) {
        b.touch.press(110, 160);
        b.clock.schedule(50 * MS, "release", [&b](auto) { b.touch.release(); });
        b.clock.schedule(350 * MS, "touch", [&b](auto) { b.touch.press(300, 200); });
        b.clock.schedule(450 * MS, "release", [&b](auto) { b.touch.release(); });
    });
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;
    const auto levels = run->calls_named("Set_Level");
    ASSERT_GE(levels.size(), 9u);
    for (const auto& c : levels)
        EXPECT_EQ(c.args, Args{127});
    // Set-up 3, the track touch 3, the later touch only its read-out.
    EXPECT_EQ(run->calls_named("Print_String").size(), 3u + 3u + 2u);
    // The screen still shows the number where the finger was.
    bool white = false;
    for (int y = 150; y <= 160; ++y)
        for (int x = 98; x < 98 + 24; ++x)
            white |= run->board->lcd.pixel(x, y) == 0xFFFF;
    EXPECT_TRUE(white);
    EXPECT_TRUE(run->calls_named("Reset").empty());
}

TEST(Slider, ANewNumberWipesTheOldOne)
{
    auto run = run_slider(250 * MS, [](boardsim::Board& b) {
        b.touch.press(40, 160);
        b.clock.schedule(150 * MS, "move", [&b](auto) { b.touch.press(180, 160); });
    });
    const auto& lcd = run->board->lcd;
    // The first number's cells (28-51) are track blue again, the new one's
    // (168-191) hold white digits; the 063 of the start is gone too.
    for (int y = 150; y <= 160; ++y)
        for (int x : {28, 35, 43, 51, 75, 83, 91})
            EXPECT_EQ(lcd.pixel(x, y), 0x001Fu) << x << "," << y;
    bool white = false;
    for (int y = 150; y <= 160; ++y)
        for (int x = 168; x < 192; ++x)
            white |= lcd.pixel(x, y) == 0xFFFF;
    EXPECT_TRUE(white);
}

}  // namespace
