// The programs that draw text straight into the frame buffer, fontbox (8 x 8
// and 8 x 16 fonts) and bigtype (32 x 32), on the simulated board: each
// one's final screen against a reference drawn here from its font tables,
// its service calls and where its data lives. Then their three renderers
// driven one call at a time by a small driver loaded beside the program
// image that calls the image's own functions, one table of cases for all
// three: placement, colours, transparency, codes above 127, empty text, the
// advance, text reaching past every screen edge, and the formatted text's
// bound.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "elf32.h"
#include "lcd.h"
#include "memory_map.h"
#include "services.h"
#include "tests/harness.h"
#include "tests/image_driver.h"

#include "programs/bigtype/SRC/font32x32.cpp"
#include "programs/fontbox/SRC/font8x16.cpp"
#include "programs/fontbox/SRC/font8x8.cpp"

namespace {

using boardsim::SCREEN_HEIGHT;
using boardsim::SCREEN_WIDTH;

constexpr std::uint16_t YELLOW = 0xFFE0, WHITE = 0xFFFF, RED = 0xF800, BLUE = 0x001F, GREEN = 0x07E0,
                        BLACK = 0x0000, SCREEN = 10;
// A background of 1 is transparent.
constexpr std::uint32_t CLEAR = 1;

// ---- The renderers ----------------------------------------------------------

// A renderer as the reference draws it: character n's cell spans columns
// x + left + width n .. + width - 1 and rows y - height + 1 .. y.
struct Renderer {
    const char* name;       // the image's function
    const char* program;    // the image that holds it
    const char* formatted;  // its printf-like sibling, or nullptr
    int width, height, left;
    std::function<bool(unsigned code, int row, int column)> ink;
};

bool narrow_ink(const unsigned char* font, int height, unsigned code, int row, int column)
{
    return font[unsigned(height) * code + unsigned(row)] & (0x80u >> column);
}

// Row j, column k of a 32 x 32 glyph: bit 31 - j of word 32 c + k.
bool wide_ink(unsigned code, int row, int column)
{
    return font32x32[32 * code + unsigned(column)] & (0x80000000u >> row);
}

const Renderer RENDERERS[] = {
    {"Print_8x16", "fontbox", "Printf_8x16", 8, 16, 1,
     [](unsigned c, int j, int k) { return narrow_ink(font8x16, 16, c, j, k); }},
    {"Print_8x8", "fontbox", nullptr, 8, 8, 1,
     [](unsigned c, int j, int k) { return narrow_ink(font8x8, 8, c, j, k); }},
    {"Print_32x32", "bigtype", "Printf_32x32", 32, 32, 0, wide_ink},
};

// For the failure messages of the table's cases.
void PrintTo(const Renderer& r, std::ostream* os)
{
    *os << r.name;
}

const Renderer& renderer(const std::string& name)
{
    for (const auto& r : RENDERERS)
        if (name == r.name)
            return r;
    throw std::runtime_error("no renderer " + name);
}

// ---- The expectation: a screen drawn on the host ---------------------------

struct Screen : harness::ReferenceScreen {
    // Off-screen pixels are dropped.
    void text(const Renderer& r, std::int64_t x, std::int64_t y, const std::string& t, std::uint32_t fg,
              std::uint32_t bg)
    {
        for (std::size_t n = 0; n < t.size(); ++n) {
            const unsigned code = static_cast<unsigned char>(t[n]);
            for (int j = 0; j < r.height; ++j)
                for (int k = 0; k < r.width; ++k) {
                    const std::int64_t X = x + r.left + r.width * std::int64_t(n) + k, Y = y - r.height + 1 + j;
                    if (r.ink(code, j, k))
                        put(X, Y, std::uint16_t(fg));
                    else if (bg != CLEAR)
                        put(X, Y, std::uint16_t(bg));
                }
        }
    }
};

Screen green_screen()
{
    Screen s;
    s.fill(GREEN);
    return s;
}

using harness::Driver;
using harness::same_screen;

const harness::LinkedImage& linked(const std::string& program)
{
    static const harness::LinkedImage fontbox("fontbox"), bigtype("bigtype");
    return program == "fontbox" ? fontbox : bigtype;
}

const boardsim::ProgramImage& image(const std::string& program)
{
    static const boardsim::ProgramImage fontbox = harness::load_program("fontbox"),
                                        bigtype = harness::load_program("bigtype");
    return program == "fontbox" ? fontbox : bigtype;
}

// A driver over a renderer's program that fills the screen green and sets
// the colour pair.
Driver driver(const Renderer& r, std::uint32_t fg, std::uint32_t bg)
{
    Driver d(linked(r.program));
    d.call("Fill_Screen", {GREEN}).set("fg_color", fg).set("bg_color", bg);
    return d;
}

// Runs the driver; the run must end cleanly (see harness::expect_clean_run).
std::unique_ptr<harness::Run> run_clean(Driver& d, const Renderer& r)
{
    auto run = harness::run_driver(d, image(r.program));
    harness::expect_clean_run(*run, d, linked(r.program), image(r.program), {"fg_color", "bg_color", "z"});
    return run;
}

// ---- fontbox ------------------------------------------------------------------

Screen fontbox_expected()
{
    const Renderer &r8 = renderer("Print_8x8"), &r16 = renderer("Print_8x16");
    Screen s;
    s.fill(SCREEN);
    s.text(r16, 50, 30, "USER's CUSTOM FONTS", WHITE, SCREEN);
    s.text(r8, 25, 50, "Use Typeloom or Letterkiln", WHITE, SCREEN);
    s.text(r16, 62, 90, "Hello, World!", YELLOW, BLACK);
    s.text(r16, 62, 110, "Hello, World!", WHITE, BLACK);
    s.text(r16, 62, 130, "Hello, World!", YELLOW, RED);
    s.box(62, 133, 145, 153, BLUE);
    s.text(r16, 72, 150, "Z=123456", YELLOW, CLEAR);
    s.box(62, 153, 160, 173, YELLOW);
    s.text(r16, 72, 170, "Z=0xcdef12", WHITE, CLEAR);
    s.text(r8, 60, 200, "Font 8x8 Example", WHITE, CLEAR);
    s.text(r16, 56, 220, "Font 8x16 Example", WHITE, CLEAR);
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

using Calls = std::vector<std::pair<std::string, std::vector<std::uint32_t>>>;

Calls calls_of(const harness::Run& run)
{
    Calls calls;
    for (const auto& c : run.calls())
        calls.push_back({c.name, c.args});
    return calls;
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

// ---- bigtype --------------------------------------------------------------------

Screen bigtype_expected()
{
    const Renderer& r = renderer("Print_32x32");
    Screen s;
    s.fill(SCREEN);
    s.text(r, 0, 40, "Hello", WHITE, SCREEN);
    s.text(r, 0, 80, "WORLD!", YELLOW, BLUE);
    s.text(r, 0, 120, "Z=123", RED, BLACK);
    s.text(r, 0, 160, "Z=0xabc", RED, BLACK);
    return s;
}

// ---- Both programs' runs ----------------------------------------------------

struct ProgramCase {
    const char* name;
    Screen (*expected)();
    Calls calls;  // the renderers themselves call no service
};

void PrintTo(const ProgramCase& p, std::ostream* os)
{
    *os << p.name;
}

class Programs : public ::testing::TestWithParam<ProgramCase> {};

INSTANTIATE_TEST_SUITE_P(
    FrameBuffer, Programs,
    ::testing::Values(ProgramCase{"fontbox",
                                  fontbox_expected,
                                  {{"Fill_Screen", {10}},
                                   {"Set_Color", {BLUE}},
                                   {"Box", {62, 133, 145, 153}},
                                   {"Set_Color", {YELLOW}},
                                   {"Box", {62, 153, 160, 173}},
                                   {"Delay", {5000}},
                                   {"Reset", {}}}},
                      ProgramCase{"bigtype",
                                  bigtype_expected,
                                  {{"Fill_Screen", {10}}, {"Delay", {3000}}, {"Reset", {}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(Programs, FinalScreenMatchesTheReferenceDrawingOfEveryStepAndTheCallsAreTheBoxServices)
{
    const ProgramCase& p = GetParam();
    auto run = harness::run_image(p.name, 10'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    EXPECT_TRUE(same_screen(run->board->lcd, p.expected()));
    EXPECT_EQ(calls_of(*run), p.calls);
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

// Where the globals of both programs live and how they start: fontbox's
// colour pair is initialised words, bigtype's zeroed halfwords.
TEST(FrameBufferPrograms, ColourPairZAndFontsLiveWhereTheProgramsPutThem)
{
    struct Case {
        const char* program;
        const char* name;
        const char* section;
        std::uint32_t size;
        std::optional<std::uint32_t> initial;  // of an initialised word
    };
    const Case cases[] = {
        {"fontbox", "fg_color", "ER_RW", 4, 0xFFFF},    {"fontbox", "bg_color", "ER_RW", 4, 10},
        {"fontbox", "z", "ER_ZI", 4, {}},               {"fontbox", "font8x8", "ER_RW", 2048, {}},
        {"fontbox", "font8x16", "ER_RW", 4096, {}},     {"bigtype", "fg_color", "ER_ZI", 2, {}},
        {"bigtype", "bg_color", "ER_ZI", 2, {}},        {"bigtype", "z", "ER_ZI", 4, {}},
        {"bigtype", "font32x32", "ER_RW", 32768, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.name);
        const auto& l = linked(c.program);
        const auto& s = l.symbol(c.name);
        const auto& section = l.elf().sections().at(s.shndx);
        EXPECT_EQ(section.name, c.section);
        EXPECT_EQ(s.size, c.size);
        if (c.initial)
            EXPECT_EQ(elf32::read32(l.elf().contents(section), s.value - section.addr), *c.initial);
    }
}

// ---- The renderers, one call at a time: one table for all three --------------

class Renderers : public ::testing::TestWithParam<Renderer> {};

INSTANTIATE_TEST_SUITE_P(FrameBuffer, Renderers, ::testing::ValuesIn(RENDERERS),
                         [](const auto& info) { return std::string(info.param.name); });

// Each row names its renderer; a renderer's test takes its rows.
struct TextCase {
    const char* renderer;
    const char* what;
    int x, y;
    std::string text;
    std::uint32_t fg, bg;
    std::uint16_t want_fg;
    std::uint32_t want_bg;  // what reaches the screen; CLEAR: nothing
};

const std::string HIGH_CODES = "\x01\x02\x03\xB0\xB1\xB2\xC9\xCD\xBB\xDB\xE0\xE3\xF7\xFE";
const std::string CYRILLIC = "\xD0\xC6\xDF\xE6\xFF\xA9\xB9";

const std::vector<TextCase> TEXT_CASES{
    {"Print_8x16", "pictographs and codes above 127", 10, 100, HIGH_CODES, WHITE, BLUE, WHITE, BLUE},
    {"Print_8x8", "pictographs and codes above 127", 10, 100, HIGH_CODES, WHITE, BLUE, WHITE, BLUE},
    {"Print_32x32", "Cyrillic and other codes above 127", 0, 60, CYRILLIC, WHITE, BLUE, WHITE, BLUE},
    {"Print_32x32", "code 208 on black", 200, 271, "\xD0", YELLOW, BLACK, YELLOW, BLACK},
    {"Print_8x16", "black background, from column -1", -1, 15, "Wq_|", YELLOW, BLACK, YELLOW, BLACK},
    {"Print_8x8", "the callers' far corner", 479 - 8 * 4, 271, "gjpy", RED, BLACK, RED, BLACK},
    {"Print_8x16", "the callers' far corner", 479 - 8 * 4, 271, "gjpy", RED, BLACK, RED, BLACK},
    {"Print_32x32", "the callers' far corner", 480 - 32 * 3, 271, "qyp", WHITE, BLACK, WHITE, BLACK},
    {"Print_8x16", "transparent", 200, 200, "Hello, World!", WHITE, CLEAR, WHITE, CLEAR},
    {"Print_8x8", "transparent", 200, 200, "Hello, World!", WHITE, CLEAR, WHITE, CLEAR},
    {"Print_32x32", "transparent", 100, 150, "Wij!Q", YELLOW, CLEAR, YELLOW, CLEAR},
    {"Print_8x16", "only the low 16 bits reach the screen", 100, 50, "B8", 0x1234FFE0, 0x10000, YELLOW, BLACK},
    {"Print_8x8", "only the low 16 bits reach the screen", 100, 50, "B8", 0x1234FFE0, 0x10000, YELLOW, BLACK},
    {"Print_32x32", "a negative background (a halfword of 0xFFFF) is white, not transparent", 0, 31, "Hg", RED,
     0xFFFF, RED, WHITE},
    {"Print_8x16", "a background of 0xFFFF is white, not transparent", 0, 31, "Hg", RED, 0xFFFF, RED, WHITE},
};

TEST_P(Renderers, TextsWithinTheScreenMatchTheReference)
{
    const Renderer& r = GetParam();
    int rows = 0;
    for (const TextCase& c : TEXT_CASES) {
        if (c.renderer != std::string(r.name))
            continue;
        ++rows;
        SCOPED_TRACE(c.what);
        Driver d = driver(r, c.fg, c.bg);
        d.print(r.name, c.x, c.y, c.text);
        auto run = run_clean(d, r);
        Screen want = green_screen();
        want.text(r, c.x, c.y, c.text, c.want_fg, c.want_bg);
        EXPECT_TRUE(same_screen(run->board->lcd, want));
    }
    EXPECT_GE(rows, 3) << "every renderer has its rows";
}

// One character in each kind of background: its cell and nothing round it.
TEST_P(Renderers, OneCharacterTouchesOnlyItsCell)
{
    const Renderer& r = GetParam();
    const int x = 50, y = 40;
    const int left = x + r.left, right = left + r.width - 1, top = y - r.height + 1;
    for (std::uint32_t bg : {std::uint32_t(BLACK), std::uint32_t(RED), CLEAR}) {
        SCOPED_TRACE("background " + std::to_string(bg));
        Driver d = driver(r, YELLOW, bg);
        d.print(r.name, x, y, "A");
        auto run = run_clean(d, r);
        Screen want = green_screen();
        want.text(r, x, y, "A", YELLOW, bg);
        EXPECT_TRUE(same_screen(run->board->lcd, want));

        const auto& lcd = run->board->lcd;
        int ink = 0;
        for (int py = top; py <= y; ++py)
            for (int px = left; px <= right; ++px)
                ink += lcd.pixel(px, py) == YELLOW;
        EXPECT_GT(ink, r.height) << "the letter has ink";
        for (int px = left - 2; px <= right + 2; ++px) {
            EXPECT_EQ(lcd.pixel(px, top - 1), GREEN) << px;
            EXPECT_EQ(lcd.pixel(px, y + 1), GREEN) << px;
        }
        for (int py = top - 1; py <= y + 1; ++py) {
            EXPECT_EQ(lcd.pixel(left - 1, py), GREEN) << py;
            EXPECT_EQ(lcd.pixel(right + 1, py), GREEN) << py;
        }
    }
}

// The second of two equal letters is the first moved one cell right, for
// narrow letters and wide ones alike.
TEST_P(Renderers, TheAdvanceIsTheCellWidth)
{
    const Renderer& r = GetParam();
    Driver d = driver(r, RED, BLACK);
    const std::vector<std::pair<int, std::string>> lines{{60, "AA"}, {120, "ii"}, {180, "WW"}};
    for (const auto& [y, t] : lines)
        d.print(r.name, 100, y, t);
    auto run = run_clean(d, r);
    const auto& lcd = run->board->lcd;
    for (const auto& [y0, t] : lines) {
        int ink = 0;
        for (int y = y0 - r.height + 1; y <= y0; ++y)
            for (int x = 100 + r.left; x < 100 + r.left + r.width; ++x) {
                EXPECT_EQ(lcd.pixel(x + r.width, y), lcd.pixel(x, y)) << t << ": " << x << ", " << y;
                ink += lcd.pixel(x, y) == RED;
            }
        EXPECT_GT(ink, 0) << t;
    }
}

TEST_P(Renderers, EmptyTextDrawsNothing)
{
    const Renderer& r = GetParam();
    Driver d = driver(r, RED, BLACK);
    d.print(r.name, 100, 100, "");
    if (r.formatted)
        d.call(r.formatted, {100, 140, d.text("")});
    auto run = run_clean(d, r);
    EXPECT_TRUE(same_screen(run->board->lcd, green_screen()));
}

// Text reaching past an edge draws its part on the screen and stores
// nothing off it: no wrap into the next row, nothing outside the buffer.
// Places are taken from the renderer's cell and the text's width, so that
// each case cuts the text the same way for every renderer, mostly inside a
// cell.
TEST_P(Renderers, TextPastEveryScreenEdgeIsCutAtTheEdge)
{
    const Renderer& r = GetParam();
    const std::string t = r.width == 8 ? "\xDB" "AgW\xB1" : "WQ\xD0";
    const int w = r.width * int(t.size()), h = r.height;
    struct Case {
        const char* what;
        int x, y;
    };
    const std::vector<Case> cases{
        {"left edge", -w / 2, 100},
        {"right edge", SCREEN_WIDTH - w / 2 - 10, 100},
        {"top edge", 100, h / 2 - 3},
        {"bottom edge", 100, SCREEN_HEIGHT - 1 + h / 2 + 1},
        {"top-left corner", -w / 3, h / 4 - 1},
        {"bottom-right corner", SCREEN_WIDTH - w / 2, SCREEN_HEIGHT - 1 + h / 4},
        {"top-right corner", SCREEN_WIDTH - 10, 0},
        {"bottom-left corner", -3 * w / 4, SCREEN_HEIGHT - 1 + h - 1},
        {"just above the screen", 100, -1},
        {"just below the screen", 100, SCREEN_HEIGHT + h - 1},
        {"right of the screen", SCREEN_WIDTH - r.left, 100},
        {"left of the screen", -(r.left + w), 100},
        {"x at its smallest", INT_MIN, 100},
        {"x at its largest", INT_MAX, 100},
        {"y at its smallest", 100, INT_MIN},
        {"y at its largest", 100, INT_MAX},
        {"both extreme", INT_MIN, INT_MAX},
        {"both extreme the other way", INT_MAX, INT_MIN},
    };
    for (const Case& c : cases) {
        for (std::uint32_t bg : {std::uint32_t(BLACK), CLEAR}) {
            SCOPED_TRACE(std::string(c.what) + (bg == CLEAR ? ", transparent" : ", opaque"));
            Driver d = driver(r, RED, bg);
            d.print(r.name, c.x, c.y, t);
            auto run = run_clean(d, r);
            Screen want = green_screen();
            want.text(r, c.x, c.y, t, RED, bg);
            EXPECT_TRUE(same_screen(run->board->lcd, want));
        }
    }
}

TEST_P(Renderers, LongTextRunsOffTheRightEdge)
{
    const Renderer& r = GetParam();
    std::string t;
    for (int i = 0; i < 300; ++i)
        t += char('A' + i % 26);
    Driver d = driver(r, WHITE, BLUE);
    d.print(r.name, -1, r.height + 4, t).print(r.name, 5, SCREEN_HEIGHT - 1, t);
    auto run = run_clean(d, r);
    Screen want = green_screen();
    want.text(r, -1, r.height + 4, t, WHITE, BLUE);
    want.text(r, 5, SCREEN_HEIGHT - 1, t, WHITE, BLUE);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
}

// The renderers with a printf-like sibling.
class FormattedRenderers : public Renderers {};

std::vector<Renderer> formatted_renderers()
{
    std::vector<Renderer> out;
    for (const auto& r : RENDERERS)
        if (r.formatted)
            out.push_back(r);
    return out;
}

INSTANTIATE_TEST_SUITE_P(FrameBuffer, FormattedRenderers, ::testing::ValuesIn(formatted_renderers()),
                         [](const auto& info) { return std::string(info.param.formatted); });

TEST_P(FormattedRenderers, FormattedTextFormatsLikePrintf)
{
    const Renderer& r = GetParam();
    struct Line {
        const char* format;
        std::uint32_t value;
        const char* drawn;
    };
    const std::vector<Line> lines{
        {"x = %4d", 5, "x =    5"},
        {"%03d", 7, "007"},
        {"Key Status = %8x", 8, "Key Status =        8"},
        {"%d", std::uint32_t(-42), "-42"},
        {"Z=0x%x", 0xCDEF12, "Z=0xcdef12"},
        {"Z=%d", 123, "Z=123"},
        {"Z=0x%x", 0xABC, "Z=0xabc"},
        {"%4d|", std::uint32_t(-7), "  -7|"},
        {"  no conversion  ", 0, "  no conversion  "},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.format);
        // Placed so that the end of the line, where the conversion lands,
        // is on the screen.
        const int x = std::min(10, SCREEN_WIDTH - 10 - r.width * int(std::string(l.drawn).size()));
        Driver d = driver(r, WHITE, BLACK);
        d.call(r.formatted, {std::uint32_t(x), 100, d.text(l.format), l.value});
        auto run = run_clean(d, r);
        Screen want = green_screen();
        want.text(r, x, 100, l.drawn, WHITE, BLACK);
        EXPECT_TRUE(same_screen(run->board->lcd, want));
    }
}

// 255 "A"s then "W"s, placed so that the last characters drawn end at
// column 319 and character 255, were it drawn, would start at column 320.
TEST_P(FormattedRenderers, FormattedTextStopsAt255Characters)
{
    const Renderer& r = GetParam();
    const std::string long_text = std::string(255, 'A') + std::string(45, 'W');
    const int visible = 320 / r.width;
    const int x = -r.left - r.width * (255 - visible);
    Driver d = driver(r, WHITE, BLACK);
    d.call(r.formatted, {std::uint32_t(x), 40, d.text("%s"), d.text(long_text)});
    auto run = run_clean(d, r);
    Screen want = green_screen();
    want.text(r, x, 40, long_text.substr(0, 255), WHITE, BLACK);
    EXPECT_TRUE(same_screen(run->board->lcd, want));
    for (int y = 40 - r.height + 1; y <= 40; ++y)
        EXPECT_EQ(run->board->lcd.pixel(320, y), GREEN) << y;
}

// ---- Facts of one renderer's glyphs on the screen ---------------------------

TEST(Print8x16, CapitalAAt50_30LiesOnItsRowsAndColumns)
{
    const Renderer& r = renderer("Print_8x16");
    for (std::uint32_t bg : {std::uint32_t(BLACK), std::uint32_t(RED), CLEAR}) {
        SCOPED_TRACE("background " + std::to_string(bg));
        Driver d = driver(r, YELLOW, bg);
        d.print(r.name, 50, 30, "A");
        auto run = run_clean(d, r);
        const auto& lcd = run->board->lcd;
        const std::uint16_t clear = bg == CLEAR ? GREEN : std::uint16_t(bg);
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

TEST(Print8x16, FullBlocksFillTheirWholeCells)
{
    const Renderer& r = renderer("Print_8x16");
    Driver d = driver(r, RED, BLACK);
    d.print(r.name, 100, 100, "\xDB\xDB");
    auto run = run_clean(d, r);
    const auto& lcd = run->board->lcd;
    // Two full blocks: columns 101-116, rows 85-100, all red, nothing round them.
    for (int y = 84; y <= 101; ++y)
        for (int x = 100; x <= 117; ++x) {
            const bool inside = x >= 101 && x <= 116 && y >= 85 && y <= 100;
            EXPECT_EQ(lcd.pixel(x, y), inside ? RED : GREEN) << x << ", " << y;
        }
}

TEST(Print32x32, Code208DrawsItsLetterAndINarrowOne)
{
    const Renderer& r = renderer("Print_32x32");
    Driver d = driver(r, RED, BLACK);
    d.print(r.name, 100, 60, "\xD0").print(r.name, 100, 120, "ii");
    auto run = run_clean(d, r);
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

}  // namespace
