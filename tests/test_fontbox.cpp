// fontbox on the simulated board: its final screen against a reference drawn
// here from the font tables, where its data lives (its service calls are a
// golden run, tests/golden/fontbox); and its renderers driven one call at a
// time by a small hand-made driver that is loaded beside the program image
// and calls the image's own functions:
// placement, colours, transparency, codes above 127, empty text, the
// advance, text reaching past every screen edge, and the formatted text's
// bound.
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

#include "programs/fontbox/SRC/font8x16.cpp"
#include "programs/fontbox/SRC/font8x8.cpp"

namespace {

using boardsim::SCREEN_HEIGHT;
using boardsim::SCREEN_WIDTH;

constexpr std::uint16_t YELLOW = 0xFFE0, WHITE = 0xFFFF, RED = 0xF800, BLUE = 0x001F, GREEN = 0x07E0,
                        BLACK = 0x0000, SCREEN = 10;
using harness::VISIBLE_BYTES;

// ---- The expectation: a screen drawn on the host ---------------------------

struct Screen : harness::ReferenceScreen {
    // An 8-wide font of `height` rows: row j, column k of character n on
    // (x + 8n + k + 1, y - height + 1 + j); off-screen pixels are dropped.
    void narrow(const unsigned char* font, int height, std::int64_t x, std::int64_t y, const std::string& text,
                std::uint32_t fg, std::uint32_t bg)
    {
        for (std::size_t n = 0; n < text.size(); ++n) {
            const unsigned code = static_cast<unsigned char>(text[n]);
            for (int j = 0; j < height; ++j)
                for (int k = 0; k < 8; ++k) {
                    const std::int64_t X = x + 8 * std::int64_t(n) + k + 1, Y = y - height + 1 + j;
                    if (font[height * code + unsigned(j)] & (0x80u >> k))
                        put(X, Y, std::uint16_t(fg));
                    else if (bg != 1)
                        put(X, Y, std::uint16_t(bg));
                }
        }
    }
    void text8x8(std::int64_t x, std::int64_t y, const std::string& t, std::uint32_t fg, std::uint32_t bg)
    {
        narrow(font8x8, 8, x, y, t, fg, bg);
    }
    void text8x16(std::int64_t x, std::int64_t y, const std::string& t, std::uint32_t fg, std::uint32_t bg)
    {
        narrow(font8x16, 16, x, y, t, fg, bg);
    }
};

using harness::Driver;
using harness::same_screen;

const harness::LinkedImage& fontbox_linked()
{
    static const harness::LinkedImage linked("fontbox");
    return linked;
}

const boardsim::ProgramImage& fontbox_image()
{
    static const boardsim::ProgramImage image = harness::load_program("fontbox");
    return image;
}

std::unique_ptr<harness::Run> run_driver(Driver& driver)
{
    return harness::run_driver(driver, fontbox_image());
}

void expect_clean_run(const harness::Run& run, const Driver& driver)
{
    harness::expect_clean_run(run, driver, fontbox_linked(), fontbox_image(), {"fg_color", "bg_color", "z"});
}

// ---- The program -------------------------------------------------------------

Screen fontbox_expected()
{
    Screen s;
    s.fill(SCREEN);
    s.text8x16(50, 30, "USER's CUSTOM FONTS", WHITE, SCREEN);
    s.text8x8(25, 50, "Use Typeloom or Letterkiln", WHITE, SCREEN);
    s.text8x16(62, 90, "Hello, World!", YELLOW, BLACK);
    s.text8x16(62, 110, "Hello, World!", WHITE, BLACK);
    s.text8x16(62, 130, "Hello, World!", YELLOW, RED);
    s.box(62, 133, 145, 153, BLUE);
    s.text8x16(72, 150, "Z=123456", YELLOW, 1);
    s.box(62, 153, 160, 173, YELLOW);
    s.text8x16(72, 170, "Z=0xcdef12", WHITE, 1);
    s.text8x8(60, 200, "Font 8x8 Example", WHITE, 1);
    s.text8x16(56, 220, "Font 8x16 Example", WHITE, 1);
    return s;
}

struct Extent {
    int left = INT_MAX, right = INT_MIN, top = INT_MAX, bottom = INT_MIN;
};

// Where pixels of colour c lie within rows [top, bottom].
Extent extent_of(const boardsim::Lcd& lcd, std::uint16_t c, int top, int bottom)
{
    Extent e;
    for (int y = top; y <= bottom; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (lcd.pixel(x, y) == c) {
                e.left = std::min(e.left, x), e.right = std::max(e.right, x);
                e.top = std::min(e.top, y), e.bottom = std::max(e.bottom, y);
            }
    return e;
}

TEST(Fontbox, FinalScreenMatchesTheReferenceDrawingOfEveryStep)
{
    auto run = harness::run_image("fontbox", 10'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    EXPECT_TRUE(same_screen(run->board->lcd, fontbox_expected()));
}

TEST(Fontbox, PlacementFactsOnItsScreen)
{
    auto run = harness::run_image("fontbox", 10'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    const auto& lcd = run->board->lcd;

    // The 8 x 8 lines: bottom rows 50 and 200, first cells from columns 26
    // and 61 ("U" and "F" start in their cells' left column; "y" and "p"
    // reach the bottom row).
    const Extent banner = extent_of(lcd, WHITE, 35, 55);
    EXPECT_EQ(banner.left, 26);
    EXPECT_EQ(banner.top, 43);
    EXPECT_EQ(banner.bottom, 50);
    const Extent label = extent_of(lcd, WHITE, 185, 203);
    EXPECT_EQ(label.left, 61);
    EXPECT_EQ(label.top, 193);
    EXPECT_EQ(label.bottom, 200);

    // The opaque greetings fill exactly their cells: columns 63-166.
    for (auto [top, bg] : {std::pair{75, BLACK}, {95, BLACK}, {115, RED}}) {
        for (int y = top; y < top + 16; ++y) {
            EXPECT_EQ(lcd.pixel(62, y), SCREEN) << y;
            EXPECT_EQ(lcd.pixel(166, y), bg) << y;  // the clear column of "!"
            EXPECT_EQ(lcd.pixel(167, y), SCREEN) << y;
        }
    }

    // The yellow box, drawn later, owns row 153 where the two boxes meet;
    // the blue box shows around and between the yellow digits above it.
    for (int x = 62; x <= 145; ++x)
        EXPECT_EQ(lcd.pixel(x, 153), YELLOW) << x;
    EXPECT_EQ(lcd.pixel(62, 152), BLUE);
    EXPECT_EQ(lcd.pixel(145, 140), BLUE);
    EXPECT_EQ(lcd.pixel(73, 150), BLUE);  // bottom row of "Z" cell: clear
    const Extent z1 = extent_of(lcd, YELLOW, 133, 152);
    EXPECT_GE(z1.left, 73);
    EXPECT_LE(z1.right, 136);
    EXPECT_GE(z1.top, 135);
    // White digits on yellow, the box showing between them.
    const Extent z2 = extent_of(lcd, WHITE, 154, 173);
    EXPECT_GE(z2.left, 73);
    EXPECT_LE(z2.right, 152);
    EXPECT_GE(z2.top, 155);
    EXPECT_LE(z2.bottom, 170);
    EXPECT_EQ(lcd.pixel(73, 170), YELLOW);
}

// Where the globals live and how they start.
TEST(Fontbox, ColourPairIsInitialisedDataAndZIsZeroed)
{
    const auto& linked = fontbox_linked();
    struct Case {
        const char* name;
        const char* section;
        std::uint32_t size;
        std::uint32_t initial;
    };
    for (const Case& c : {Case{"fg_color", "ER_RW", 4, 0xFFFF}, Case{"bg_color", "ER_RW", 4, 10},
                          Case{"z", "ER_ZI", 4, 0}, Case{"font8x8", "ER_RW", 2048, 0},
                          Case{"font8x16", "ER_RW", 4096, 0}}) {
        const auto& s = linked.symbol(c.name);
        const auto& section = linked.elf().sections().at(s.shndx);
        EXPECT_EQ(section.name, c.section) << c.name;
        EXPECT_EQ(s.size, c.size) << c.name;
        if (section.name == "ER_RW" && c.size == 4) {
            const auto bytes = linked.elf().contents(section);
            EXPECT_EQ(elf32::read32(bytes, s.value - section.addr), c.initial) << c.name;
        }
    }
}

// ---- The renderers, one call at a time -----------------------------------

TEST(FontboxRenderers, CapitalAAt50_30TouchesOnlyItsCell)
{
    for (std::uint32_t bg : {std::uint32_t(BLACK), std::uint32_t(RED), 1u}) {
        Driver d(fontbox_linked());
        d.call("Fill_Screen", {GREEN}).set("fg_color", YELLOW).set("bg_color", bg).print("Print_8x16", 50, 30, "A");
        auto run = run_driver(d);
        expect_clean_run(*run, d);
        Screen want;
        want.fill(GREEN);
        want.text8x16(50, 30, "A", YELLOW, bg);
        EXPECT_TRUE(same_screen(run->board->lcd, want)) << "bg " << bg;

        const auto& lcd = run->board->lcd;
        const std::uint16_t clear = bg == 1 ? GREEN : std::uint16_t(bg);
        // Row 8 of the glyph (FE) lies on row 23: columns 51-57 set, 58 clear.
        for (int x = 51; x <= 57; ++x)
            EXPECT_EQ(lcd.pixel(x, 23), YELLOW) << x;
        for (int y = 15; y <= 30; ++y)
            EXPECT_EQ(lcd.pixel(58, y), clear) << y;
        // Nothing outside columns 51-58, rows 15-30.
        for (int x = 49; x <= 60; ++x) {
            EXPECT_EQ(lcd.pixel(x, 14), GREEN);
            EXPECT_EQ(lcd.pixel(x, 31), GREEN);
        }
        for (int y = 14; y <= 31; ++y) {
            EXPECT_EQ(lcd.pixel(50, y), GREEN);
            EXPECT_EQ(lcd.pixel(59, y), GREEN);
        }
    }
}

TEST(FontboxRenderers, TextsWithinTheScreenMatchTheReference)
{
    struct Case {
        const char* what;
        const char* renderer;
        int x, y;
        std::string text;
        std::uint32_t fg, bg;
        std::uint16_t want_fg, want_bg;  // what reaches the screen
    };
    const std::string high = "\x01\x02\x03\xB0\xB1\xB2\xC9\xCD\xBB\xDB\xE0\xE3\xF7\xFE";
    const std::vector<Case> cases{
        {"8x16 pictographs and codes above 127", "Print_8x16", 10, 100, high, WHITE, BLUE, WHITE, BLUE},
        {"8x8 pictographs and codes above 127", "Print_8x8", 10, 100, high, WHITE, BLUE, WHITE, BLUE},
        {"8x16 black background", "Print_8x16", -1, 15, "Wq_|", YELLOW, BLACK, YELLOW, BLACK},
        {"8x8 at the callers' far corner", "Print_8x8", 479 - 8 * 4, 271, "gjpy", RED, BLACK, RED, BLACK},
        {"8x16 transparent", "Print_8x16", 200, 200, "Hello, World!", WHITE, 1, WHITE, GREEN},
        {"8x8 transparent", "Print_8x8", 200, 200, "Hello, World!", WHITE, 1, WHITE, GREEN},
        {"only the low 16 bits reach the screen", "Print_8x16", 100, 50, "B8", 0x1234FFE0, 0x10000, YELLOW,
         BLACK},
    };
    for (const Case& c : cases) {
        Driver d(fontbox_linked());
        d.call("Fill_Screen", {GREEN}).set("fg_color", c.fg).set("bg_color", c.bg).print(c.renderer, c.x, c.y, c.text);
        auto run = run_driver(d);
        expect_clean_run(*run, d);
        Screen want;
        want.fill(GREEN);
        const std::uint32_t bg = c.bg == 1 ? 1 : c.want_bg;
        if (std::string(c.renderer) == "Print_8x8")
            want.text8x8(c.x, c.y, c.text, c.want_fg, bg);
        else
            want.text8x16(c.x, c.y, c.text, c.want_fg, bg);
        EXPECT_TRUE(same_screen(run->board->lcd, want)) << c.what;
    }
}

TEST(FontboxRenderers, FullBlockFillsTheWholeCellAndTheAdvanceIsEight)
{
    Driver d(fontbox_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", RED).set("bg_color", BLACK);
    d.print("Print_8x16", 100, 100, "\xDB\xDB").print("Print_8x16", 100, 150, "AA").print("Print_8x8", 100, 200, "AA");
    auto run = run_driver(d);
    expect_clean_run(*run, d);
    const auto& lcd = run->board->lcd;
    // Two full blocks: columns 101-116, rows 85-100, all red, nothing round them.
    for (int y = 84; y <= 101; ++y)
        for (int x = 100; x <= 117; ++x) {
            const bool inside = x >= 101 && x <= 116 && y >= 85 && y <= 100;
            EXPECT_EQ(lcd.pixel(x, y), inside ? RED : GREEN) << x << ", " << y;
        }
    // The second "A" is the first moved 8 columns right.
    for (auto [y0, h] : {std::pair{150, 16}, {200, 8}})
        for (int y = y0 - h + 1; y <= y0; ++y)
            for (int x = 101; x <= 108; ++x)
                EXPECT_EQ(lcd.pixel(x + 8, y), lcd.pixel(x, y)) << x << ", " << y;
}

TEST(FontboxRenderers, EmptyTextDrawsNothing)
{
    Driver d(fontbox_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", RED).set("bg_color", BLACK);
    d.print("Print_8x16", 100, 100, "").print("Print_8x8", 100, 100, "");
    d.call("Printf_8x16", {100, 120, d.text("")});
    auto run = run_driver(d);
    expect_clean_run(*run, d);
    Screen want;
    want.fill(GREEN);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
}

// Text reaching past an edge draws its part on the screen and stores
// nothing off it: no wrap into the next row, nothing outside the buffer.
TEST(FontboxRenderers, TextPastEveryScreenEdgeIsCutAtTheEdge)
{
    struct Case {
        const char* what;
        int x, y;
    };
    const std::string t = "\xDB" "AgW\xB1";
    const std::vector<Case> cases{
        {"left edge", -20, 100},
        {"right edge", 450, 100},
        {"top edge", 100, 5},
        {"bottom edge", 100, 280},
        {"top-left corner", -13, 3},
        {"bottom-right corner", 460, 275},
        {"top-right corner", 470, 0},
        {"bottom-left corner", -30, 271 + 15},
        {"just above the screen", 100, -1},
        {"just below the screen", 100, 272 + 15},
        {"right of the screen", 479, 100},
        {"left of the screen", -41, 100},
        {"x at its smallest", INT_MIN, 100},
        {"x at its largest", INT_MAX, 100},
        {"y at its smallest", 100, INT_MIN},
        {"y at its largest", 100, INT_MAX},
        {"both extreme", INT_MAX, INT_MIN},
    };
    for (const char* renderer : {"Print_8x16", "Print_8x8"}) {
        for (const Case& c : cases) {
            for (std::uint32_t bg : {std::uint32_t(BLACK), 1u}) {
                Driver d(fontbox_linked());
                d.call("Fill_Screen", {GREEN}).set("fg_color", RED).set("bg_color", bg).print(renderer, c.x, c.y, t);
                auto run = run_driver(d);
                SCOPED_TRACE(std::string(renderer) + ", " + c.what + (bg == 1 ? ", transparent" : ", opaque"));
                expect_clean_run(*run, d);
                Screen want;
                want.fill(GREEN);
                if (std::string(renderer) == "Print_8x8")
                    want.text8x8(c.x, c.y, t, RED, bg);
                else
                    want.text8x16(c.x, c.y, t, RED, bg);
                EXPECT_TRUE(same_screen(run->board->lcd, want));
            }
        }
    }
}

TEST(FontboxRenderers, LongTextRunsOffTheRightEdge)
{
    std::string t;
    for (int i = 0; i < 300; ++i)
        t += char('A' + i % 26);
    Driver d(fontbox_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", WHITE).set("bg_color", BLUE);
    d.print("Print_8x16", -1, 20, t).print("Print_8x8", 3, 271, t);
    auto run = run_driver(d);
    expect_clean_run(*run, d);
    Screen want;
    want.fill(GREEN);
    want.text8x16(-1, 20, t, WHITE, BLUE);
    want.text8x8(3, 271, t, WHITE, BLUE);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
}

TEST(FontboxRenderers, FormattedTextFormatsLikePrintfAndStopsAt255Characters)
{
    // 255 "A"s then "W"s: placed so that characters 200-254 fill columns
    // 0-439 and character 255, were it drawn, would land on columns 440-447.
    const std::string long_text = std::string(255, 'A') + std::string(45, 'W');
    const int x = -1 - 8 * 200;
    struct Line {
        const char* format;
        std::uint32_t value;
        const char* drawn;
    };
    const std::vector<Line> lines{
        {"x = %4d", 5, "x =    5"},       {"%03d", 7, "007"},
        {"Key Status = %8x", 8, "Key Status =        8"},
        {"%d", std::uint32_t(-42), "-42"}, {"Z=0x%x", 0xCDEF12, "Z=0xcdef12"},
        {"  no conversion  ", 0, "  no conversion  "},
    };
    Driver d(fontbox_linked());
    d.call("Fill_Screen", {GREEN}).set("fg_color", WHITE).set("bg_color", BLACK);
    d.call("Printf_8x16", {std::uint32_t(x), 40, d.text("%s"), d.text(long_text)});
    for (std::size_t i = 0; i < lines.size(); ++i)
        d.call("Printf_8x16", {10, std::uint32_t(70 + 30 * i), d.text(lines[i].format), lines[i].value});
    auto run = run_driver(d);
    expect_clean_run(*run, d);

    Screen want;
    want.fill(GREEN);
    want.text8x16(x, 40, long_text.substr(0, 255), WHITE, BLACK);
    for (std::size_t i = 0; i < lines.size(); ++i)
        want.text8x16(10, 70 + 30 * std::int64_t(i), lines[i].drawn, WHITE, BLACK);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
    EXPECT_EQ(run->board->lcd.pixel(440, 30), GREEN);
}

}  // namespace
