// bigtype on the simulated board: its final screen against a reference
// drawn here from the 32 x 32 font table, where its data lives (its service
// calls are a golden run, tests/golden/bigtype); and its renderer driven one
// call at a time by a small hand-made driver that is loaded beside the
// program image and calls the image's own functions: placement from column x itself, colours, transparency, codes
// above 127, empty text, the fixed advance, text reaching past every screen
// edge, and the formatted text's bound.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "elf32.h"
#include "lcd.h"
#include "memory_map.h"
#include "services.h"
#include "tests/harness.h"
#include "tests/image_driver.h"

#include "programs/bigtype/SRC/font32x32.cpp"

namespace {

using boardsim::SCREEN_HEIGHT;
using boardsim::SCREEN_WIDTH;

constexpr std::uint16_t YELLOW = 0xFFE0, WHITE = 0xFFFF, RED = 0xF800, BLUE = 0x001F, GREEN = 0x07E0,
                        BLACK = 0x0000, SCREEN = 10;
using harness::VISIBLE_BYTES;

// ---- The expectation: a screen drawn on the host ---------------------------

struct Screen : harness::ReferenceScreen {
    // Row j, column k of character n on (x + 32n + k, y - 31 + j): bit 31 - j
    // of word 32c + k; off-screen pixels are dropped.
    void text32(std::int64_t x, std::int64_t y, const std::string& text, std::uint32_t fg, std::uint32_t bg)
    {
        for (std::size_t n = 0; n < text.size(); ++n) {
            const unsigned code = static_cast<unsigned char>(text[n]);
            for (int j = 0; j < 32; ++j)
                for (int k = 0; k < 32; ++k) {
                    const std::int64_t X = x + 32 * std::int64_t(n) + k, Y = y - 31 + j;
                    if (font32x32[32 * code + unsigned(k)] & (0x80000000u >> j))
                        put(X, Y, std::uint16_t(fg));
                    else if (bg != 1)
                        put(X, Y, std::uint16_t(bg));
                }
        }
    }
};

using harness::Driver;
using harness::same_screen;

const harness::LinkedImage& bigtype_linked()
{
    static const harness::LinkedImage linked("bigtype");
    return linked;
}

const boardsim::ProgramImage& bigtype_image()
{
    static const boardsim::ProgramImage image = harness::load_program("bigtype");
    return image;
}

std::unique_ptr<harness::Run> run_driver(Driver& driver)
{
    return harness::run_driver(driver, bigtype_image());
}

void expect_clean_run(const harness::Run& run, const Driver& driver)
{
    harness::expect_clean_run(run, driver, bigtype_linked(), bigtype_image(), {"fg_color", "bg_color", "z"});
}

// ---- The program -------------------------------------------------------------

Screen bigtype_expected()
{
    Screen s;
    s.fill(SCREEN);
    s.text32(0, 40, "Hello", WHITE, SCREEN);
    s.text32(0, 80, "WORLD!", YELLOW, BLUE);
    s.text32(0, 120, "Z=123", RED, BLACK);
    s.text32(0, 160, "Z=0xabc", RED, BLACK);
    return s;
}

TEST(Bigtype, FinalScreenMatchesTheReferenceDrawingOfEveryStep)
{
    auto run = harness::run_image("bigtype", 10'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    EXPECT_TRUE(same_screen(run->board->lcd, bigtype_expected()));
}

TEST(Bigtype, PlacementFactsOnItsScreen)
{
    auto run = harness::run_image("bigtype", 10'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    const auto& lcd = run->board->lcd;

    // The "H" of Hello at (0, 40): left stem on columns 4-6, rows 13-36, and
    // the crossbar on row 24 from column 4 to column 20.
    for (int x = 4; x <= 6; ++x) {
        for (int y = 13; y <= 36; ++y)
            EXPECT_EQ(lcd.pixel(x, y), WHITE) << x << ", " << y;
        EXPECT_EQ(lcd.pixel(x, 12), SCREEN) << x;
        EXPECT_EQ(lcd.pixel(x, 37), SCREEN) << x;
    }
    for (int x = 4; x <= 20; ++x)
        EXPECT_EQ(lcd.pixel(x, 24), WHITE) << x;
    EXPECT_EQ(lcd.pixel(12, 23), SCREEN);
    EXPECT_EQ(lcd.pixel(12, 25), SCREEN);

    // Each opaque line is exactly 32 rows from y - 31 to y, its cells from
    // column 0: every pixel of the cells in one of the two colours, the
    // screen showing just outside them.
    struct Line {
        int y, cells;
        std::uint16_t fg, bg;
    };
    for (const Line& l : {Line{80, 6, YELLOW, BLUE}, Line{120, 5, RED, BLACK}, Line{160, 7, RED, BLACK}}) {
        const int right = 32 * l.cells - 1;
        int fg = 0;
        for (int y = l.y - 31; y <= l.y; ++y) {
            for (int x = 0; x <= right; ++x) {
                const auto p = lcd.pixel(x, y);
                ASSERT_TRUE(p == l.fg || p == l.bg) << x << ", " << y;
                fg += p == l.fg;
            }
            EXPECT_EQ(lcd.pixel(right + 1, y), SCREEN) << y;
        }
        EXPECT_GT(fg, 0);
        for (int x = 0; x <= right + 1; ++x) {
            EXPECT_EQ(lcd.pixel(x, l.y - 32), SCREEN) << x;
            EXPECT_EQ(lcd.pixel(x, l.y + 1), SCREEN) << x;
        }
    }
    // Column 0 belongs to the first cell: the background reaches it.
    EXPECT_EQ(lcd.pixel(0, 60), BLUE);
}

// Where the globals live and how they start.
TEST(Bigtype, ColourPairAndZAreZeroedData)
{
    const auto& linked = bigtype_linked();
    struct Case {
        const char* name;
        const char* section;
        std::uint32_t size;
    };
    for (const Case& c : {Case{"fg_color", "ER_ZI", 2}, Case{"bg_color", "ER_ZI", 2}, Case{"z", "ER_ZI", 4},
                          Case{"font32x32", "ER_RW", 32768}}) {
        const auto& s = linked.symbol(c.name);
        EXPECT_EQ(linked.elf().sections().at(s.shndx).name, c.section) << c.name;
        EXPECT_EQ(s.size, c.size) << c.name;
    }
}

// ---- The renderer, one call at a time ------------------------------------

TEST(BigtypeRenderer, TextsWithinTheScreenMatchTheReference)
{
    struct Case {
        const char* what;
        int x, y;
        std::string text;
        std::uint32_t fg, bg;
        std::uint32_t want_bg;  // 1: transparent
    };
    const std::vector<Case> cases{
        {"Cyrillic and other codes above 127", 0, 60, "\xD0\xC6\xDF\xE6\xFF\xA9\xB9", WHITE, BLUE, BLUE},
        {"code 208 on black", 200, 271, "\xD0", YELLOW, BLACK, BLACK},
        {"transparent", 100, 150, "Wij!Q", YELLOW, 1, 1},
        {"a negative background is a colour, not transparent", 0, 31, "Hg", RED, 0xFFFF, WHITE},
        {"the callers' far corner", 480 - 32 * 3, 271, "qyp", WHITE, BLACK, BLACK},
    };
    for (const Case& c : cases) {
        Driver d(bigtype_linked());
        d.call("Fill_Screen", {GREEN}).set("fg_color", c.fg).set("bg_color", c.bg).print("Print_32x32", c.x, c.y, c.text);
        auto run = run_driver(d);
        SCOPED_TRACE(c.what);
        expect_clean_run(*run, d);
        Screen want;
        want.fill(GREEN);
        want.text32(c.x, c.y, c.text, c.fg, c.want_bg);
        EXPECT_TRUE(same_screen(run->board->lcd, want));
    }
}

TEST(BigtypeRenderer, Code208DrawsItsLetterAndTheAdvanceIsAlways32)
{
    Driver d(bigtype_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", RED).set("bg_color", BLACK);
    d.print("Print_32x32", 100, 60, "\xD0").print("Print_32x32", 100, 120, "ii").print("Print_32x32", 100, 180, "WW");
    auto run = run_driver(d);
    expect_clean_run(*run, d);
    const auto& lcd = run->board->lcd;
    // Code 208 (Cyrillic Er) has ink in its cell, placed as the table says.
    int ink = 0;
    for (int y = 29; y <= 60; ++y)
        for (int k = 0; k < 32; ++k) {
            const bool set = font32x32[32 * 208 + unsigned(k)] & (0x80000000u >> (y - 29));
            EXPECT_EQ(lcd.pixel(100 + k, y), set ? RED : BLACK) << k << ", " << y;
            ink += set;
        }
    EXPECT_GT(ink, 100);
    // The second letter is the first moved 32 columns right, for a narrow
    // letter and a wide one alike.
    for (int y0 : {120, 180})
        for (int y = y0 - 31; y <= y0; ++y)
            for (int x = 100; x < 132; ++x)
                EXPECT_EQ(lcd.pixel(x + 32, y), lcd.pixel(x, y)) << x << ", " << y;
    // "i" is narrow: most of its cell is background.
    int clear_columns = 0;
    for (int x = 100; x < 132; ++x) {
        bool any = false;
        for (int y = 89; y <= 120; ++y)
            any |= lcd.pixel(x, y) == RED;
        clear_columns += !any;
    }
    EXPECT_GE(clear_columns, 20);
}

TEST(BigtypeRenderer, EmptyTextDrawsNothing)
{
    Driver d(bigtype_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", RED).set("bg_color", BLACK);
    d.print("Print_32x32", 100, 100, "");
    d.call("Printf_32x32", {100, 140, d.text("")});
    auto run = run_driver(d);
    expect_clean_run(*run, d);
    Screen want;
    want.fill(GREEN);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
}

// Text reaching past an edge draws its part on the screen and stores
// nothing off it: no wrap into the next row, nothing outside the buffer.
TEST(BigtypeRenderer, TextPastEveryScreenEdgeIsCutAtTheEdge)
{
    struct Case {
        const char* what;
        int x, y;
    };
    const std::string t = "WQ\xD0";
    const std::vector<Case> cases{
        {"left edge", -45, 100},
        {"right edge", 420, 100},
        {"top edge", 100, 10},
        {"bottom edge", 100, 290},
        {"top-left corner", -20, 5},
        {"bottom-right corner", 450, 280},
        {"top-right corner", 470, 0},
        {"bottom-left corner", -70, 271 + 31},
        {"just above the screen", 100, -1},
        {"just below the screen", 100, 272 + 31},
        {"right of the screen", 480, 100},
        {"left of the screen", -96, 100},
        {"x at its smallest", INT_MIN, 100},
        {"x at its largest", INT_MAX, 100},
        {"y at its smallest", 100, INT_MIN},
        {"y at its largest", 100, INT_MAX},
        {"both extreme", INT_MIN, INT_MAX},
    };
    for (const Case& c : cases) {
        for (std::uint32_t bg : {std::uint32_t(BLACK), 1u}) {
            Driver d(bigtype_linked());
            d.call("Fill_Screen", {GREEN}).set("fg_color", RED).set("bg_color", bg).print("Print_32x32", c.x, c.y, t);
            auto run = run_driver(d);
            SCOPED_TRACE(std::string(c.what) + (bg == 1 ? ", transparent" : ", opaque"));
            expect_clean_run(*run, d);
            Screen want;
            want.fill(GREEN);
            want.text32(c.x, c.y, t, RED, bg);
            EXPECT_TRUE(same_screen(run->board->lcd, want));
        }
    }
}

TEST(BigtypeRenderer, LongTextRunsOffTheRightEdge)
{
    std::string t;
    for (int i = 0; i < 100; ++i)
        t += char('A' + i % 26);
    Driver d(bigtype_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", WHITE).set("bg_color", BLUE);
    d.print("Print_32x32", 5, 271, t);
    auto run = run_driver(d);
    expect_clean_run(*run, d);
    Screen want;
    want.fill(GREEN);
    want.text32(5, 271, t, WHITE, BLUE);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
}

TEST(BigtypeRenderer, FormattedTextFormatsLikePrintfAndStopsAt255Characters)
{
    // 255 "A"s then "W"s: placed so that characters 245-254 fill columns
    // 0-319 and character 255, were it drawn, would land on columns 320-351.
    const std::string long_text = std::string(255, 'A') + std::string(45, 'W');
    const int x = -32 * 245;
    struct Line {
        const char* format;
        std::uint32_t value;
        const char* drawn;
    };
    const std::vector<Line> lines{
        {"Z=%d", 123, "Z=123"}, {"Z=0x%x", 0xABC, "Z=0xabc"}, {"%4d|", std::uint32_t(-7), "  -7|"},
        {"%03d", 7, "007"},
    };
    Driver d(bigtype_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", WHITE).set("bg_color", BLACK);
    d.call("Printf_32x32", {std::uint32_t(x), 40, d.text("%s"), d.text(long_text)});
    for (std::size_t i = 0; i < lines.size(); ++i)
        d.call("Printf_32x32", {0, std::uint32_t(90 + 50 * i), d.text(lines[i].format), lines[i].value});
    auto run = run_driver(d);
    expect_clean_run(*run, d);

    Screen want;
    want.fill(GREEN);
    want.text32(x, 40, long_text.substr(0, 255), WHITE, BLACK);
    for (std::size_t i = 0; i < lines.size(); ++i)
        want.text32(0, 90 + 50 * std::int64_t(i), lines[i].drawn, WHITE, BLACK);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
    EXPECT_EQ(run->board->lcd.pixel(320, 30), GREEN);
}

}  // namespace
