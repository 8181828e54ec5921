// The live window on a virtual display (Xvfb): real mouse and key input goes
// in through the X server (xdotool), the window's own screenshot key comes
// back out, and the LCD part of that screenshot must show exactly what a
// headless run with the same input shows; the trace must show that the
// input reached the program. A pause holds the board's clock and does not
// count for the watchdog.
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

#include "boardsim/png_file.h"
#include "boardsim/window.h"
#include "boardsim/window_audio.h"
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
// plus the signal's number).
WindowRun run_in_window(const std::string& name, const std::string& options, const std::string& actions,
                        int signal = SIGTERM)
{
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
)SH" + actions + R"SH(
kill -)SH" + std::to_string(signal) + R"SH( $pid
wait $pid
status=$?
[ $status -eq )SH" + std::to_string(128 + signal) + R"SH( ] || { echo "boardsim ended with status $status, not as signal )SH" +
                               std::to_string(signal) + R"SH( asks"; exit 1; }
)SH";
    harness::write_text(run.dir / "drive.sh", script);
    const std::string cmd = "'" SOURCE_DIR "/tests/with_virtual_display' 1600x1400x24 bash '" + (run.dir / "drive.sh").string() +
                            "' > '" + (run.dir / "driver.log").string() + "' 2>&1";
    run.status = harness::run_command(cmd).status;
    run.log = harness::read_text(run.dir / "boardsim.log");
    run.driver_log = harness::read_text(run.dir / "driver.log");
    return run;
}

// Compares the LCD part of a window screenshot with the board's LCD: every
// LCD pixel must be a uniform `scale` x `scale` block of its colour. Rows
// from `first_row` on are compared.
void expect_lcd_matches(const Picture& shot, int scale, const boardsim::Lcd& lcd, int first_row = 0)
{
    ASSERT_EQ(shot.width, LCD_W * scale);
    ASSERT_EQ(shot.height, FRAME_H * scale);
    int wrong = 0;
    for (int y = first_row; y < LCD_H; ++y)
        for (int x = 0; x < LCD_W; ++x) {
            std::uint8_t want[3];
            boardsim::rgb565_to_rgb888(lcd.pixel(x, y), want);
            for (int dy = 0; dy < scale; ++dy)
                for (int dx = 0; dx < scale; ++dx) {
                    const std::uint8_t* got = shot.at(x * scale + dx, y * scale + dy);
                    if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) {
                        if (++wrong <= 5)
                            ADD_FAILURE() << "LCD pixel (" << x << ", " << y << ") differs in the window at ("
                                          << x * scale + dx << ", " << y * scale + dy << "): got " << int(got[0])
                                          << "," << int(got[1]) << "," << int(got[2]) << " want " << int(want[0])
                                          << "," << int(want[1]) << "," << int(want[2]);
                    }
                }
        }
    EXPECT_EQ(wrong, 0) << "window pixels that differ from the headless LCD";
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
                             "shot");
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
    auto run = run_in_window("slider", "--restart", drag);
    ASSERT_EQ(run.status, 0) << run.driver_log << run.log;
    EXPECT_NE(run.log.find("program called Reset"), std::string::npos) << run.log;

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
