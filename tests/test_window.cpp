// The live window on a virtual display (Xvfb): real mouse and key input goes
// in through the X server (xdotool), the window's own screenshot key comes
// back out, and the LCD part of that screenshot must show exactly what a
// headless run with the same input shows; the trace must show that the
// input reached the program. A pause holds the board's clock and does not
// count for the watchdog. The window fits the screen, and resized it scales
// the LCD to fit (captured from the X server with ImageMagick's import);
// the speed keys and fast-forward change the rate that the window reports.
// A session saved with --save-scenario replays headless as the same run:
// the same trace and final screen, byte for byte.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "boardsim/duration.h"
#include "boardsim/png_file.h"
#include "boardsim/scenario.h"
#include "boardsim/window.h"
#include "boardsim/window_audio.h"
#include "boardsim/window_layout.h"
#include "tests/harness.h"
#include "tests/linked_image.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

namespace fs = std::filesystem;

namespace {

// The window's layout: the LCD at the top, the panel below.
constexpr int LCD_W = boardsim::SCREEN_WIDTH, LCD_H = boardsim::SCREEN_HEIGHT;
constexpr int FRAME_H = boardsim::Window::FRAME_HEIGHT;

struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3]; }
};

Picture read_png(const fs::path& path)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Picture p;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        throw std::runtime_error("cannot read " + path.string() + ": " + image.message);
    image.format = PNG_FORMAT_RGB;
    p.width = int(image.width);
    p.height = int(image.height);
    p.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path.string() + ": " + image.message);
    return p;
}

// A windowed run: boardsim in the window under Xvfb, driven by a shell
// fragment of xdotool commands. Nothing waits on the wall clock alone: the
// window reports what it takes in (BOARDSIM_WINDOW_REPORT, see window.h) and
// the fragment waits for those reports, so a loaded machine only makes the
// run slower. The fragment sees $wid (the window) and these functions:
//
//   give WHAT ARGS...  runs `xdotool ARGS...`, which must give the board the
//                      input WHAT ("touch down (30, 30)", "key 0 up"), and
//                      waits until the program has run past it
//   hold S             waits until S seconds of virtual time have passed
//                      since the last input given
//   reach T            waits until the run's virtual time reaches T seconds
//   await ERE [N]      waits until boardsim's log holds N (1) lines matching ERE
//   shot               presses p and waits for the next screenshot
struct WindowRun {
    int status = -1;
    fs::path dir;
    std::optional<harness::ScratchFolder> owner;  // dir, removed with the run
    std::string log;  // boardsim's standard error
    std::string driver_log;

    std::string trace() const { return harness::read_text(dir / "trace.jsonl"); }
    fs::path shot(const std::string& name, int n) const { return dir / (name + "-shot-" + std::to_string(n) + ".png"); }
};

// The run ends by `signal` after the actions, and must end as it asks (128
// plus the signal's number; with 0, the actions end it (Escape) and it
// must end with status 0). The screen's size is Xvfb's (WIDTHxHEIGHTxDEPTH);
// the default one fits the window at scale 2 and no more.
constexpr const char* SCALE_2_SCREEN = "1024x900x24";
WindowRun run_in_window(const std::string& name, const std::string& options, const std::string& actions,
                        int signal = SIGTERM, const std::string& screen = SCALE_2_SCREEN)
{
    const std::string ending = signal ? "kill -" + std::to_string(signal) + " $pid\n" : R"SH(for _ in $(seq $TRIES); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.05
done
kill -0 $pid 2>/dev/null && fail "boardsim did not end"
)SH";
    WindowRun run;
    run.owner.emplace("boardsim-window-" + name);
    run.dir = run.owner->path();
    const std::string script = R"SH(set -u
cd ")SH" + run.dir.string() + R"SH("
BOARDSIM_WINDOW_REPORT=1 SDL_AUDIODRIVER=dummy ")SH" + BOARDSIM_EXE + "\" run \"" + harness::image_path(name) +
                               "\" --window --trace trace.jsonl " + options + R"SH( > boardsim.log 2>&1 &
pid=$!
fail() {
    echo "$*"
    kill $pid 2>/dev/null
    exit 3
}
# Generous: on a loaded machine the run may be many times slower than real time.
TRIES=1200  # of 50 ms: a minute
await() {
    for _ in $(seq $TRIES); do
        [ "$(grep -cE -- "$1" boardsim.log)" -ge "${2:-1}" ] && return 0
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
    done
    [ "$(grep -cE -- "$1" boardsim.log)" -ge "${2:-1}" ] || fail "boardsim did not report '$1' (${2:-1} times)"
}
# Waits for the next rate line of the window.
next_rate() {
    await '^boardsim: window: rate ' $(( $(grep -c '^boardsim: window: rate ' boardsim.log) + 1 ))
}
# The virtual time of the run started last, from the window's time lines.
reached() {
    awk -v t="$1" '/^boardsim: window: run started/ { now = 0 }
                   /^boardsim: window: time / { now = $4 }
                   END { exit !(now + 0 >= t + 0) }' boardsim.log
}
reach() {
    for _ in $(seq $TRIES); do
        reached "$1" && return 0
        kill -0 $pid 2>/dev/null || break
        sleep 0.05
    done
    reached "$1" || fail "the run's virtual time did not reach $1 s"
}
given_at=0
give() {
    local what=$1 n
    shift
    n=$(( $(grep -cE '^boardsim: window: input [0-9]+: ' boardsim.log) + 1 ))
    xdotool "$@"
    await "^boardsim: window: input $n: "
    grep -qF "boardsim: window: input $n: $what at " boardsim.log || fail "xdotool $* gave $(grep -E "^boardsim: window: input $n: " boardsim.log), not $what"
    await "^boardsim: window: input $n reached the program"
    given_at=$(sed -nE "s/^boardsim: window: input $n: .* at ([0-9.]+) s$/\1/p" boardsim.log)
}
hold() {
    reach "$(awk -v a="$given_at" -v s="$1" 'BEGIN { print a + s }')"
}
shots=0
shot() {
    shots=$((shots + 1))
    xdotool key p
    await 'screenshot written' $shots
}
await '^boardsim: window: run started'
wid=$(timeout 60 xdotool search --sync --onlyvisible --name '^boardsim: )SH" + name + R"SH(') || fail "no window"
timeout 60 xdotool windowfocus --sync $wid || fail "cannot focus the window"
)SH" + actions + "\n" + ending + R"SH(wait $pid
status=$?
[ $status -eq )SH" + std::to_string(signal ? 128 + signal : 0) + R"SH( ] || { echo "boardsim ended with status $status, not as signal )SH" +
                               std::to_string(signal) + R"SH( asks"; exit 1; }
)SH";
    harness::write_text(run.dir / "drive.sh", script);
    const std::string cmd = "'" SOURCE_DIR "/tests/with_virtual_display' " + screen + " bash '" + (run.dir / "drive.sh").string() +
                            "' > '" + (run.dir / "driver.log").string() + "' 2>&1";
    run.status = harness::run_command(cmd).status;
    run.log = harness::read_text(run.dir / "boardsim.log");
    run.driver_log = harness::read_text(run.dir / "driver.log");
    return run;
}

// Compares the rectangle `lcd_rect` of a window picture with the board's LCD,
// from LCD row `first_row` on: each window pixel there must have the colour
// of the LCD pixel that nearest-neighbour scaling puts under it. At a scale
// that is not an integer, where the window's scaler rounds a block edge
// the other way, a neighbouring LCD pixel's colour counts too (`slack` 1).
// Colours are compared as the LCD holds them (RGB565): the X server and
// our PNG writer widen them to 8 bits each in their own way. Returns the
// number of window pixels that differ.
int lcd_differences(const Picture& shot, const boardsim::Rect& lcd_rect, const boardsim::Lcd& lcd, int first_row = 0,
                    int slack = 0, bool report = true)
{
    int wrong = 0;
    auto colour = [&](int x, int y) { return lcd.pixel(std::clamp(x, 0, LCD_W - 1), std::clamp(y, 0, LCD_H - 1)); };
    for (int wy = lcd_rect.y; wy < lcd_rect.y + lcd_rect.h; ++wy)
        for (int wx = lcd_rect.x; wx < lcd_rect.x + lcd_rect.w; ++wx) {
            const int x = (wx - lcd_rect.x) * LCD_W / lcd_rect.w, y = (wy - lcd_rect.y) * LCD_H / lcd_rect.h;
            if (y < first_row)
                continue;
            const std::uint8_t* rgb = shot.at(wx, wy);
            const std::uint16_t got = std::uint16_t((rgb[0] >> 3) << 11 | (rgb[1] >> 2) << 5 | rgb[2] >> 3);
            bool matched = false;
            for (int dy = -slack; dy <= slack && !matched; ++dy)
                for (int dx = -slack; dx <= slack && !matched; ++dx)
                    matched = got == colour(x + dx, y + dy);
            if (!matched && ++wrong <= 5 && report)
                ADD_FAILURE() << "LCD pixel (" << x << ", " << y << ") differs in the window at (" << wx << ", " << wy
                              << "): got RGB565 0x" << std::hex << got << ", want 0x" << colour(x, y) << std::dec;
        }
    return wrong;
}

// A window screenshot at an integer `scale`, the panel below: the LCD at
// its top left, every LCD pixel a uniform `scale` x `scale` block.
void expect_lcd_matches(const Picture& shot, int scale, const boardsim::Lcd& lcd, int first_row = 0)
{
    ASSERT_EQ(shot.width, LCD_W * scale);
    ASSERT_EQ(shot.height, FRAME_H * scale);
    EXPECT_EQ(lcd_differences(shot, {0, 0, LCD_W * scale, LCD_H * scale}, lcd, first_row), 0)
        << "window pixels that differ from the headless LCD";
}

// The values of one field in every trace line of a service.
std::vector<std::string> traced(const std::string& trace, const std::string& service, const std::string& field)
{
    std::vector<std::string> out;
    const std::regex re("\"name\":\"" + service + "\".*\"" + field + "\":(\\[[^\\]]*\\]|[0-9]+)");
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            out.push_back(m[1]);
    }
    return out;
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* tool : {"Xvfb", "xdotool"})
            ASSERT_TRUE(harness::find_on_path(tool))
                << tool << " is missing: scripts/setup installs scripts/packages.txt";
    }
};

TEST_F(WindowTest, MouseOnTalkgridCellTouchesThePanelAndPlaysItsWord)
{
    // Pressed at window pixel (61, 61): LCD pixel (30, 30) at scale 2, the
    // middle of the top-left cell, held across a few 100 ms polls.
    auto run = run_in_window("talkgrid", "",
                             "reach 0.5\n"
                             "xdotool mousemove --window $wid 61 61\n"
                             "give 'touch down (30, 30)' mousedown 1\n"
                             "hold 0.3\n"
                             "give 'touch up' mouseup 1\n"
                             "hold 0.2\n"
                             "shot");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;

    const auto trace = run.trace();
    const auto touches = traced(trace, "Get_Touch", "result");
    EXPECT_NE(std::find(touches.begin(), touches.end(), std::to_string((30 << 10) | 30)), touches.end())
        << "no Get_Touch saw the finger at (30, 30)";
    EXPECT_FALSE(traced(trace, "Play_Sound", "args").empty()) << "the cell's word was not played";

    auto headless = harness::run_image("talkgrid", 1'500'000, [](boardsim::Board& b) {
        b.clock.schedule(500'000, "touch", [&b](auto) { b.touch.press(30, 30); });
        b.clock.schedule(800'000, "release", [&b](auto) { b.touch.release(); });
    });
    expect_lcd_matches(read_png(run.shot("talkgrid", 1)), 2, headless->board->lcd);
}

TEST_F(WindowTest, DigitKeyReachesKeyirqAsAnInterruptAtScaleThree)
{
    // Key "1" is the board's key 0: one falling edge, one report, a 1000 Hz beep.
    auto run = run_in_window("keyirq", "--scale 3",
                             "reach 0.3\n"
                             "give 'key 0 down' keydown 1\n"
                             "hold 0.2\n"
                             "give 'key 0 up' keyup 1\n"
                             "hold 0.3\n"
                             "shot",
                             SIGTERM, "1600x1400x24");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;

    const auto trace = run.trace();
    EXPECT_NE(trace.find("\"irq\":16"), std::string::npos) << "no key interrupt was taken";
    const auto buzzes = traced(trace, "Buzz", "args");
    ASSERT_EQ(buzzes.size(), 1u);
    EXPECT_EQ(buzzes[0], "[1000,20]");

    auto headless = harness::run_image("keyirq", 1'000'000, [](boardsim::Board& b) {
        b.clock.schedule(300'000, "key down", [&b](auto) { b.set_key(0, true); });
        b.clock.schedule(500'000, "key up", [&b](auto) { b.set_key(0, false); });
    });
    // The counter line on top counts passes, which depends on when the shot
    // was taken; everything below it (the two report lines) must match.
    expect_lcd_matches(read_png(run.shot("keyirq", 1)), 3, headless->board->lcd, 11);
}

TEST_F(WindowTest, DragMovesTheSliderAndCloseBoxRestartsTheImage)
{
    // A drag along the track from x 40 to x 110 (LCD), each step held over
    // polls; then a tap on the close area, which resets the program, and with
    // --restart the image starts again (the button comes up in the new run).
    std::string drag = "reach 0.5\n"
                       "xdotool mousemove --window $wid 80 320\n"
                       "give 'touch down (40, 160)' mousedown 1\n"
                       "hold 0.3\n";
    for (int x = 50; x <= 110; x += 20)
        drag += "give 'touch down (" + std::to_string(x) + ", 160)' mousemove --window $wid " +
                std::to_string(2 * x) + " 320\nhold 0.3\n";
    drag += "shot\n"
            "give 'touch up' mouseup 1\n"
            "hold 0.2\n"
            "xdotool mousemove --window $wid 468 12\n"
            "give 'touch down (234, 6)' mousedown 1\n"
            "await '^boardsim: window: run started' 2\n"
            "xdotool mouseup 1\n"
            "reach 0.5\n"
            "shot";
    auto run = run_in_window("slider", "--restart --save-scenario session.txt", drag);
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    EXPECT_NE(run.log.find("program called Reset"), std::string::npos) << run.log;
    // The restart began a new recording, written when the run after it
    // ended (by the signal): the drag belongs to the first run only.
    std::string error;
    const auto session = boardsim::load_scenario(run.dir / "session.txt", error);
    ASSERT_TRUE(session) << error;
    EXPECT_TRUE(session->events.empty()) << harness::read_text(run.dir / "session.txt");
    ASSERT_TRUE(session->end.has_value());
    // The window's time runs up to one wait (100 ms) ahead of the board's.
    EXPECT_GE(long(*session->end), 400'000);

    // The first run's last drag position, as the headless run sees it: the
    // finger held at (110, 160).
    auto dragged = harness::run_image("slider", 1'500'000, [](boardsim::Board& b) {
        b.clock.schedule(500'000, "touch", [&b](auto) { b.touch.press(110, 160); });
    });
    expect_lcd_matches(read_png(run.shot("slider", 1)), 2, dragged->board->lcd);

    // The trace is of the run after the restart: it starts from the
    // beginning, at level 63, with no touch yet.
    const auto trace = run.trace();
    const auto fills = traced(trace, "Fill_Screen", "args");
    ASSERT_FALSE(fills.empty());
    EXPECT_EQ(fills[0], "[10]");
    for (const auto& level : traced(trace, "Set_Level", "args"))
        EXPECT_EQ(level, "[63]");
    auto fresh = harness::run_image("slider", 500'000);
    expect_lcd_matches(read_png(run.shot("slider", 2)), 2, fresh->board->lcd);
}

// The window's layout lines (window.h), in the order they came.
struct ReportedLayout {
    int width, height;
    double scale;
    boardsim::Rect lcd;
    std::string panel;
};

std::vector<ReportedLayout> reported_layouts(const std::string& log)
{
    std::vector<ReportedLayout> out;
    const std::regex re("window: layout ([0-9]+) x ([0-9]+), scale ([0-9.]+), LCD at ([0-9]+),([0-9]+) ([0-9]+) x "
                        "([0-9]+), panel (below|beside)");
    for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) {
        const auto& m = *it;
        out.push_back({std::stoi(m[1]), std::stoi(m[2]), std::stod(m[3]),
                       {std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])}, m[8]});
    }
    return out;
}

TEST(WindowLayout, TheLcdFitsTheAreaWithThePanelWhereItLeavesTheLcdLarger)
{
    struct Case {
        int width, height;
        double scale;
        bool beside;
        boardsim::Rect lcd, panel;
    };
    const Case cases[] = {
        // Exactly the frame at scale 1 and 2, the panel below.
        {480, 400, 1, false, {0, 0, 480, 272}, {0, 272, 480, 128}},
        {960, 800, 2, false, {0, 0, 960, 544}, {0, 544, 960, 256}},
        // Wide: the panel beside, the two top-aligned.
        {1920, 544, 2, true, {0, 0, 960, 544}, {960, 0, 960, 256}},
        // Near an integer scale: that scale, centred in bars.
        {1000, 820, 2, false, {20, 10, 960, 544}, {20, 554, 960, 256}},
        // Far from one: the scale that fits, centred.
        {1000, 700, 1.75, false, {80, 0, 840, 476}, {80, 476, 840, 224}},
        {1300, 400, 1300.0 / 960, true, {0, 16, 650, 368}, {650, 16, 650, 173}},
        // Smaller than scale 1.
        {240, 400, 0.5, false, {0, 100, 240, 136}, {0, 236, 240, 64}},
    };
    for (const auto& c : cases) {
        const auto l = boardsim::fit_layout(c.width, c.height);
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        EXPECT_DOUBLE_EQ(l.scale, c.scale);
        EXPECT_EQ(l.beside, c.beside);
        EXPECT_EQ(l.lcd, c.lcd);
        EXPECT_EQ(l.panel, c.panel);
        // The LCD keeps its shape within a pixel and lies in the area.
        EXPECT_NEAR(double(l.lcd.w) / l.lcd.h, double(LCD_W) / LCD_H, 0.01);
        const auto b = l.bounds();
        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= c.width && b.y + b.h <= c.height);
        // The mouse: the LCD's corners and the pixels just outside it.
        int x = -1, y = -1;
        ASSERT_TRUE(l.lcd_pixel(l.lcd.x, l.lcd.y, x, y));
        EXPECT_EQ(std::pair(x, y), std::pair(0, 0));
        ASSERT_TRUE(l.lcd_pixel(l.lcd.x + l.lcd.w - 1, l.lcd.y + l.lcd.h - 1, x, y));
        if (c.scale >= 1)  // smaller, the last LCD pixels have no window pixel of their own
            EXPECT_EQ(std::pair(x, y), std::pair(LCD_W - 1, LCD_H - 1));
        EXPECT_FALSE(l.lcd_pixel(l.lcd.x + l.lcd.w, l.lcd.y, x, y));
        EXPECT_FALSE(l.lcd_pixel(l.lcd.x, l.lcd.y + l.lcd.h, x, y));
        EXPECT_FALSE(l.lcd_pixel(l.lcd.x - 1, l.lcd.y, x, y));
    }
    // Scale 1 fits a 1366 x 768 screen's room, below (the tie's choice); 2 does not.
    bool beside = true;
    EXPECT_EQ(boardsim::largest_integer_scale(1366 - 8, 768 - 36, beside), 1);
    EXPECT_FALSE(beside);
    EXPECT_EQ(boardsim::largest_integer_scale(1920 - 8, 1080 - 36, beside), 2);
    EXPECT_FALSE(beside);
    // A very wide screen: beside fits scale 2, below only 1.
    EXPECT_EQ(boardsim::largest_integer_scale(2000, 600, beside), 2);
    EXPECT_TRUE(beside);
}

TEST_F(WindowTest, OpensWhollyOnA1366By768ScreenAtTheScaleThatFits)
{
    auto run = run_in_window("fontbox", "",
                             "xdotool getwindowgeometry --shell $wid > geometry.txt\n"
                             "await 'window: layout '\n",
                             SIGTERM, "1366x768x24");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    const std::string geometry = harness::read_text(run.dir / "geometry.txt");
    auto field = [&](const std::string& name) {
        std::smatch m;
        if (!std::regex_search(geometry, m, std::regex("(^|\\n)" + name + "=(-?[0-9]+)")))
            return -1000000;
        return std::stoi(m[2]);
    };
    const int x = field("X"), y = field("Y"), w = field("WIDTH"), h = field("HEIGHT");
    EXPECT_GE(x, 0) << geometry;
    EXPECT_GE(y, 0) << geometry;
    EXPECT_LE(x + w, 1366) << geometry;
    EXPECT_LE(y + h, 768) << geometry;
    // Scale 2 (960 x 800) would not fit; scale 1 does.
    EXPECT_EQ(w, 480) << geometry;
    EXPECT_EQ(h, 400) << geometry;
    const auto layouts = reported_layouts(run.log);
    ASSERT_FALSE(layouts.empty()) << run.log;
    EXPECT_EQ(layouts[0].scale, 1.0);
    EXPECT_EQ(layouts[0].lcd, (boardsim::Rect{0, 0, LCD_W, LCD_H}));
    EXPECT_EQ(layouts[0].panel, "below");
}

TEST_F(WindowTest, ResizedTheLcdIsScaledToFitAndTheMouseFollowsIt)
{
    // The window opens at 960 x 800 (scale 2 fits this screen); it is made
    // wide, then a little larger than scale 2, then too small for it; at
    // each size the X server's picture of the window is captured. Last, a
    // press at the middle of talkgrid's top-left cell, LCD pixel (30, 30),
    // at the last size (the LCD 840 x 476 at x 80: window pixel (133, 53)).
    ASSERT_TRUE(harness::find_on_path("import")) << "ImageMagick's import is missing: scripts/setup installs scripts/packages.txt";
    const std::vector<std::pair<int, int>> sizes = {{960, 800}, {1920, 544}, {1000, 820}, {1000, 700}};
    std::string actions = "xdotool windowmove $wid 0 0\n"
                          "await 'window: layout 960 x 800,'\n"
                          "import -window $wid capture-0.png\n";
    for (std::size_t i = 1; i < sizes.size(); ++i) {
        const std::string w = std::to_string(sizes[i].first), h = std::to_string(sizes[i].second);
        actions += "xdotool windowsize $wid " + w + " " + h + "\n"
                   "await 'window: layout " + w + " x " + h + ",'\n"
                   "import -window $wid capture-" + std::to_string(i) + ".png\n";
    }
    actions += "xdotool mousemove --window $wid 133 53\n"
               "give 'touch down (30, 30)' mousedown 1\n"
               "give 'touch up' mouseup 1\n";
    auto run = run_in_window("talkgrid", "", actions, SIGTERM, "2000x1200x24");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;

    struct Want {
        double scale;
        boardsim::Rect lcd;
        const char* panel;
    };
    const Want wanted[] = {
        {2, {0, 0, 960, 544}, "below"},
        {2, {0, 0, 960, 544}, "beside"},
        {2, {20, 10, 960, 544}, "below"},
        {1.75, {80, 0, 840, 476}, "below"},
    };
    const auto layouts = reported_layouts(run.log);
    ASSERT_EQ(layouts.size(), sizes.size()) << run.log;
    auto headless = harness::run_image("talkgrid", 1'000'000);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        SCOPED_TRACE("window " + std::to_string(sizes[i].first) + " x " + std::to_string(sizes[i].second));
        EXPECT_EQ(layouts[i].width, sizes[i].first);
        EXPECT_EQ(layouts[i].height, sizes[i].second);
        EXPECT_DOUBLE_EQ(layouts[i].scale, wanted[i].scale);
        EXPECT_EQ(layouts[i].lcd, wanted[i].lcd);
        EXPECT_EQ(layouts[i].panel, wanted[i].panel);
        const Picture capture = read_png(run.dir / ("capture-" + std::to_string(i) + ".png"));
        ASSERT_EQ(capture.width, sizes[i].first);
        ASSERT_EQ(capture.height, sizes[i].second);
        const bool whole = wanted[i].scale == std::floor(wanted[i].scale);
        EXPECT_EQ(lcd_differences(capture, wanted[i].lcd, headless->board->lcd, 0, whole ? 0 : 1), 0)
            << "window pixels that differ from the headless LCD";
        // Around the picture, bars.
        if (wanted[i].lcd.x > 0) {
            const std::uint8_t* bar = capture.at(wanted[i].lcd.x - 1, sizes[i].second / 2);
            EXPECT_EQ(bar[0] + bar[1] + bar[2], 0);
        }
    }
    const auto touches = traced(run.trace(), "Get_Touch", "result");
    EXPECT_NE(std::find(touches.begin(), touches.end(), std::to_string((30 << 10) | 30)), touches.end())
        << "no Get_Touch saw the finger at (30, 30)";
}

// The window's rate lines, each with the speed it was measured at ("fast"
// while fast-forwarding), from the speed and fast-forward lines before it.
struct ReportedRate {
    std::string speed;
    double rate, over;  // virtual s per wall s, over that many wall s
};

std::vector<ReportedRate> reported_rates(const std::string& log, std::vector<std::string>& speeds)
{
    std::vector<ReportedRate> out;
    std::string speed = "1x";
    bool fast = false;
    const std::regex speed_line("^boardsim: window: speed (.*)$"), rate_line("^boardsim: window: rate ([0-9.]+) over ([0-9.]+) s$");
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, speed_line)) {
            speed = m[1];
            speeds.push_back(speed);
        } else if (line == "boardsim: window: fast-forward on") {
            fast = true;
        } else if (line == "boardsim: window: fast-forward off") {
            fast = false;
        } else if (std::regex_search(line, m, rate_line)) {
            out.push_back({fast ? "fast" : speed, std::stod(m[1]), std::stod(m[2])});
        }
    }
    return out;
}

TEST_F(WindowTest, SpeedKeysAndFastForwardSetTheRateOfVirtualTime)
{
    // - down to 1/2x, + three times up to 4x (a fourth stays there), then
    // Shift+f latches fast-forward on and off, and f fast-forwards while held.
    auto run = run_in_window("keyirq", "",
                             "reach 0.3\n"
                             "xdotool key minus\n"
                             "await 'window: speed 1/2x'\n"
                             "next_rate\n"
                             "next_rate\n"
                             "xdotool key plus\n"
                             "await 'window: speed 1x'\n"
                             "xdotool key plus\n"
                             "await 'window: speed 2x'\n"
                             "xdotool key plus\n"
                             "await 'window: speed 4x'\n"
                             "next_rate\n"
                             "next_rate\n"
                             "xdotool key plus\n"
                             "xdotool key shift+f\n"
                             "await 'window: fast-forward on'\n"
                             "next_rate\n"
                             "xdotool key shift+f\n"
                             "await 'window: fast-forward off'\n"
                             "xdotool keydown f\n"
                             "await 'window: fast-forward on' 2\n"
                             "next_rate\n"
                             "xdotool keyup f\n"
                             "await 'window: fast-forward off' 2\n"
                             "next_rate\n");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    std::vector<std::string> speeds;
    const auto rates = reported_rates(run.log, speeds);
    EXPECT_EQ(speeds, (std::vector<std::string>{"1/2x", "1x", "2x", "4x"})) << run.log;
    // Paced, the board never runs ahead of its speed by more than a few
    // ms, and what it fell behind (on a loaded machine) it makes up only
    // while that is within the window's slack of 100 ms: over a rate line's
    // stretch of wall time W at speed k, at most k * (W + 0.1 s) of virtual
    // time passes, give or take 20 ms.
    auto paced = [&](const ReportedRate& r, double speed) {
        EXPECT_LE(r.rate * r.over, speed * (r.over + 0.1) + 0.02) << r.rate << " over " << r.over << " s\n" << run.log;
    };
    int half = 0, quadruple = 0, fast = 0;
    double fastest_at_4x = 0;
    for (const auto& r : rates) {
        const std::string& speed = r.speed;
        const double rate = r.rate;
        if (speed == "1/2x") {
            ++half;
            paced(r, 0.5);
        } else if (speed == "4x") {
            ++quadruple;
            paced(r, 4);
            fastest_at_4x = std::max(fastest_at_4x, rate);
        } else if (speed == "fast") {
            ++fast;
            // Unpaced: keyirq mostly waits, and a wait passes at once.
            EXPECT_GT(rate, 4.4) << run.log;
        }
    }
    EXPECT_GE(half, 2) << run.log;
    EXPECT_GE(quadruple, 2) << run.log;
    EXPECT_GE(fast, 2) << run.log;
    EXPECT_GT(fastest_at_4x, 2) << run.log;
}

TEST_F(WindowTest, HelpShowsOverTheLcdAndEscapeHidesItBeforeItQuits)
{
    // h shows the help over the LCD; Escape hides it (the window stays);
    // ? shows it again and h hides it. fontbox's screen stands still.
    auto run = run_in_window("fontbox", "--scale 2",
                             "reach 0.2\n"
                             "xdotool key h\n"
                             "await 'window: help shown'\n"
                             "shot\n"
                             "xdotool key Escape\n"
                             "await 'window: help hidden'\n"
                             "shot\n"
                             "xdotool key question\n"
                             "await 'window: help shown' 2\n"
                             "xdotool key h\n"
                             "await 'window: help hidden' 2\n");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    EXPECT_EQ(run.log.find("the window was closed"), std::string::npos) << run.log;
    auto headless = harness::run_image("fontbox", 1'000'000);
    const auto& lcd = headless->board->lcd;
    // Shown, it covers most of the LCD; hidden, the LCD is all there again.
    const int covered = lcd_differences(read_png(run.shot("fontbox", 1)), {0, 0, 2 * LCD_W, 2 * LCD_H}, lcd, 0, 0, false);
    EXPECT_GT(covered, 2 * LCD_W * 2 * LCD_H / 4);
    expect_lcd_matches(read_png(run.shot("fontbox", 2)), 2, lcd);
}

TEST_F(WindowTest, RRestartsTheImageAndScreenshotsGoToTheShotsFolder)
{
    const harness::ScratchFolder shots("boardsim-window-shots");
    auto run = run_in_window("keyirq", "--shots '" + shots.string() + "'",
                             "reach 0.3\n"
                             "shot\n"
                             "xdotool key r\n"
                             "await 'window: restart asked'\n"
                             "await '^boardsim: window: run started' 2\n"
                             "reach 0.2\n");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    const fs::path shot = shots / "keyirq-shot-1.png";
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_FALSE(fs::exists(run.shot("keyirq", 1)));
    EXPECT_NE(run.log.find("screenshot written to " + shot.string()), std::string::npos) << run.log;
    // The first run ended where r was pressed, after 0.3 s; the second began at 0.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, std::regex(" at ([0-9.]+) s: restarted from the window"))) << run.log;
    EXPECT_GE(std::stod(m[1]), 0.3);
    const auto second = run.log.rfind("window: run started at 0.000 s");
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(run.log.find("window: restart asked"), second);
    EXPECT_NE(run.log.find("window: time 0.100 s", second), std::string::npos) << run.log;
}

// The virtual times, in microseconds, of every traced service call.
std::vector<long> call_times(const std::string& trace)
{
    std::vector<long> out;
    const std::regex re("^\\{\"seq\":[0-9]+,\"time_us\":([0-9]+),");
    std::istringstream in(trace);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, re))
            out.push_back(std::stol(m[1]));
    }
    return out;
}

// The virtual time of the last time line in a window's log, in microseconds.
long last_reported_time(const std::string& log)
{
    long at = -1;
    const std::regex re("^boardsim: window: time ([0-9.]+) s$");
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, re))
            at = std::lround(std::stod(m[1]) * 1e6);
    }
    return at;
}

std::size_t count_lines(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        n += line.find(part) != std::string::npos;
    return n;
}

TEST_F(WindowTest, APauseHoldsTheClockAndDoesNotTripTheWatchdog)
{
    // Paused (space) for four times the watchdog's bound, then run on
    // (space again) for 0.3 s of virtual time and ended by SIGINT. The
    // screenshot after the first space is taken paused, as keys are
    // handled in order. A watchdog that counted the pause would end the
    // run once it went on (status 3), before the SIGINT.
    auto run = run_in_window("tracer", "--watchdog 0.25",
                             "reach 0.3\n"
                             "xdotool key space\n"
                             "shot\n"
                             "cp boardsim.log paused.log\n"
                             "sleep 1\n"
                             "cp boardsim.log resumed.log\n"
                             "xdotool key space\n"
                             "reach \"$(awk '/^boardsim: window: time / { t = $4 } END { print t + 0.3 }' resumed.log)\"\n",
                             SIGINT);
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    EXPECT_NE(run.log.find(": interrupted by SIGINT"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("no service call"), std::string::npos) << run.log;

    // Held: through the pause the window reported no more than the 100 ms
    // step that the pause itself may have crossed.
    const std::string time_line = "boardsim: window: time ";
    const std::string paused = harness::read_text(run.dir / "paused.log");
    EXPECT_LE(count_lines(harness::read_text(run.dir / "resumed.log"), time_line), count_lines(paused, time_line) + 1)
        << run.log;
    // The board's clock stood still and went on from where it stood: no two
    // calls lie further apart than tracer's longest wait (100 ms), pause or
    // not, and the run ended within that of its last call.
    const auto calls = call_times(run.trace());
    ASSERT_GE(calls.size(), 2u);
    for (std::size_t i = 1; i < calls.size(); ++i)
        ASSERT_LE(calls[i] - calls[i - 1], 100'000 + 1000) << "between calls " << i - 1 << " and " << i;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.log, m, std::regex(" at ([0-9.]+) s: interrupted by SIGINT"))) << run.log;
    const long end_us = std::lround(std::stod(m[1]) * 1e6);
    EXPECT_LE(calls.back(), end_us + 1000);
    EXPECT_LE(end_us, calls.back() + 100'000 + 1000);
    // And the program ran on after the pause, 0.3 s by the window's time
    // (which runs up to one wait ahead of the board's).
    EXPECT_GE(end_us, last_reported_time(paused) + 200'000) << run.log;
}

// What objdump (binutils, independent of the window's disassembler) calls
// the instruction at `pc` of an image's linked file: its mnemonic.
std::string objdump_mnemonic(const std::string& name, std::uint32_t pc)
{
    char cmd[512];
    std::snprintf(cmd, sizeof cmd, "arm-none-eabi-objdump -d --start-address=0x%x --stop-address=0x%x '%s/%s.debug.elf'",
                  pc, pc + 4, IMAGES_DIR, name.c_str());
    const std::string out = harness::run_command(cmd).output;
    // "20000044:\te59f3010 \tldr\tr3, [pc, #16]"
    std::smatch m;
    if (!std::regex_search(out, m, std::regex("\\n *[0-9a-f]+:\\t[0-9a-f]+ +\\t([a-z0-9.]+)")))
        return "";
    return m[1];
}

TEST_F(WindowTest, WhilePausedIStepsOneInstructionAndTheWindowShowsIt)
{
    // Paused, then three instruction steps and one service call step: each
    // stop reports where the program stands, with the instruction at the
    // PC, which objdump names alike; the clock never goes back.
    auto run = run_in_window("keyirq", "",
                             "reach 0.3\n"
                             "xdotool key space\n"
                             "await 'window: stopped at'\n"
                             "xdotool key i\n"
                             "await 'window: stopped at' 2\n"
                             "xdotool key i\n"
                             "await 'window: stopped at' 3\n"
                             "xdotool key i\n"
                             "await 'window: stopped at' 4\n"
                             "xdotool key s\n"
                             "await 'window: stopped at' 5\n"
                             "shot\n"
                             "xdotool key space\n"
                             "hold 0.2\n");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    const std::regex stopped("window: stopped at ([0-9.]+) s, PC 0x([0-9a-f]{8}): ([a-z0-9.]+)");
    std::vector<double> times;
    std::vector<std::uint32_t> pcs;
    std::vector<std::string> mnemonics;
    for (std::sregex_iterator it(run.log.begin(), run.log.end(), stopped), end; it != end; ++it) {
        times.push_back(std::stod((*it)[1]));
        pcs.push_back(std::uint32_t(std::stoul((*it)[2], nullptr, 16)));
        mnemonics.push_back((*it)[3]);
    }
    ASSERT_EQ(pcs.size(), 5u) << run.log;
    for (std::size_t i = 0; i < pcs.size(); ++i) {
        EXPECT_GE(pcs[i], boardsim::RAM_BASE) << i;
        if (i > 0) {
            EXPECT_NE(pcs[i], pcs[i - 1]) << "step " << i << " did not move";
            EXPECT_GE(times[i], times[i - 1]);
        }
        EXPECT_EQ(mnemonics[i], objdump_mnemonic("keyirq", pcs[i])) << "at 0x" << std::hex << pcs[i];
    }
    EXPECT_TRUE(fs::exists(run.shot("keyirq", 1)));
}

TEST_F(WindowTest, UnderGdbTheWindowShowsTheStoppedProgramAndRunsOnWithIt)
{
    if (access("/usr/bin/gdb-multiarch", X_OK) != 0)
        GTEST_SKIP() << "gdb-multiarch is not installed";
    // gdb stops keyirq at its first Delay and detaches; the window showed
    // it stopped there, and runs on with it after.
    auto run = run_in_window("keyirq", "--gdb 127.0.0.1:0",
                             "await 'gdb server listening on'\n"
                             "port=$(sed -n 's/.*listening on 127.0.0.1:\\([0-9]*\\).*/\\1/p' boardsim.log | head -1)\n"
                             "gdb-multiarch -nx -batch -ex \"target remote 127.0.0.1:$port\" -ex 'break Delay' "
                             "-ex continue -ex 'monitor time' -ex detach '" IMAGES_DIR "/keyirq.debug.elf' "
                             "> gdb.txt 2>&1 < /dev/null || fail \"gdb failed: $(cat gdb.txt)\"\n"
                             "await 'window: stopped at .*PC 0x[0-9a-f]+'\n"
                             "reach 0.3\n");
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    const std::string gdb = harness::read_text(run.dir / "gdb.txt");
    EXPECT_NE(gdb.find("Breakpoint 1, Delay ()"), std::string::npos) << gdb;
    const harness::LinkedImage keyirq("keyirq");
    char at_delay[48];
    std::snprintf(at_delay, sizeof at_delay, "window: stopped at 0.000 s, PC 0x%08x", keyirq.address("Delay"));
    EXPECT_NE(run.log.find(at_delay), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("interrupted by SIGTERM"), std::string::npos) << run.log;
    // It ran on after the debugger left: the window's time went past 0.3 s.
    EXPECT_GE(last_reported_time(run.log), 300'000) << run.log;
}

// --- a session saved as a scenario (--save-scenario) ----------------------

// The live run's options: its final screen beside its trace, and the session.
constexpr const char* SAVED = "--screenshot live.png --save-scenario session.txt";

// The first line where two texts differ, for a message.
std::string first_difference(const std::string& a, const std::string& b)
{
    std::istringstream in_a(a), in_b(b);
    std::string line_a, line_b;
    for (int n = 1;; ++n) {
        const bool more_a = bool(std::getline(in_a, line_a)), more_b = bool(std::getline(in_b, line_b));
        if (!more_a && !more_b)
            return "none";
        if (!more_a || !more_b || line_a != line_b)
            return "line " + std::to_string(n) + ":\n  live:   " + (more_a ? line_a : "(none)") +
                   "\n  replay: " + (more_b ? line_b : "(none)");
    }
}

// A headless run of a saved session, with the live run's outputs (and
// `extra` options), in the live run's folder.
harness::Ended replay(const WindowRun& run, const std::string& name, const std::string& scenario,
                      const std::string& tag, std::vector<std::string> extra = {})
{
    std::vector<std::string> args = {"run", harness::image_path(name), "--scenario", (run.dir / scenario).string(),
                                     "--trace", (run.dir / (tag + ".jsonl")).string(),
                                     "--screenshot", (run.dir / (tag + ".png")).string()};
    args.insert(args.end(), extra.begin(), extra.end());
    return harness::run_boardsim(args, run.dir);
}

// The saved session, replayed headless, gives the live run's trace and
// final screen, byte for byte.
void expect_replays_as_it_ran(const WindowRun& run, const std::string& name, const std::string& scenario = "session.txt")
{
    const auto replayed = replay(run, name, scenario, "replay");
    ASSERT_EQ(replayed.status, 0) << replayed.err;
    const std::string live = run.trace(), again = harness::read_text(run.dir / "replay.jsonl");
    ASSERT_FALSE(live.empty());
    EXPECT_TRUE(live == again) << "the traces differ first at " << first_difference(live, again);
    const std::string live_screen = harness::read_text(run.dir / "live.png");
    ASSERT_FALSE(live_screen.empty());
    EXPECT_TRUE(live_screen == harness::read_text(run.dir / "replay.png")) << "the final screens differ";
}

boardsim::Scenario saved_session(const WindowRun& run)
{
    std::string error;
    auto scenario = boardsim::load_scenario(run.dir / "session.txt", error);
    if (!scenario)
        ADD_FAILURE() << error << "\n" << harness::read_text(run.dir / "session.txt");
    return scenario.value_or(boardsim::Scenario{});
}

// The virtual time, in microseconds, at which the window reported an input
// (to its millisecond).
long reported_at(const std::string& log, const std::string& what)
{
    std::smatch m;
    const std::regex re("window: input [0-9]+: " + what + " at ([0-9.]+) s");
    if (!std::regex_search(log, m, re))
        return -1;
    return std::lround(std::stod(m[1]) * 1e6);
}

TEST_F(WindowTest, TalkgridSessionOfTapsAndADragReplaysAsItRan)
{
    // A tap on the top-left cell, then a press on the next cell dragged
    // right and down: two moves held over polls, then a quick burst of moves
    // of which the program sees only some; then Escape.
    auto run = run_in_window("talkgrid", SAVED,
                             "reach 0.5\n"
                             "xdotool mousemove --window $wid 61 61\n"
                             "give 'touch down (30, 30)' mousedown 1\n"
                             "hold 0.2\n"
                             "give 'touch up' mouseup 1\n"
                             "hold 0.3\n"
                             "xdotool mousemove --window $wid 181 61\n"
                             "give 'touch down (90, 30)' mousedown 1\n"
                             "hold 0.15\n"
                             "give 'touch down (100, 30)' mousemove --window $wid 201 61\n"
                             "hold 0.15\n"
                             "xdotool mousemove --window $wid 211 63 mousemove --window $wid 221 65 "
                             "mousemove --window $wid 231 67 mousemove --window $wid 241 71\n"
                             "await 'input [0-9]+: touch down \\(120, 35\\) at '\n"
                             "give 'touch up' mouseup 1\n"
                             "hold 0.3\n"
                             "xdotool key Escape\n",
                             0);
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    EXPECT_NE(run.log.find("session saved to session.txt"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("the window was closed"), std::string::npos) << run.log;

    // The session as the board took it: the events at the times the window
    // gave them, the drag ending where the mouse stopped, then the end.
    const auto session = saved_session(run);
    using Kind = boardsim::ScenarioEvent::Kind;
    ASSERT_GE(session.events.size(), 6u);
    const auto& events = session.events;
    EXPECT_EQ(events[0].kind, Kind::Touch);
    EXPECT_EQ(std::pair(events[0].a, events[0].b), std::pair(30u, 30u));
    EXPECT_NEAR(double(events[0].at), double(reported_at(run.log, "touch down \\(30, 30\\)")), 1000);
    EXPECT_EQ(events[1].kind, Kind::Release);
    EXPECT_EQ(std::pair(events[2].a, events[2].b), std::pair(90u, 30u));
    EXPECT_EQ(std::pair(events[3].a, events[3].b), std::pair(100u, 30u));
    const auto& last_move = events[events.size() - 2];
    EXPECT_EQ(last_move.kind, Kind::Touch);
    EXPECT_EQ(std::pair(last_move.a, last_move.b), std::pair(120u, 35u));
    EXPECT_EQ(events.back().kind, Kind::Release);
    for (std::size_t i = 2; i + 1 < events.size(); ++i)
        EXPECT_EQ(events[i].kind, Kind::Touch) << "event " << i;
    for (std::size_t i = 1; i < events.size(); ++i)
        EXPECT_LE(events[i - 1].at, events[i].at) << "event " << i;
    // Held 0.3 s by the window's time, which runs up to one wait (100 ms)
    // ahead of the board's.
    ASSERT_TRUE(session.end.has_value());
    EXPECT_GE(*session.end, events.back().at + 200'000);

    // The program saw the tap (its word played), and the replay is the same run.
    const auto touches = traced(run.trace(), "Get_Touch", "result");
    EXPECT_NE(std::find(touches.begin(), touches.end(), std::to_string((30 << 10) | 30)), touches.end());
    EXPECT_FALSE(traced(run.trace(), "Play_Sound", "args").empty());
    expect_replays_as_it_ran(run, "talkgrid");
}

TEST_F(WindowTest, KeyirqSessionOfKeysReplaysAsItRan)
{
    // Key 0 alone, then keys 1 and 2 held together: interrupts taken during
    // keyirq's waits, at the instants of the edges.
    auto run = run_in_window("keyirq", SAVED,
                             "reach 0.3\n"
                             "give 'key 0 down' keydown 1\n"
                             "hold 0.15\n"
                             "give 'key 0 up' keyup 1\n"
                             "hold 0.2\n"
                             "give 'key 1 down' keydown 2\n"
                             "give 'key 2 down' keydown 3\n"
                             "hold 0.15\n"
                             "give 'key 2 up' keyup 3\n"
                             "give 'key 1 up' keyup 2\n"
                             "hold 0.3\n"
                             "xdotool key Escape\n",
                             0);
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    const auto session = saved_session(run);
    using Kind = boardsim::ScenarioEvent::Kind;
    std::vector<std::pair<Kind, std::uint32_t>> keys;
    for (const auto& e : session.events)
        keys.emplace_back(e.kind, e.a);
    EXPECT_EQ(keys, (std::vector<std::pair<Kind, std::uint32_t>>{
                        {Kind::KeyDown, 0}, {Kind::KeyUp, 0}, {Kind::KeyDown, 1}, {Kind::KeyDown, 2},
                        {Kind::KeyUp, 2}, {Kind::KeyUp, 1}}));
    EXPECT_GE(count_lines(run.trace(), "\"irq\":16"), 2u) << "the keys were not taken as interrupts";
    expect_replays_as_it_ran(run, "keyirq");
}

TEST_F(WindowTest, TracerSessionOfAdcChangesReplaysAsItRan)
{
    // Channel 1 set by the up and down keys and the wheel, in steps of 64
    // from mid-scale; tracer samples it sweep after sweep.
    auto run = run_in_window("tracer", SAVED,
                             "reach 0.3\n"
                             "give 'ADC 1 to 2112' key Up\n"
                             "hold 0.2\n"
                             "give 'ADC 1 to 2176' key Up\n"
                             "hold 0.2\n"
                             "xdotool mousemove --window $wid 100 100\n"
                             "give 'ADC 1 to 2112' click 5\n"
                             "hold 0.2\n"
                             "give 'ADC 1 to 2048' key Down\n"
                             "hold 0.2\n"
                             "xdotool key Escape\n",
                             0);
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    const std::string text = harness::read_text(run.dir / "session.txt");
    EXPECT_EQ(count_lines(text, " adc 1 constant "), 4u) << text;
    const auto readings = traced(run.trace(), "Read_Adc", "result");
    for (const char* value : {"2112", "2176"})
        EXPECT_NE(std::find(readings.begin(), readings.end(), value), readings.end()) << "no reading " << value;
    expect_replays_as_it_ran(run, "tracer");
}

TEST_F(WindowTest, KeyESavesTheScreenAsAnExpectationOfThatTime)
{
    // Two expectations, each after a key's report reached the screen.
    auto run = run_in_window("keyirq", SAVED,
                             "reach 0.3\n"
                             "give 'key 0 down' keydown 1\n"
                             "hold 0.1\n"
                             "give 'key 0 up' keyup 1\n"
                             "hold 0.2\n"
                             "xdotool key e\n"
                             "await 'window: expect screen session-1.png at '\n"
                             "give 'key 3 down' keydown 4\n"
                             "hold 0.1\n"
                             "give 'key 3 up' keyup 4\n"
                             "hold 0.2\n"
                             "xdotool key e\n"
                             "await 'window: expect screen session-2.png at '\n"
                             "xdotool key Escape\n",
                             0);
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;

    // The lines, among the others in time order; without them, the rest is
    // a scenario that replays the run up to any time (an expectation after
    // a run's --for would not hold).
    const std::string text = harness::read_text(run.dir / "session.txt");
    const std::regex expect_line("^([0-9]+(?:us|ms)) expect screen (session-[12]\\.png)$");
    std::vector<std::pair<std::string, std::string>> expected;  // time, picture
    std::string stripped;
    boardsim::Micros previous = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_match(line, m, expect_line)) {
            expected.emplace_back(m[1], m[2]);
        } else {
            stripped += line + "\n";
        }
        if (line.empty() || line[0] == '#')
            continue;
        const auto at = boardsim::parse_duration(line.substr(0, line.find(' ')));
        ASSERT_TRUE(at) << line;
        EXPECT_LE(previous, *at) << "out of time order: " << line;
        previous = *at;
    }
    ASSERT_EQ(expected.size(), 2u) << text;
    EXPECT_EQ(expected[0].second, "session-1.png");
    EXPECT_EQ(expected[1].second, "session-2.png");
    std::ofstream(run.dir / "stripped.txt") << stripped;

    // Each picture is the screen a run of the session ending then shows,
    // exactly as --screenshot writes it; the two differ by the second report.
    std::vector<std::string> pictures;
    for (const auto& [at, picture] : expected) {
        const auto ended = replay(run, "keyirq", "stripped.txt", "at-" + picture, {"--for", at});
        ASSERT_EQ(ended.status, 0) << ended.err;
        pictures.push_back(harness::read_text(run.dir / picture));
        ASSERT_FALSE(pictures.back().empty()) << picture;
        EXPECT_TRUE(pictures.back() == harness::read_text(run.dir / ("at-" + picture + ".png")))
            << picture << " is not the screen at " << at;
    }
    EXPECT_NE(pictures[0], pictures[1]);

    // The whole file, its expectations with it, replays as the same run,
    // and the screens it saved hold at their times.
    expect_replays_as_it_ran(run, "keyirq");
    const auto checked = replay(run, "keyirq", "session.txt", "checked");
    EXPECT_EQ(checked.status, 0) << checked.err;
    EXPECT_NE(checked.err.find("boardsim: 2 expectations held"), std::string::npos) << checked.err;
}

TEST(WindowSound, StretchByStretchIsTheSameTrackAsTheWholeMix)
{
    // Sounds that start, cut one another short and run past the end, with the
    // window mixing in uneven stretches between them, as the clock passes.
    std::vector<std::uint8_t> ramp(6000), steps(3000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::uint8_t(i * 7);
    for (std::size_t i = 0; i < steps.size(); ++i)
        steps[i] = (i / 40) % 2 ? 0xF0 : 0x10;
    boardsim::Sound sound;
    struct Step {
        boardsim::Micros at;
        std::function<void()> act;
    };
    const std::vector<Step> events = {
        {0, [&] { sound.buzz(0, 1000, 5); }},
        {20'000, [&] { sound.buzz(20'000, 9000, 3); }},  // above what the track carries; ends the first tone
        {10'125, [&] { sound.play(10'125, ramp); }},
        {250'000, [&] { sound.play(250'000, steps); }},   // cuts the ramp short
        {260'000, [&] { sound.buzz(260'000, 440, 100); }},  // overlaps the clip, runs past the end
        {300'007, [&] { sound.buzz(300'007, 0, 0); }},      // silence: ends the tone
        {310'000, [&] { sound.play(310'000, {}); }},        // an empty clip: stops the one playing
        {320'000, [&] { sound.play(320'000, ramp); }},
    };
    const boardsim::Micros end = 700'000;
    boardsim::TrackMixer mixer;
    std::vector<std::int16_t> live;
    boardsim::Micros now = 0;
    std::size_t stride = 1;
    auto mix_until = [&](boardsim::Micros until) {
        while (now < until) {
            now = std::min(until, now + stride);
            stride = stride * 7 % 9973 + 1;  // uneven stretches, from 1 us up
            auto part = mixer.mix_to(sound, now);
            live.insert(live.end(), part.begin(), part.end());
        }
    };
    std::vector<Step> ordered = events;
    std::stable_sort(ordered.begin(), ordered.end(), [](const Step& a, const Step& b) { return a.at < b.at; });
    for (const auto& e : ordered) {
        mix_until(e.at);
        e.act();
    }
    mix_until(end);

    const auto whole = sound.mix(end);
    ASSERT_EQ(live.size(), whole.size());
    std::size_t first_difference = whole.size();
    for (std::size_t i = 0; i < whole.size() && first_difference == whole.size(); ++i)
        if (live[i] != whole[i])
            first_difference = i;
    EXPECT_EQ(first_difference, whole.size()) << "sample " << first_difference << " differs";
    EXPECT_TRUE(std::any_of(whole.begin(), whole.end(), [](auto v) { return v != 0; }));
}

TEST(WindowSound, AtAnotherSpeedTheTrackIsPickedAtThatRate)
{
    // A tone and a clip; the window's samples at 1x, then at 2x (every
    // other one of the board's), 1/2x (each twice) and 4x, the speed
    // changing between uneven stretches.
    std::vector<std::uint8_t> ramp(4000);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        ramp[i] = std::uint8_t(i * 3);
    boardsim::Sound sound;
    sound.buzz(0, 700, 400);
    sound.play(150'000, ramp);
    const auto whole = sound.mix(900'000);

    struct Stretch {
        boardsim::Micros until;
        std::uint64_t num, den;
    };
    const Stretch stretches[] = {{100'013, 1, 1}, {300'000, 2, 1}, {480'125, 1, 2}, {900'000, 4, 1}};
    boardsim::TrackMixer mixer;
    std::vector<std::int16_t> played, wanted;
    boardsim::Micros now = 0;
    for (const auto& s : stretches) {
        mixer.set_speed(s.num, s.den);
        const std::size_t from = mixer.next();
        // The board's samples that this speed picks, up to the stretch's end.
        const std::size_t end = boardsim::Sound::sample_at(s.until);
        for (std::size_t n = 0; from + n * s.num / s.den < end; ++n)
            wanted.push_back(whole[from + n * s.num / s.den]);
        for (boardsim::Micros step = 997; now < s.until; step = step * 3 % 5003 + 1) {
            now = std::min(s.until, now + step);
            const auto part = mixer.mix_to(sound, now);
            played.insert(played.end(), part.begin(), part.end());
        }
    }
    ASSERT_EQ(played.size(), wanted.size());
    EXPECT_TRUE(played == wanted);
    // At 2x, 200 ms of the board in 100 ms of the window; at 1/2x, 180 ms in 360 ms.
    const std::size_t at_1x = 800, at_2x = 800, at_half = std::size_t(2 * (3841 - 2400));
    EXPECT_EQ(played.size(), at_1x + at_2x + at_half + (7200 - 3841 + 3) / 4);
}

TEST(WindowWithoutDisplay, FailsWithAClearMessage)
{
    const auto run = harness::run_command("env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy \"" +
                                          std::string(BOARDSIM_EXE) + "\" run \"" + harness::image_path("scroller") +
                                          "\" --window 2>&1");
    EXPECT_EQ(run.status, 2);
    const auto& text = run.output;
    EXPECT_NE(text.find("--window: cannot open a window: no display"), std::string::npos) << text;
    EXPECT_NE(text.find("xvfb-run"), std::string::npos) << text;
    EXPECT_EQ(text.find("program called Reset"), std::string::npos) << "the program ran anyway:\n" << text;
}

}  // namespace
