// talkgrid on the simulated board: the picture, the polling loop, which
// reading plays which clip, how clips are played, the image's layout of its
// data modules, and a listen-check of the default scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "duration.h"
#include "runtime/packer/elf32.h"
#include "scenario.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

// The data modules themselves, to compare the board's screen and sound with.
#include "programs/talkgrid/SRC/Africa.cpp"
#include "programs/talkgrid/SRC/a.cpp"
#include "programs/talkgrid/SRC/accumulatore.cpp"
#include "programs/talkgrid/SRC/acrobata.cpp"
#include "programs/talkgrid/SRC/aerobica.cpp"
#include "programs/talkgrid/SRC/aeroporto.cpp"
#include "programs/talkgrid/SRC/agnello.cpp"
#include "programs/talkgrid/SRC/ago.cpp"
#include "programs/talkgrid/SRC/ala.cpp"
#include "programs/talkgrid/SRC/albicocca.cpp"
#include "programs/talkgrid/SRC/ape.cpp"
#include "programs/talkgrid/SRC/aquila.cpp"
#include "programs/talkgrid/SRC/comprare.cpp"
#include "programs/talkgrid/SRC/fisarmonica.cpp"
#include "programs/talkgrid/SRC/items.cpp"
#include "programs/talkgrid/SRC/magnete.cpp"
#include "programs/talkgrid/SRC/nastro_adesivo.cpp"

namespace {

using boardsim::Micros;
using harness::Call;

constexpr Micros MS = 1000;
constexpr Micros SECOND = 1000 * MS;
constexpr Micros POLL = 100 * MS;

struct Module {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

#define MODULE(NAME) Module{#NAME, NAME, sizeof(NAME)}

// The cells row by row, each with its clip.
const std::array<Module, 16> CELLS = {
    MODULE(a),           MODULE(accumulatore),   MODULE(aerobica),  MODULE(aquila),
    MODULE(ape),         MODULE(comprare),       MODULE(aeroporto), MODULE(ago),
    MODULE(albicocca),   MODULE(acrobata),       MODULE(Africa),    MODULE(ala),
    MODULE(fisarmonica), MODULE(nastro_adesivo), MODULE(agnello),   MODULE(magnete),
};

// The order in which the image must hold the seventeen modules.
const std::array<Module, 17> STORAGE = {
    MODULE(a),        MODULE(accumulatore), MODULE(albicocca), MODULE(ape),
    MODULE(items),    MODULE(acrobata),     MODULE(aerobica),  MODULE(aeroporto),
    MODULE(agnello),  MODULE(ago),          MODULE(ala),       MODULE(comprare),
    MODULE(magnete),  MODULE(nastro_adesivo), MODULE(fisarmonica), MODULE(aquila),
    MODULE(Africa),
};

const Module& clip_named(const std::string& name)
{
    for (const Module& m : CELLS)
        if (name == m.name)
            return m;
    throw std::runtime_error("no clip " + name);
}

// The linked image with its symbols, read once.
struct LinkedImage : harness::LinkedImage {
    LinkedImage() : harness::LinkedImage("talkgrid") {}

    // The data module at an address, for readable failures.
    std::string module_at(std::uint32_t addr) const
    {
        for (const Module& m : STORAGE)
            if (address(m.name) == addr)
                return m.name;
        return "an unknown address";
    }
};

const LinkedImage& linked()
{
    static const LinkedImage image;
    return image;
}

// One pass of the polling loop: the Get_Touch call, what the program did
// with its reading, up to and including the Delay that ends the pass.
struct Pass {
    Micros time;
    std::uint32_t reading;
    std::vector<Call> calls;
};

std::vector<Pass> passes_of(const harness::Run& run)
{
    std::vector<Pass> passes;
    for (const Call& c : run.calls()) {
        if (c.name == "Get_Touch")
            passes.push_back({c.time, c.result, {}});
        else if (!passes.empty())
            passes.back().calls.push_back(c);
    }
    // A pass cut off by the end of the run is not a whole pass.
    if (!passes.empty() && (passes.back().calls.empty() || passes.back().calls.back().name != "Delay"))
        passes.pop_back();
    return passes;
}

std::uint32_t at(std::uint32_t x, std::uint32_t y)
{
    return (y << 10) | x;
}

// Holds each reading for one poll: reading i is set 50 ms after poll i and
// replaced 100 ms later, so poll i + 1 (poll 0 comes at the start) sees it.
// After the last one the panel is released for one more poll.
std::unique_ptr<harness::Run> run_readings(const std::vector<std::uint32_t>& words)
{
    return harness::run_image("talkgrid", (words.size() + 2) * POLL + 50 * MS,
                              [&words](boardsim::Board& b) {
                                  for (std::size_t i = 0; i < words.size(); ++i)
                                      b.clock.schedule(50 * MS + i * POLL, "reading",
                                                       [&b, w = words[i]](Micros) { b.touch.press_raw(w); });
                                  b.clock.schedule(50 * MS + words.size() * POLL, "release",
                                                   [&b](Micros) { b.touch.release(); });
                              });
}

std::string formatted(const char* format, std::uint32_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, format, int(value));
    return text;
}

// A pass with a non-zero reading: the two coordinate lines, the clip of the
// reading's cell if it has one, and the wait.
void expect_touch_pass(const Pass& pass, const std::string& x_text, const std::string& y_text,
                       const char* clip)
{
    const std::size_t expected = clip ? 4 : 3;
    ASSERT_EQ(pass.calls.size(), expected);
    const Call& x_line = pass.calls[0];
    const Call& y_line = pass.calls[1];
    EXPECT_EQ(x_line.name, "Print_String");
    EXPECT_EQ(x_line.args[0], 350u);
    EXPECT_EQ(x_line.args[1], 20u);
    EXPECT_EQ(x_line.text, x_text);
    EXPECT_EQ(y_line.name, "Print_String");
    EXPECT_EQ(y_line.args[0], 350u);
    EXPECT_EQ(y_line.args[1], 40u);
    EXPECT_EQ(y_line.text, y_text);
    if (clip) {
        const Call& play = pass.calls[2];
        ASSERT_EQ(play.name, "Play_Sound");
        EXPECT_EQ(linked().module_at(play.args[0]), clip);
        EXPECT_EQ(play.args[1], clip_named(clip).size) << clip;
    }
    EXPECT_EQ(pass.calls.back().name, "Delay");
    EXPECT_EQ(pass.calls.back().args, std::vector<std::uint32_t>{100});
}

TEST(TalkgridImage, BeginsWithABranchToMain)
{
    const auto& img = linked();
    const elf32::Section* ro = img.elf().section("ER_RO");
    ASSERT_NE(ro, nullptr);
    ASSERT_EQ(ro->addr, 0x20000000u);
    const std::uint32_t word = elf32::read32(img.elf().contents(*ro), 0);
    ASSERT_EQ(word & 0xFF000000u, 0xEA000000u) << std::hex << word;  // B, always, no link
    const std::int32_t offset = std::int32_t(word << 8) >> 6;
    EXPECT_EQ(ro->addr + 8 + std::uint32_t(offset), img.address("Main"));
}

TEST(TalkgridImage, DataModulesFillTheWritableDataInStorageOrder)
{
    const auto& img = linked();
    const elf32::Section* rw = img.elf().section("ER_RW");
    ASSERT_NE(rw, nullptr);
    std::uint32_t next = rw->addr;
    for (const Module& m : STORAGE) {
        const elf32::Symbol& s = img.symbol(m.name);
        EXPECT_EQ(s.value, next) << m.name << " does not follow the module before it";
        EXPECT_EQ(s.size, m.size) << m.name;
        next = s.value + s.size;
    }
    // Only the region's closing alignment may follow the last module.
    EXPECT_EQ(rw->addr + rw->size, (next + 3) & ~3u);
    // The four clips ahead of the picture have an odd total, and that is
    // where the picture must start.
    EXPECT_EQ(img.address("items") % 2, 1u);
    // The bytes in the image are the modules' own.
    const auto contents = img.elf().contents(*rw);
    for (const Module& m : STORAGE) {
        const std::size_t offset = img.address(m.name) - rw->addr;
        ASSERT_LE(offset + m.size, contents.size()) << m.name;
        EXPECT_TRUE(std::equal(m.data, m.data + m.size, contents.begin() + std::ptrdiff_t(offset))) << m.name;
    }
}

TEST(TalkgridImage, GlobalsLieInTheZeroInitialisedData)
{
    const auto& img = linked();
    const elf32::Section* zi = img.elf().section("ER_ZI");
    ASSERT_NE(zi, nullptr);
    EXPECT_EQ(zi->type, elf32::SHT_NOBITS);
    for (const char* name : {"touch", "touch_x", "touch_y"}) {
        const elf32::Symbol& s = img.symbol(name);
        EXPECT_EQ(s.size, 4u) << name;
        EXPECT_GE(s.value, zi->addr) << name;
        EXPECT_LE(s.value + s.size, zi->addr + zi->size) << name;
    }
}

TEST(Talkgrid, DrawsThePictureOnceThenPollsAndWaitsWhileNothingTouches)
{
    auto run = harness::run_image("talkgrid", 2 * SECOND);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;
    const auto& calls = run->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].name, "Put_Image");
    EXPECT_EQ(calls[0].args, (std::vector<std::uint32_t>{0, 0, linked().address("items")}));
    EXPECT_EQ(run->calls_named("Put_Image").size(), 1u);

    const auto passes = passes_of(*run);
    ASSERT_GE(passes.size(), 19u);
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const Pass& p = passes[i];
        EXPECT_EQ(p.reading, 0u);
        ASSERT_EQ(p.calls.size(), 1u) << "pass " << i << " did more than wait";
        EXPECT_EQ(p.calls[0].name, "Delay");
        EXPECT_EQ(p.calls[0].args, std::vector<std::uint32_t>{100});
        if (i > 0) {
            // One poll per wait: nothing else passes time.
            EXPECT_GE(p.time - passes[i - 1].time, POLL);
            EXPECT_LT(p.time - passes[i - 1].time, POLL + MS);
        }
    }
    for (const Call& c : calls)
        if (c.name == "Get_Touch")
            EXPECT_EQ(c.args, std::vector<std::uint32_t>{64});
}

TEST(Talkgrid, PictureIsDrawnWholeFromItsOddAddress)
{
    auto run = harness::run_image("talkgrid", 50 * MS);
    const auto& lcd = run->board->lcd;
    int wrong = 0;
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 240; ++x) {
            const unsigned char* p = items + 4 + 2 * (y * 240 + x);
            const std::uint16_t want = std::uint16_t(p[0] << 8 | p[1]);
            if (lcd.pixel(x, y) != want && ++wrong <= 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex << lcd.pixel(x, y)
                              << ", picture has 0x" << want;
        }
    EXPECT_EQ(wrong, 0);
    // The picture is 240 x 240 and no more: the screen beside and below it
    // is untouched.
    for (int i = 0; i < 240; ++i) {
        EXPECT_EQ(lcd.pixel(240, i), 0) << "y " << i;
        EXPECT_EQ(lcd.pixel(i, 240), 0) << "x " << i;
    }
}

TEST(Talkgrid, EveryCellCentrePlaysItsOwnClipAndNoOther)
{
    std::vector<std::uint32_t> words;
    for (std::uint32_t row = 0; row < 4; ++row)
        for (std::uint32_t col = 0; col < 4; ++col)
            words.push_back(at(60 * col + 30, 60 * row + 30));
    auto run = run_readings(words);
    const auto passes = passes_of(*run);
    ASSERT_GE(passes.size(), words.size() + 2);
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE("cell " + std::to_string(i) + " (" + CELLS[i].name + ")");
        const Pass& p = passes[i + 1];
        ASSERT_EQ(p.reading, words[i]);
        expect_touch_pass(p, formatted("x = %4d", words[i] & 0x3FF), formatted("y = %4d", words[i] >> 10),
                          CELLS[i].name);
    }
    EXPECT_EQ(run->calls_named("Play_Sound").size(), words.size());
}

TEST(Talkgrid, ReadingsAtTheEdgesOfTheBands)
{
    struct Case {
        const char* what;
        std::uint32_t word;
        const char* x_text;
        const char* y_text;
        const char* clip;  // nullptr: plays nothing
    };
    const std::vector<Case> cases = {
        {"first pixel of the first cell", at(1, 1), "x =    1", "y =    1", "a"},
        {"last pixel of the first cell", at(59, 59), "x =   59", "y =   59", "a"},
        {"first pixel of the second column", at(61, 1), "x =   61", "y =    1", "accumulatore"},
        {"last pixel of the grid", at(239, 239), "x =  239", "y =  239", "magnete"},
        {"last pixel of the middle", at(119, 119), "x =  119", "y =  119", "comprare"},
        {"first pixel of a third-column cell", at(121, 61), "x =  121", "y =   61", "aeroporto"},
        {"top-right corner", at(239, 1), "x =  239", "y =    1", "aquila"},
        {"bottom-left corner", at(1, 239), "x =    1", "y =  239", "fisarmonica"},
        {"left edge of the screen", at(0, 30), "x =    0", "y =   30", nullptr},
        {"line x = 60", at(60, 30), "x =   60", "y =   30", nullptr},
        {"line x = 120", at(120, 150), "x =  120", "y =  150", nullptr},
        {"line x = 180", at(180, 210), "x =  180", "y =  210", nullptr},
        {"top edge of the screen", at(30, 0), "x =   30", "y =    0", nullptr},
        {"line y = 60", at(90, 60), "x =   90", "y =   60", nullptr},
        {"line y = 120", at(150, 120), "x =  150", "y =  120", nullptr},
        {"line y = 180", at(210, 180), "x =  210", "y =  180", nullptr},
        {"crossing of two lines", at(60, 60), "x =   60", "y =   60", nullptr},
        {"right of the grid", at(240, 30), "x =  240", "y =   30", nullptr},
        {"below the grid", at(30, 240), "x =   30", "y =  240", nullptr},
        {"on the printed coordinates", at(350, 20), "x =  350", "y =   20", nullptr},
        {"largest x field", at(1023, 1023), "x = 1023", "y = 1023", nullptr},
        {"x field 0, y 1", 0x400, "x =    0", "y =    1", nullptr},
        // Bits above the first ten of y stay: cut to ten bits this would be
        // (30, 30), the middle of the first cell.
        {"high y bits over a cell", at(30, 0x100000 + 30), "x =   30", "y = 1048606", nullptr},
        {"every bit set", 0xFFFFFFFFu, "x = 1023", "y = 4194303", nullptr},
    };
    std::vector<std::uint32_t> words;
    for (const Case& c : cases)
        words.push_back(c.word);
    auto run = run_readings(words);
    const auto passes = passes_of(*run);
    ASSERT_GE(passes.size(), cases.size() + 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        ASSERT_EQ(passes[i + 1].reading, cases[i].word);
        expect_touch_pass(passes[i + 1], cases[i].x_text, cases[i].y_text, cases[i].clip);
    }
}

TEST(Talkgrid, NoTouchPrintsNothingAndKeepsTheLastCoordinates)
{
    auto run = run_readings({at(200, 100)});
    const auto passes = passes_of(*run);
    ASSERT_GE(passes.size(), 3u);
    EXPECT_EQ(passes[0].reading, 0u);
    EXPECT_EQ(passes[1].reading, at(200, 100));
    EXPECT_EQ(passes[2].reading, 0u);
    for (std::size_t i : {std::size_t(0), std::size_t(2)}) {
        ASSERT_EQ(passes[i].calls.size(), 1u) << "pass " << i;
        EXPECT_EQ(passes[i].calls[0].name, "Delay");
    }
    auto& memory = run->board->memory;
    EXPECT_EQ(memory.word(linked().address("touch")), 0u);
    EXPECT_EQ(memory.word(linked().address("touch_x")), 200u);
    EXPECT_EQ(memory.word(linked().address("touch_y")), 100u);
}

TEST(Talkgrid, HeldTouchRestartsItsClipEveryPass)
{
    // `a` lasts longer than a pass, so each start cuts the one before.
    ASSERT_GT(sizeof(a), boardsim::SAMPLE_RATE / 10u);
    auto run = harness::run_image("talkgrid", 1 * SECOND, [](boardsim::Board& b) {
        b.clock.schedule(50 * MS, "press", [&b](Micros) { b.touch.press(20, 40); });
        b.clock.schedule(450 * MS, "release", [&b](Micros) { b.touch.release(); });
    });
    const auto plays = run->calls_named("Play_Sound");
    ASSERT_EQ(plays.size(), 4u);
    const auto& clips = run->board->sound.clips();
    ASSERT_EQ(clips.size(), plays.size());
    for (std::size_t i = 0; i < plays.size(); ++i) {
        EXPECT_EQ(plays[i].args, (std::vector<std::uint32_t>{linked().address("a"), sizeof(a)}));
        EXPECT_EQ(clips[i].start, plays[i].time);
        // Every start begins again at the first sample.
        const auto& heard = clips[i].samples;
        ASSERT_FALSE(heard.empty());
        EXPECT_TRUE(std::equal(heard.begin(), heard.end(), a)) << "start " << i;
    }
    for (std::size_t i = 0; i + 1 < clips.size(); ++i) {
        EXPECT_NEAR(double(clips[i].samples.size()), boardsim::SAMPLE_RATE / 10.0, 2.0) << "start " << i;
    }
    EXPECT_EQ(clips.back().samples.size(), sizeof(a));
}

TEST(Talkgrid, ClipIsPlayedWholeToItsLastSilentSample)
{
    // The longest clip, from one tap that a single poll sees.
    auto run = harness::run_image("talkgrid", 3 * SECOND, [](boardsim::Board& b) {
        b.clock.schedule(50 * MS, "press", [&b](Micros) { b.touch.press(100, 200); });
        b.clock.schedule(150 * MS, "release", [&b](Micros) { b.touch.release(); });
    });
    const auto& clips = run->board->sound.clips();
    ASSERT_EQ(clips.size(), 1u);
    const auto& heard = clips[0].samples;
    ASSERT_EQ(heard.size(), sizeof(nastro_adesivo));
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), nastro_adesivo));
    EXPECT_EQ(heard.back(), 0x80);
    // Nothing later cuts it: the mixed track holds the clip's last loud
    // sample at its place and is silent after the clip's end.
    const auto track = run->board->sound.mix(3 * SECOND);
    const std::size_t first = std::size_t(clips[0].start * boardsim::SAMPLE_RATE / SECOND);
    std::size_t last_loud = 0;
    for (std::size_t i = 0; i < heard.size(); ++i)
        if (heard[i] != 0x80)
            last_loud = i;
    ASSERT_LT(first + heard.size(), track.size());
    EXPECT_EQ(track[first + last_loud], (int(heard[last_loud]) - 0x80) * 128);
    EXPECT_TRUE(std::all_of(track.begin() + std::ptrdiff_t(first + heard.size()), track.end(),
                            [](std::int16_t v) { return v == 0; }));
}

// --- The default scenario, heard ---

struct Tap {
    Micros time;
    std::uint32_t x, y;
};

// The default scenario, read by the board's own parser, and its taps.
struct DefaultScenario {
    boardsim::Scenario scenario;
    std::vector<Tap> taps;
    Micros end = 0;
};

// It may only touch and release: anything else fails the test, so that the
// checks below never miss what the file asks for.
DefaultScenario read_default_scenario()
{
    std::string error;
    auto scenario = boardsim::load_scenario(std::string(SOURCE_DIR) + "/programs/talkgrid/scenario.txt", error);
    if (!scenario)
        throw std::runtime_error(error);
    DefaultScenario sc{*scenario, {}, scenario->end.value_or(0)};
    for (const auto& e : scenario->events) {
        if (e.kind == boardsim::ScenarioEvent::Kind::Touch)
            sc.taps.push_back({e.at, e.a, e.b});
        else if (e.kind != boardsim::ScenarioEvent::Kind::Release)
            throw std::runtime_error("talkgrid's scenario does more than touch and release: " + e.what);
    }
    return sc;
}

struct Burst {
    std::size_t first, last;  // sample indices of the first and last loud sample
};

TEST(TalkgridScenario, DefaultScenarioSpeaksSixteenSeparateWords)
{
    const DefaultScenario sc = read_default_scenario();
    ASSERT_GT(sc.end, 0u) << "the scenario never ends";
    ASSERT_EQ(sc.taps.size(), 16u);

    auto run = harness::run_image("talkgrid", sc.end,
                                  [&sc](boardsim::Board& b) { boardsim::apply_scenario(sc.scenario, b); });
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::TimeLimit) << run->result.message;

    // Each tap is seen by one poll and plays its cell's clip whole.
    const auto& clips = run->board->sound.clips();
    ASSERT_EQ(clips.size(), 16u);
    std::vector<bool> cell_heard(16, false);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const Tap& tap = sc.taps[i];
        ASSERT_LT(tap.x, 240u);
        ASSERT_LT(tap.y, 240u);
        const std::size_t cell = tap.y / 60 * 4 + tap.x / 60;
        cell_heard[cell] = true;
        const Module& clip = CELLS[cell];
        EXPECT_TRUE(clips[i].samples.size() == clip.size &&
                    std::equal(clips[i].samples.begin(), clips[i].samples.end(), clip.data))
            << "tap " << i << " should play all of " << clip.name;
    }
    EXPECT_EQ(std::count(cell_heard.begin(), cell_heard.end(), true), 16) << "some cell is never tapped";

    // Listen: loud samples grouped into words, where a word may pause for
    // up to a quarter of a second inside.
    const auto track = run->board->sound.mix(sc.end);
    const int LOUD = 4 * 128;  // four steps of the 8-bit clip samples
    const std::size_t PAUSE = boardsim::SAMPLE_RATE / 4;
    std::vector<Burst> bursts;
    for (std::size_t i = 0; i < track.size(); ++i) {
        if (std::abs(int(track[i])) < LOUD)
            continue;
        if (bursts.empty() || i - bursts.back().last > PAUSE)
            bursts.push_back({i, i});
        else
            bursts.back().last = i;
    }
    ASSERT_EQ(bursts.size(), 16u);

    const auto sample_of = [](Micros t) { return std::size_t(t * boardsim::SAMPLE_RATE / SECOND); };
    for (std::size_t i = 0; i < bursts.size(); ++i) {
        SCOPED_TRACE("word " + std::to_string(i) + " (" + CELLS[sc.taps[i].y / 60 * 4 + sc.taps[i].x / 60].name + ")");
        const Burst& w = bursts[i];
        // Heard after its tap, and over before the next tap.
        EXPECT_GE(w.first, sample_of(sc.taps[i].time));
        const Micros next = i + 1 < sc.taps.size() ? sc.taps[i + 1].time : sc.end;
        EXPECT_LT(w.last, sample_of(next));

        // Not silent: speech normalised to near full scale, with body.
        int peak = 0;
        double energy = 0;
        for (std::size_t k = w.first; k <= w.last; ++k) {
            peak = std::max(peak, std::abs(int(track[k])));
            energy += double(track[k]) * track[k];
        }
        const double rms = std::sqrt(energy / double(w.last - w.first + 1));
        EXPECT_GT(peak, 8192);
        EXPECT_GT(rms, 500.0);

        // Not clipped flat: no word saturates the track, and none sits at
        // its own extremes for more than a couple of samples.
        EXPECT_LT(peak, 32767);
        const auto [lo, hi] = std::minmax_element(track.begin() + std::ptrdiff_t(w.first),
                                                  track.begin() + std::ptrdiff_t(w.last + 1));
        for (const std::int16_t extreme : {*lo, *hi}) {
            std::size_t run_length = 0, longest = 0;
            for (std::size_t k = w.first; k <= w.last; ++k) {
                run_length = track[k] == extreme ? run_length + 1 : 0;
                longest = std::max(longest, run_length);
            }
            EXPECT_LE(longest, 2u) << "stuck at " << extreme;
        }

        // Separated by silence: at least half a second of nothing at all
        // before the next word.
        const std::size_t gap_end = i + 1 < bursts.size() ? bursts[i + 1].first : track.size();
        std::size_t zeros = 0, longest_zeros = 0;
        for (std::size_t k = w.last + 1; k < gap_end; ++k) {
            zeros = track[k] == 0 ? zeros + 1 : 0;
            longest_zeros = std::max(longest_zeros, zeros);
        }
        if (i + 1 < bursts.size())
            EXPECT_GE(longest_zeros, std::size_t(boardsim::SAMPLE_RATE / 2));
    }
}

}  // namespace
