// Scenarios: the file format, its errors, the command-line shorthands, the
// ADC signal sources, and what applying a scenario does to the board.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "board.h"
#include "scenario.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/scratch.h"

using boardsim::Board;
using boardsim::Micros;
using boardsim::Scenario;
using Kind = boardsim::ScenarioEvent::Kind;

namespace {

// Micros counts microseconds, so 250 * MS is 250,000 and expected times can be written in
// milliseconds and compared exactly. Times that are no whole millisecond are written raw, as
// 1112500 for 1112.5 ms.
constexpr Micros MS = 1000;

// Every text goes in under the fixed name s.txt and folder /data. The name returns as the prefix
// of file errors, as in "s.txt:2: ", and the folder is what sample file names are joined to. A
// test whose text has a samples line must pass its own reader; the others leave the default.
std::optional<Scenario> parse(const std::string& text, std::string& error,
                              const boardsim::ScenarioFileReader& files = {})
{
    return boardsim::parse_scenario(text, "s.txt", "/data", error, files);
}

// A reader that knows one file.
boardsim::ScenarioFileReader one_file(std::string name, std::string text)
{
    // Name and text are captured by copy because the reader outlives this call's parameters. It
    // compares the whole path, so a parser that asked for plain rec.txt without the /data folder
    // would be refused.
    return [name, text](const std::filesystem::path& path, std::string& error) -> std::optional<std::string> {
        if (path == std::filesystem::path("/data") / name)
            return text;
        error = "cannot read " + path.string();
        return std::nullopt;
    };
}

TEST(ScenarioFormat, ReadsEveryEventWithCommentsBlankLinesAndAnyLayout)
{
    // The lines mix spaces, tabs, a CRLF ending, hex and signed numbers, and a time without a
    // unit, which counts as milliseconds: "500 key 0 down" is expected at 500 * MS. They are out
    // of time order on purpose.
    const std::string text =
        "# a whole-line comment\n"
        "\n"
        "0 touch 0 0\n"
        "250ms touch 479 271   # trailing comment\n"
        "\t1.5s\trelease\r\n"
        "300us touch-raw 0xFFFFFFFF\n"
        "2s touch-raw 1234\n"
        "500 key 0 down\n"
        "600ms key 3 up\n"
        "1min adc 9 constant -12.5\n"
        "1s adc 1 sine 2000 2048 16ms\n"
        "1s adc 0 triangle 1e3 2048 1s\n"
        "1s adc 2 square 100 +50 300us\n"
        "3s adc 1 samples rec.txt 8000\n"
        "5min end\n";
    std::string error;
    auto s = parse(text, error, one_file("rec.txt", "1\n2\n"));
    ASSERT_TRUE(s) << error;
    // The end line sets s->end and is no event, so thirteen timed lines give twelve events. The
    // check is an ASSERT because the loop below indexes up to 11.
    ASSERT_EQ(s->events.size(), 12u);
    struct Want {
        Micros at;
        Kind kind;
        std::uint32_t a, b;
    };
    // The rows follow the order of the lines, not of time: 1.5 s stands before 300 us, so parsing
    // must not sort. For a touch, a and b are column and row; for a key, a is its number; for
    // touch-raw, a is the whole word; for adc, a is the channel and b stays 0.
    const Want want[] = {
        {0, Kind::Touch, 0, 0},
        {250 * MS, Kind::Touch, 479, 271},
        {1500 * MS, Kind::Release, 0, 0},
        {300, Kind::TouchRaw, 0xFFFFFFFF, 0},
        {2000 * MS, Kind::TouchRaw, 1234, 0},
        {500 * MS, Kind::KeyDown, 0, 0},
        {600 * MS, Kind::KeyUp, 3, 0},
        {60'000 * MS, Kind::Adc, 9, 0},
        {1000 * MS, Kind::Adc, 1, 0},
        {1000 * MS, Kind::Adc, 0, 0},
        {1000 * MS, Kind::Adc, 2, 0},
        {3000 * MS, Kind::Adc, 1, 0},
    };
    for (std::size_t i = 0; i < 12; ++i) {
        const auto& e = s->events[i];
        EXPECT_EQ(e.at, want[i].at) << "event " << i;
        EXPECT_EQ(e.kind, want[i].kind) << "event " << i;
        EXPECT_EQ(e.a, want[i].a) << "event " << i;
        EXPECT_EQ(e.b, want[i].b) << "event " << i;
        // The waveform of an adc event sits in signal, which must be empty for the other kinds.
        EXPECT_EQ(bool(e.signal), e.kind == Kind::Adc) << "event " << i;
    }
    // The event's text is kept without its time, the tabs around it and the carriage return.
    EXPECT_EQ(s->events[2].what, "release");
    EXPECT_EQ(s->end, 300'000 * MS);
}

TEST(ScenarioFormat, EveryUnreadableLineIsRefusedWithItsFileAndLine)
{
    struct Case {
        std::string line;
        std::string message;  // after "s.txt:2: "
    };
    // Limits are tried one step outside: column 480 after 479, row 272 after 271, and 0x100000000,
    // which is one more than 32 bits can hold. nan and inf are refused although common number
    // parsers accept them. In the last case the control and high bytes must come back as printable
    // \x01 and \xff text.
    const Case cases[] = {
        {"1s tuch 1 2", "no event 'tuch'"},
        {"soon touch 1 2", "not a time: 'soon'"},
        {"-1s touch 1 2", "not a time: '-1s'"},
        {"1d touch 1 2", "not a time: '1d'"},
        {"1s", "a time without an event"},
        {"1s touch 1", "touch needs X Y"},
        {"1s touch 1 2 3", "touch takes only X Y"},
        {"1s touch 480 2", "x '480' is not a column of the screen (0-479)"},
        {"1s touch 1 272", "y '272' is not a row of the screen (0-271)"},
        {"1s touch -1 2", "x '-1' is not a column"},
        {"1s touch 1.5 2", "x '1.5' is not a column"},
        {"1s release now", "release takes no values"},
        {"1s end now", "end takes no values"},
        {"1s touch-raw 0x100000000", "not a 32-bit word: '0x100000000'"},
        {"1s touch-raw 12ab", "not a 32-bit word: '12ab'"},
        {"1s key 4 down", "no key '4' (keys 0-3)"},
        {"1s key 0 pressed", "a key goes down or up, not 'pressed'"},
        {"1s key 0", "key needs K down|up"},
        {"1s adc 10 constant 5", "no ADC channel '10' (channels 0-9)"},
        {"1s adc 1", "adc needs CH and a source"},
        {"1s adc 1 noise 5", "no ADC source 'noise'"},
        {"1s adc 1 constant", "adc constant needs V"},
        {"1s adc 1 constant nan", "not a number: 'nan'"},
        {"1s adc 1 constant inf", "not a number: 'inf'"},
        {"1s adc 1 sine 1 2", "adc sine needs AMPLITUDE OFFSET PERIOD"},
        {"1s adc 1 sine x 2 3ms", "amplitude is not a number: 'x'"},
        {"1s adc 1 square 1 y 3ms", "offset is not a number: 'y'"},
        {"1s adc 1 triangle 1 2 fast", "period is not a duration: 'fast'"},
        {"1s adc 1 sine 1 2 0", "a period of zero"},
        {"1s adc 1 samples rec.txt 0", "rate '0' is not a positive number"},
        {"1s adc 1 samples rec.txt", "adc samples needs FILE RATE"},
        {"1s adc 1 samples missing.txt 100", "cannot read /data/missing.txt"},
        {"1s adc 1 samples bad.txt 100", "/data/bad.txt:3: not a reading: 'twelve'"},
        {"1s adc 1 samples empty.txt 100", "/data/empty.txt holds no readings"},
        {"1s touch \x01\xff 2", "x '\\x01\\xff' is not a column"},
    };
    const auto files = [](const std::filesystem::path& path, std::string& error) -> std::optional<std::string> {
        if (path == "/data/bad.txt")
            return "10\n11\ntwelve\n";
        if (path == "/data/empty.txt")
            return "# nothing here\n\n";
        error = "cannot read " + path.string();
        return std::nullopt;
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(parse("0 release\n" + c.line + "\n", error, files)) << c.line;
        // rfind with position 0 can match only at the start, so this is a prefix test. A case may
        // therefore stop early, as "x '-1' is not a column" does, leaving out the range that
        // follows.
        EXPECT_EQ(error.rfind("s.txt:2: " + c.message, 0), 0u) << c.line << "\n  gave: " << error;
    }
}

TEST(ScenarioFormat, TheEndIsOneAndComesLast)
{
    std::string error;
    // The touch at 2 s also lies after the first end, yet the second end is the error expected, so
    // that check has priority.
    EXPECT_FALSE(parse("1s end\n2s touch 1 1\n3s end\n", error));
    EXPECT_EQ(error, "s.txt:3: a second end (the first is on line 1)");
    EXPECT_FALSE(parse("5s touch 1 1\n4s end\n6s release\n", error));
    EXPECT_EQ(error, "s.txt:1: this event at 5000ms comes after the end at 4000ms (line 2)");
    // An event at the end itself, and lines out of time order, are fine.
    auto s = parse("3s release\n1s touch 1 1\n3s end\n", error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->end, 3000 * MS);
}

TEST(ScenarioFormat, RecordedReadingsFileIsTakenFromTheScenariosFolder)
{
    const harness::ScratchFolder dir("boardsim_scenario_test");
    std::filesystem::create_directories(dir / "sub");
    // Each ofstream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before load_scenario opens them. run.txt names rec.txt without a folder,
    // which must lead to sub, where run.txt itself lies.
    std::ofstream(dir / "sub" / "run.txt") << "0 adc 1 samples rec.txt 1000\n1s end\n";
    std::ofstream(dir / "sub" / "rec.txt") << "# millivolts\n100\n200.4\n\n300\n";
    std::string error;
    auto s = boardsim::load_scenario(dir / "sub" / "run.txt", error);
    ASSERT_TRUE(s) << error;
    Board board;
    boardsim::apply_scenario(*s, board);
    board.clock.advance_to(0);
    std::vector<std::uint32_t> readings;
    // At 1000 readings a second each one lasts 1000 us, so the index is t / 1000 modulo 3. Time
    // 999 still gives the first, 2500 gives the third, and 3000 starts again at 100. The reading
    // 200.4 comes out rounded as 200.
    for (Micros t : {0u, 999u, 1000u, 2500u, 3000u, 4000u})
        readings.push_back(board.adc.read(1, t));
    EXPECT_EQ(readings, (std::vector<std::uint32_t>{100, 100, 200, 300, 100, 200}));  // repeats when done

    EXPECT_FALSE(boardsim::load_scenario(dir / "nothing.txt", error));
    EXPECT_NE(error.find("cannot read"), std::string::npos) << error;
}

TEST(ScenarioFormat, EveryProgramsDefaultScenarioReads)
{
    int found = 0;
    for (const auto& dir : std::filesystem::directory_iterator(std::filesystem::path(SOURCE_DIR) / "programs")) {
        const auto file = dir.path() / "scenario.txt";
        // A program may do without a default scenario; only those that have one are loaded.
        if (!std::filesystem::exists(file))
            continue;
        ++found;
        std::string error;
        auto s = boardsim::load_scenario(file, error);
        ASSERT_TRUE(s) << error;
        EXPECT_FALSE(s->events.empty()) << file;
    }
    // Without this the test would pass having read nothing, for instance if the folder layout
    // changed.
    EXPECT_GT(found, 0);
}

TEST(ScenarioApply, EventsReachTheTouchPanelKeysAndAdcAtTheirTimes)
{
    std::string error;
    // The key and adc lines come after later touch lines, so the board has to act by time and not
    // by position in the file.
    auto s = parse(
        "100ms touch 120 80\n"
        "200ms touch 130 90\n"
        "300ms release\n"
        "400ms touch-raw 0xDEADBEEF\n"
        "500ms release\n"
        "150ms key 2 down\n"
        "250ms key 2 up\n"
        "0 adc 1 constant 1000\n"
        "350ms adc 1 constant 3000\n",
        error);
    ASSERT_TRUE(s) << error;
    Board board;
    boardsim::apply_scenario(*s, board);
    struct Probe {
        Micros at;
        std::uint32_t touch;
        bool key2_down;
        std::uint32_t adc1;
    };
    // A touch reads as the row shifted left by 10 bits with the column below it: (80 << 10) | 120
    // is 82040. A release reads 0, and a raw word arrives unchanged. Most rows sit exactly on an
    // event's time, so an event must already show when the clock reaches it. Rows must rise in
    // time, since one clock is advanced through them.
    const Probe probes[] = {
        {50 * MS, 0, false, 1000},
        {100 * MS, (80u << 10) | 120, false, 1000},
        {150 * MS, (80u << 10) | 120, true, 1000},
        {200 * MS, (90u << 10) | 130, true, 1000},
        {250 * MS, (90u << 10) | 130, false, 1000},
        {300 * MS, 0, false, 1000},
        {350 * MS, 0, false, 3000},
        {400 * MS, 0xDEADBEEF, false, 3000},
        {500 * MS, 0, false, 3000},
    };
    for (const auto& p : probes) {
        board.clock.advance_to(p.at);
        EXPECT_EQ(board.touch.reading(), p.touch) << "at " << p.at;
        EXPECT_EQ(board.gpio.key_down(2), p.key2_down) << "at " << p.at;
        EXPECT_EQ(board.adc.read(1, p.at), p.adc1) << "at " << p.at;
    }
}

TEST(AdcSignals, WavesHaveTheirShapeAndStartTheirPhaseWhenSet)
{
    struct Case {
        const char* line;  // set at 1 s
        std::vector<std::pair<Micros, std::uint32_t>> readings;
    };
    // Sine and triangle start at the offset and rise; square starts high and drops at half a
    // period. At 1112.5 ms the sine is an eighth into its second period: 2000 + 1000 * 0.7071
    // gives 2707. Results round to nearest, with 1234.5 going up to 1235, and are held within 0 to
    // 4095. The 3 us square also proves where the phase starts: 1 s is no multiple of 3 us, so
    // counting from time 0 would give 600 at the last reading, not 400.
    const Case cases[] = {
        {"sine 1000 2000 100ms",
         {{1000 * MS, 2000}, {1025 * MS, 3000}, {1050 * MS, 2000}, {1075 * MS, 1000}, {1100 * MS, 2000},
          {1112500, 2707}}},
        {"triangle 1000 2000 100ms",
         {{1000 * MS, 2000}, {1012500, 2500}, {1025 * MS, 3000}, {1050 * MS, 2000}, {1075 * MS, 1000},
          {1087500, 1500}, {1100 * MS, 2000}}},
        {"square 1000 2000 100ms",
         {{1000 * MS, 3000}, {1049999, 3000}, {1050 * MS, 1000}, {1099999, 1000}, {1100 * MS, 3000}}},
        // Held at the rails, not wrapped.
        {"sine 4000 2048 4ms", {{1001 * MS, 4095}, {1003 * MS, 0}}},
        {"constant 4095.4", {{1000 * MS, 4095}}},
        {"constant 4095.6", {{1000 * MS, 4095}}},
        {"constant 0.4", {{1000 * MS, 0}}},
        {"constant -7", {{1000 * MS, 0}}},
        {"constant 1234.5", {{1000 * MS, 1235}}},
        // Long runs keep the phase exact.
        {"square 100 500 3us", {{1000 * MS + 3'000'000'000'000, 600}, {1000 * MS + 3'000'000'000'002, 400}}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto s = parse(std::string("1s adc 4 ") + c.line + "\n", error);
        ASSERT_TRUE(s) << c.line << ": " << error;
        Board board;
        // This has to come before apply_scenario, and needs a new board for each case, or an
        // earlier signal would be read.
        EXPECT_EQ(board.adc.read(4, 0), 2048u);  // nothing set yet: mid-scale
        boardsim::apply_scenario(*s, board);
        board.clock.advance_to(1000 * MS);
        // The clock stays at 1 s while later times are passed to read, so a wave is worked out
        // from the time given, even 3,000,000 seconds ahead.
        for (auto [at, want] : c.readings)
            EXPECT_EQ(board.adc.read(4, at), want) << c.line << " at " << at;
    }
}

TEST(ScenarioShorthands, BecomeTheEventsTheyStandFor)
{
    struct Want {
        Micros at;
        Kind kind;
        std::uint32_t a, b;
    };
    struct Case {
        const char* option;
        const char* value;
        std::vector<Want> events;
    };
    // Without a HOLD the release follows 100 ms after the press, so 1s gives 1100 ms. A given HOLD
    // is a length added to the start, not a time of its own: 250 ms with 2s releases at 2250 ms.
    // The adc form has no time and is set at 0.
    const Case cases[] = {
        {"touch", "1s:120,80", {{1000 * MS, Kind::Touch, 120, 80}, {1100 * MS, Kind::Release, 0, 0}}},
        {"touch", "250ms:0,271:2s", {{250 * MS, Kind::Touch, 0, 271}, {2250 * MS, Kind::Release, 0, 0}}},
        {"key", "2s:3", {{2000 * MS, Kind::KeyDown, 3, 0}, {2100 * MS, Kind::KeyUp, 3, 0}}},
        {"key", "1.5s:0:300us", {{1500 * MS, Kind::KeyDown, 0, 0}, {1500 * MS + 300, Kind::KeyUp, 0, 0}}},
        {"adc", "1:sine:2000:2048:100ms", {{0, Kind::Adc, 1, 0}}},
        {"adc", "0:constant:7", {{0, Kind::Adc, 0, 0}}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto s = boardsim::parse_shorthand(c.option, c.value, error);
        ASSERT_TRUE(s) << c.option << " " << c.value << ": " << error;
        ASSERT_EQ(s->events.size(), c.events.size()) << c.value;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            EXPECT_EQ(s->events[i].at, c.events[i].at) << c.value;
            EXPECT_EQ(s->events[i].kind, c.events[i].kind) << c.value;
            EXPECT_EQ(s->events[i].a, c.events[i].a) << c.value;
            EXPECT_EQ(s->events[i].b, c.events[i].b) << c.value;
        }
        // A shorthand never sets an end, so adding one cannot shorten a run.
        EXPECT_FALSE(s->end);
    }
}

TEST(ScenarioShorthands, BadValuesNameTheOptionAndWhatIsWrong)
{
    // With no file or line to point to, messages open with the option and its value as typed. What
    // follows for a bad column, key or channel is the same wording as in a scenario file.
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"touch", "1s", "--touch 1s: expected TIME:X,Y[:HOLD]"},
        {"touch", "1s:120", "--touch 1s:120: expected X,Y, not '120'"},
        {"touch", "1s:500,80", "--touch 1s:500,80: x '500' is not a column of the screen (0-479)"},
        {"touch", "later:1,2", "--touch later:1,2: not a time: 'later'"},
        {"touch", "1s:1,2:long", "--touch 1s:1,2:long: not a duration: 'long'"},
        {"touch", "1s:1, 2", "--touch 1s:1, 2: no spaces or # inside the value"},
        {"key", "1s:4", "--key 1s:4: no key '4' (keys 0-3)"},
        {"key", "1s:1:2:3", "--key 1s:1:2:3: expected TIME:K[:HOLD]"},
        {"adc", "1:sine:2000", "--adc 1:sine:2000: adc sine needs AMPLITUDE OFFSET PERIOD"},
        {"adc", "12:constant:1", "--adc 12:constant:1: no ADC channel '12' (channels 0-9)"},
        {"adc", "1", "--adc 1: expected CH:SOURCE:VALUES..."},
    };
    for (auto [option, value, message] : cases) {
        std::string error;
        EXPECT_FALSE(boardsim::parse_shorthand(option, value, error)) << value;
        EXPECT_EQ(error.rfind(message, 0), 0u) << value << "\n  gave: " << error;
    }
}

TEST(ScenarioShorthands, MergeKeepsEveryEventAndTheEarlierEnd)
{
    std::string error;
    auto a = parse("1s touch 1 1\n4s end\n", error);
    auto b = parse("2s release\n3s end\n", error);
    auto c = boardsim::parse_shorthand("key", "1s:0", error);
    ASSERT_TRUE(a && b && c) << error;
    // The end moves from 4 s to 3 s with b and must survive c, which has none. The events add up
    // as 1 + 1 + 2, the key shorthand giving a press and a release. b and c are moved from here
    // and must not be read afterwards.
    a->merge(std::move(*b));
    a->merge(std::move(*c));
    EXPECT_EQ(a->events.size(), 4u);
    EXPECT_EQ(a->end, 3000 * MS);
}

// ---- The command line ----------------------------------------------------

struct Cli {
    // 0 after a completed run, 2 when the scenario or a shorthand is refused.
    int status;
    std::string out;
};

// Error output is folded into standard output, so tests can search a single string for messages.
// args goes into the command line as it is, so callers must quote any value that holds a space.
Cli boardsim_cli(const std::string& args)
{
    const auto c = harness::run_command(std::string(BOARDSIM_EXE) + " run " + args + " 2>&1");
    return {c.status, c.output};
}

TEST(ScenarioCommandLine, ScenarioFileAndShorthandsDriveARun)
{
    const harness::ScratchFolder dir("boardsim_scenario_cli");
    const auto trace = (dir / "trace.jsonl").string();
    // keyirq: the file presses key 1; the shorthand key 3; the file's end
    // stops the run before --for does.
    std::ofstream(dir / "keys.txt") << "300ms key 1 down\n400ms key 1 up\n900ms end\n";
    // Both limits are given and the nearer one must win: the file's end at 900 ms against 5 s from
    // --for, hence "at 0.900 s" below.
    auto r = boardsim_cli(std::string(IMAGES_DIR) + "/keyirq.elf --scenario " + (dir / "keys.txt").string() +
                          " --key 600ms:3 --for 5s --trace " + trace);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("at 0.900 s"), std::string::npos) << r.out;
    const std::string t = harness::read_text(trace);
    // Two Buzz calls with different first arguments are looked for, so a run in which only one of
    // the two key presses arrived would fail.
    EXPECT_NE(t.find("\"name\":\"Buzz\",\"args\":[2000,20]"), std::string::npos);
    EXPECT_NE(t.find("\"name\":\"Buzz\",\"args\":[8000,20]"), std::string::npos);

    // tracer reads the constant the shorthand sets.
    r = boardsim_cli(std::string(IMAGES_DIR) + "/tracer.elf --adc 1:constant:1600 --for 100ms --trace " + trace);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(harness::read_text(trace).find("\"name\":\"Read_Adc\",\"args\":[1],\"result\":1600"), std::string::npos);
}

TEST(ScenarioCommandLine, UnreadableScenarioStopsBeforeTheRunWithFileAndLine)
{
    const harness::ScratchFolder dir("boardsim_scenario_cli_bad");
    const auto file = (dir / "bad.txt").string();
    std::ofstream(file) << "# fine\n1s touch 10 10\n2s key 7 down\n";
    auto r = boardsim_cli(std::string(IMAGES_DIR) + "/keyirq.elf --scenario " + file);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(file + ":3: no key '7' (keys 0-3)"), std::string::npos) << r.out;
    r = boardsim_cli(std::string(IMAGES_DIR) + "/keyirq.elf --scenario " + (dir / "absent.txt").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("cannot read"), std::string::npos) << r.out;
    // A bad shorthand ends with the same status 2 as a bad or absent file, but its message names
    // the option instead of a file and line.
    r = boardsim_cli(std::string(IMAGES_DIR) + "/keyirq.elf --touch 1s:1,2:x");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("--touch 1s:1,2:x: not a duration: 'x'"), std::string::npos) << r.out;
}

}  // namespace
