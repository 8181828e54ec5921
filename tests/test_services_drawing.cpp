// The drawing and text services as the board's service table runs them:
// Fill_Screen, Set_Color, Line, Rectangle, Box, Put_Pixel, Put_Image,
// Set_Font and Print_String, including coordinates off the screen and
// records or texts that run out of guest memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "board.h"
#include "font_data.h"
#include "memory_map.h"
#include "services.h"

using namespace boardsim;

namespace {

// Runs a service's handler directly on the board. An unknown name marks the test as failed and
// returns 0, so the test goes on and its later checks may fail as well.
std::uint32_t call(Board& b, std::string_view name, ServiceArgs args = {})
{
    for (const auto& s : service_table())
        if (s.name == name)
            return s.handler(b, args);
    ADD_FAILURE() << "no service " << name;
    return 0;
}

// Gives a signed coordinate the form it has in a 32-bit register: -5 becomes 0xFFFFFFFB. The
// 64-bit parameter also takes 0xFFFFFFFF unchanged, which is the same value as -1.
std::uint32_t u(std::int64_t v)
{
    return std::uint32_t(v);
}

using Point = std::pair<int, int>;

// Every pixel that is not `background`.
std::set<Point> drawn(const Board& b, std::uint16_t background = 0)
{
    // A pixel drawn in the background's own colour can't be told from an untouched one, so tests
    // pick colours that differ from the background they pass.
    std::set<Point> out;
    for (int y = 0; y < SCREEN_HEIGHT; ++y)
        for (int x = 0; x < SCREEN_WIDTH; ++x)
            if (b.lcd.pixel(x, y) != background)
                out.insert({x, y});
    return out;
}

// No range check: the address must lie in RAM, and so must all the bytes the caller then writes.
std::uint8_t* ram_at(Board& b, std::uint32_t addr)
{
    return b.memory.ram().data() + (addr - RAM_BASE);
}

// A Screen_Image record: little-endian width and height, then the pixels
// high byte first.
std::vector<std::uint8_t> record(int w, int h, const std::vector<std::uint16_t>& pixels)
{
    // record(3, 2, {0xF800, ...}) starts 03 00 02 00 F8 00. The pixel count isn't held against w *
    // h, which lets a test build a header that promises more than follows.
    std::vector<std::uint8_t> r = {std::uint8_t(w), std::uint8_t(w >> 8), std::uint8_t(h), std::uint8_t(h >> 8)};
    for (auto p : pixels) {
        r.push_back(std::uint8_t(p >> 8));
        r.push_back(std::uint8_t(p));
    }
    return r;
}

}  // namespace

TEST(Drawing, FillScreenUsesTheLow16BitsEverywhere)
{
    Board b;
    call(b, "Fill_Screen", {0xABCD1234});
    // With the fill colour as background, an empty set means that all the pixels of the screen
    // have it.
    EXPECT_TRUE(drawn(b, 0x1234).empty());
    // The frame buffer holds native little-endian words.
    EXPECT_EQ(b.memory.lcd()[0], 0x34);
    // Together with the byte before it, this pins the order in memory: 0x1234 is stored as 34 12,
    // the reverse of the pixels in an image record.
    EXPECT_EQ(b.memory.lcd()[1], 0x12);
}

TEST(Drawing, LinesIncludeBothEndsInEitherDirectionAndClipToTheScreen)
{
    struct Case {
        const char* what;
        std::int64_t x1, y1, x2, y2;
        std::set<Point> expected;
    };
    // Both ends are included, so row(10, 10, 14) has five points.
    auto row = [](int y, int from, int to) {
        std::set<Point> s;
        for (int x = from; x <= to; ++x)
            s.insert({x, y});
        return s;
    };
    // Clipping must not shift a line: the one from (478, 270) to (482, 274) keeps its slope and
    // leaves its first two points. From INT32_MIN to INT32_MAX the distance is 4,294,967,295, too
    // much for a signed 32-bit difference.
    const Case cases[] = {
        {"horizontal", 10, 10, 14, 10, row(10, 10, 14)},
        {"horizontal backwards", 14, 10, 10, 10, row(10, 10, 14)},
        {"vertical", 3, 5, 3, 8, {{3, 5}, {3, 6}, {3, 7}, {3, 8}}},
        {"diagonal", 0, 0, 3, 3, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
        {"anti-diagonal backwards", 479, 0, 477, 2, {{479, 0}, {478, 1}, {477, 2}}},
        {"one point", 7, 9, 7, 9, {{7, 9}}},
        {"from off the left edge", -5, 20, 2, 20, row(20, 0, 2)},
        {"past the bottom right corner", 478, 270, 482, 274, {{478, 270}, {479, 271}}},
        {"wildly long, along row 0", INT32_MIN, 0, INT32_MAX, 0, row(0, 0, 479)},
        {"wholly off the screen", -100, -5, 600, -5, {}},
        {"off screen, far beyond the margin", INT32_MIN, INT32_MIN, INT32_MIN + 10, INT32_MAX, {}},
    };
    for (const auto& c : cases) {
        Board b;
        call(b, "Set_Color", {0xF800});
        call(b, "Line", {u(c.x1), u(c.y1), u(c.x2), u(c.y2)});
        // The set shows where the line went; the loop after it checks that those points have the
        // colour that was set.
        EXPECT_EQ(drawn(b), c.expected) << c.what;
        for (const auto& p : c.expected)
            EXPECT_EQ(b.lcd.pixel(p.first, p.second), 0xF800) << c.what;
    }
}

TEST(Drawing, RectangleIsAnOutlineAndBoxIsFilledWhicheverCornersComeFirst)
{
    // The same two opposite corners in all four orders, so neither service may rely on the first
    // being the upper left one.
    const std::pair<Point, Point> corner_orders[] = {
        {{100, 50}, {104, 53}}, {{104, 53}, {100, 50}}, {{100, 53}, {104, 50}}, {{104, 50}, {100, 53}}};
    for (const auto& [a, c] : corner_orders) {
        Board b;
        call(b, "Fill_Screen", {0x000A});
        call(b, "Set_Color", {0x0007FFFF});  // only the low 16 bits count
        call(b, "Rectangle", {u(a.first), u(a.second), u(c.first), u(c.second)});
        // Being a set, it takes the corners twice without counting them twice: 5 by 4 pixels have
        // an outline of 14.
        std::set<Point> outline;
        for (int x = 100; x <= 104; ++x)
            outline.insert({x, 50}), outline.insert({x, 53});
        for (int y = 50; y <= 53; ++y)
            outline.insert({100, y}), outline.insert({104, y});
        EXPECT_EQ(drawn(b, 0x000A), outline);
        EXPECT_EQ(b.lcd.pixel(102, 51), 0x000A) << "the inside stays as it was";
        EXPECT_EQ(b.lcd.pixel(100, 50), 0xFFFF);

        // A second board, so the outline drawn above can't fill in for pixels that Box left out.
        Board f;
        call(f, "Set_Color", {0x07E0});
        call(f, "Box", {u(a.first), u(a.second), u(c.first), u(c.second)});
        std::set<Point> filled;
        for (int x = 100; x <= 104; ++x)
            for (int y = 50; y <= 53; ++y)
                filled.insert({x, y});
        EXPECT_EQ(drawn(f), filled);
    }
}

TEST(Drawing, BoxesAndRectanglesReachingOffTheScreenDrawOnlyTheirVisiblePart)
{
    Board b;
    call(b, "Set_Color", {0xFFFF});
    // Of the 12 by 12 pixels, the four from (0, 0) to (1, 1) are on the screen.
    call(b, "Box", {u(-10), u(-10), 1, 1});
    // The far corner is the largest signed value, so a loop that ran to it before clipping would
    // take very long, and one step past it would overflow.
    call(b, "Box", {478, 270, u(INT32_MAX), u(INT32_MAX)});
    call(b, "Box", {u(INT32_MIN), 100, u(-1), 200});  // wholly left of the screen
    const std::set<Point> expected = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {478, 270}, {479, 270}, {478, 271}, {479, 271}};
    EXPECT_EQ(drawn(b), expected);

    Board r;
    call(r, "Set_Color", {0xFFFF});
    // The left edge lies at x = -3 and stays unseen, so (0, 11) and (1, 11) are blank. Moving the
    // corners onto the screen before drawing would put a false edge at x = 0.
    call(r, "Rectangle", {u(-3), 10, 2, 12});
    const std::set<Point> outline = {{0, 10}, {1, 10}, {2, 10}, {2, 11}, {0, 12}, {1, 12}, {2, 12}};
    EXPECT_EQ(drawn(r), outline);
}

TEST(Drawing, PutPixelSetsOnePixelAndIgnoresPointsOffTheScreen)
{
    Board b;
    // The colour argument carries extra high bits, of which nothing may remain: 0xFFFF001F sets
    // 0x001F.
    call(b, "Put_Pixel", {479, 271, 0xFFFF001F});
    EXPECT_EQ(drawn(b), (std::set<Point>{{479, 271}}));
    EXPECT_EQ(b.lcd.pixel(479, 271), 0x001F);
    // x and y need their own checks. Reckoned as a plain offset, (480, 0) would be the first pixel
    // of row 1, and (0, 272) the first one below the screen.
    for (auto [x, y] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-1, 0}, {480, 0}, {0, -1}, {0, 272}, {INT32_MIN, 5}, {5, INT32_MAX}, {0xFFFFFFFF, 0xFFFFFFFF}})
        call(b, "Put_Pixel", {u(x), u(y), 0xF800});
    EXPECT_EQ(drawn(b), (std::set<Point>{{479, 271}}));
    // Nothing beyond the 272nd row of the frame-buffer memory was touched.
    const auto beyond = b.memory.lcd().subspan(std::size_t(SCREEN_WIDTH) * SCREEN_HEIGHT * 2);
    // The point (0, 272) would have landed at byte 480 * 272 * 2 = 261120, the first one looked at
    // here.
    EXPECT_TRUE(std::all_of(beyond.begin(), beyond.end(), [](std::uint8_t v) { return v == 0; }));
}

TEST(Drawing, PutImageReadsTheRecordFromAnyByteAddress)
{
    const auto rec = record(3, 2, {0xF800, 0x07E0, 0x001F, 0xFFFF, 0x1234, 0x0001});
    // One even address and two odd ones: the record's 16-bit fields may start on any byte, so they
    // can't be read as aligned halfwords.
    for (std::uint32_t addr : {RAM_BASE + 0x1000, RAM_BASE + 0x1001, RAM_BASE + 0x1003}) {
        Board b;
        std::memcpy(ram_at(b, addr), rec.data(), rec.size());
        call(b, "Put_Image", {20, 30, addr});
        EXPECT_EQ(b.lcd.pixel(20, 30), 0xF800) << std::hex << addr;
        EXPECT_EQ(b.lcd.pixel(21, 30), 0x07E0);
        EXPECT_EQ(b.lcd.pixel(22, 30), 0x001F);
        EXPECT_EQ(b.lcd.pixel(20, 31), 0xFFFF);
        EXPECT_EQ(b.lcd.pixel(21, 31), 0x1234);
        EXPECT_EQ(b.lcd.pixel(22, 31), 0x0001);
        // None of the six colours is 0, the background, so each pixel of the record counts and a
        // seventh would show.
        EXPECT_EQ(drawn(b).size(), 6u);
    }
}

TEST(Drawing, PutImageClipsToTheScreenOnEverySide)
{
    // A 4 x 3 picture whose pixel values say where they came from.
    std::vector<std::uint16_t> pixels;
    // Row r, column c holds 0x100 * (r + 1) + c + 1, so the last pixel is 0x304 and none is 0,
    // which would look like background.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            pixels.push_back(std::uint16_t(0x100 * (r + 1) + c + 1));
    const auto rec = record(4, 3, pixels);
    struct Case {
        const char* what;
        std::int64_t x, y;
    };
    // Clipping at the left or top must skip source pixels too: at (-3, -2) just the last one,
    // 0x304, is left and lands on (0, 0), while at (479, 271) it is the first, 0x101.
    const Case cases[] = {{"left", -2, 10}, {"top", 10, -1}, {"right", 478, 10}, {"bottom", 10, 270},
                          {"top left", -3, -2}, {"bottom right", 479, 271}, {"far away", INT32_MIN, INT32_MAX}};
    for (const auto& c : cases) {
        Board b;
        std::memcpy(ram_at(b, RAM_BASE + 0x2001), rec.data(), rec.size());
        call(b, "Put_Image", {u(c.x), u(c.y), RAM_BASE + 0x2001});
        std::set<Point> expected;
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 4; ++col) {
                // 64-bit sums, as INT32_MAX + 2 would overflow an int.
                const std::int64_t x = c.x + col, y = c.y + r;
                if (x >= 0 && x < SCREEN_WIDTH && y >= 0 && y < SCREEN_HEIGHT) {
                    expected.insert({int(x), int(y)});
                    EXPECT_EQ(b.lcd.pixel(int(x), int(y)), pixels[std::size_t(r * 4 + col)]) << c.what;
                }
            }
        EXPECT_EQ(drawn(b), expected) << c.what;
    }
}

TEST(Drawing, PutImageDrawsNothingForEmptyRecordsOrRecordsOutsideMemory)
{
    struct Case {
        const char* what;
        std::uint32_t addr;
        std::vector<std::uint8_t> bytes;  // placed at addr when addr is in RAM
    };
    const std::uint32_t ram_end = RAM_BASE + RAM_SIZE;
    // In the last case three of the four header bytes lie in RAM, the low byte of the height among
    // them; what is there must not be taken for a whole header.
    const Case cases[] = {
        {"width 0", RAM_BASE + 0x100, record(0, 5, {})},
        {"height 0", RAM_BASE + 0x100, record(5, 0, {})},
        {"zeroed record, as picview leaves it", RAM_BASE + 0x100, {0, 0, 0, 0}},
        {"address 0", 0, {}},
        {"unmapped address", 0x10000000, {}},
        {"address at the very top", 0xFFFFFFFF, {}},
        {"header cut by the end of RAM", ram_end - 3, {2, 0, 2}},
    };
    for (const auto& c : cases) {
        Board b;
        // Cases without bytes have addresses outside RAM, where ram_at must not be used.
        if (!c.bytes.empty())
            std::memcpy(ram_at(b, c.addr), c.bytes.data(), c.bytes.size());
        call(b, "Put_Image", {0, 0, c.addr});
        EXPECT_TRUE(drawn(b).empty()) << c.what;
    }
}

TEST(Drawing, PutImageRunningPastTheEndOfRamDrawsOnlyWhatLiesInRam)
{
    // A 100 x 100 header eight bytes before the end of RAM: two pixels of
    // the first row lie in RAM, the rest would be beyond it.
    Board b;
    const std::uint32_t addr = RAM_BASE + RAM_SIZE - 8;
    const auto rec = record(100, 100, {0xF800, 0x07E0});
    // Four bytes of header and two pixels of two bytes fill the eight bytes exactly, so the copy
    // stops at the end of RAM.
    std::memcpy(ram_at(b, addr), rec.data(), rec.size());
    call(b, "Put_Image", {5, 6, addr});
    EXPECT_EQ(drawn(b), (std::set<Point>{{5, 6}, {6, 6}}));
    EXPECT_EQ(b.lcd.pixel(5, 6), 0xF800);
    EXPECT_EQ(b.lcd.pixel(6, 6), 0x07E0);
}

namespace {

// The pixels a text should set, from the font tables: cell n of the text
// covers x + 8n to x + 8n + 7 and its bottom row is y. Points off the
// screen are left out.
std::map<Point, bool> expected_ink(int font, std::int64_t x, std::int64_t y, const std::string& text)
{
    const BitmapFont& f = resident_fonts[font];
    std::map<Point, bool> out;
    for (std::size_t n = 0; n < text.size(); ++n) {
        // A glyph is f.height bytes, one for each row, and glyphs follow one another by character
        // code: with 8 rows "H", code 72, starts at byte 576. The cast keeps codes above 127 from
        // turning negative.
        const std::uint8_t* glyph = f.rows.data() + std::size_t(static_cast<unsigned char>(text[n])) * f.height;
        for (int r = 0; r < f.height; ++r)
            for (int c = 0; c < f.width; ++c) {
                // y names the bottom row, so with height 8 and y = 60 the glyph covers rows 53 to
                // 60. 64 bits keep x near INT32_MIN from overflowing.
                const std::int64_t px = x + std::int64_t(n) * f.width + c, py = y - f.height + 1 + r;
                // Points of the cell without ink are entered too, as false, so the map gives the
                // whole area of the text. The leftmost column is the glyph row's highest bit.
                if (px >= 0 && px < SCREEN_WIDTH && py >= 0 && py < SCREEN_HEIGHT)
                    out[{int(px), int(py)}] = glyph[r] & (0x80 >> c);
            }
    }
    return out;
}

// Copies the closing NUL as well, since Print_String draws nothing for a text that has none.
void put_text(Board& b, std::uint32_t addr, const std::string& text)
{
    std::memcpy(ram_at(b, addr), text.c_str(), text.size() + 1);
}

}  // namespace

TEST(Text, DefaultIsFont0WhiteOnBlack)
{
    Board b;
    // Neither white nor black, so both the ink and the paper of the cells stand out from the
    // screen behind them.
    call(b, "Fill_Screen", {0x1111});
    put_text(b, RAM_BASE + 0x100, "Hg");
    call(b, "Print_String", {40, 60, RAM_BASE + 0x100});
    const auto ink = expected_ink(0, 40, 60, "Hg");
    ASSERT_EQ(ink.size(), 2u * 8 * 8);
    for (const auto& [p, set] : ink)
        EXPECT_EQ(b.lcd.pixel(p.first, p.second), set ? 0xFFFF : 0x0000) << p.first << "," << p.second;
    EXPECT_EQ(drawn(b, 0x1111).size(), ink.size()) << "nothing outside the two cells";
}

TEST(Text, BothFontsWithOpaqueAndTransparentBackgrounds)
{
    struct Case {
        std::uint32_t font;
        int table;  // font actually used
        std::uint32_t bg;
    };
    // Background 1 leaves the screen showing between the strokes, while 0x000A is painted as a
    // colour. Font 7 has no table of its own and is drawn with font 0.
    const Case cases[] = {{0, 0, 0x000A}, {1, 1, 0x000A}, {0, 0, 1}, {1, 1, 1}, {7, 0, 0x000A}};
    for (const auto& c : cases) {
        Board b;
        call(b, "Fill_Screen", {0x4208});
        call(b, "Set_Font", {c.font, 0xFFE0, c.bg});
        put_text(b, RAM_BASE + 0x3001, "Ok, 12!");
        call(b, "Print_String", {100, 120, RAM_BASE + 0x3001});
        const auto ink = expected_ink(c.table, 100, 120, "Ok, 12!");
        for (const auto& [p, set] : ink) {
            const std::uint16_t want = set ? 0xFFE0 : c.bg == 1 ? 0x4208 : std::uint16_t(c.bg);
            ASSERT_EQ(b.lcd.pixel(p.first, p.second), want)
                << "font " << c.font << " bg " << c.bg << " at " << p.first << "," << p.second;
        }
        std::size_t changed = 0;
        // With an opaque background the whole cell changes, with background 1 just the ink, so a
        // transparent text that painted its paper would give too many pixels.
        for (const auto& [p, set] : ink)
            changed += set || c.bg != 1;
        EXPECT_EQ(drawn(b, 0x4208).size(), changed) << "font " << c.font;
    }
}

TEST(Text, TextIsClippedAtEveryScreenEdge)
{
    struct Case {
        const char* what;
        std::int64_t x, y;
        int font;
    };
    // At x = -13 the first cell is off the screen and the second, from -5 to 2, shows three
    // columns. At y = 275 an 8-row font covers rows 268 to 275, of which four are visible.
    const Case cases[] = {
        {"left", -13, 50, 0},          {"right", 470, 50, 1},  {"top", 200, 4, 1},
        {"bottom", 200, 275, 0},       {"top left corner", -4, 2, 0},
        {"far right", 100000, 50, 0},  {"far left", INT32_MIN, 50, 1},
        {"below the screen", 10, 300, 0},
    };
    const std::string text = "Clipped text";
    for (const auto& c : cases) {
        Board b;
        // An opaque background other than black makes each visible point of a cell count as drawn,
        // so the comparison below covers the full clipped area and not just the strokes.
        call(b, "Set_Font", {std::uint32_t(c.font), 0xFFFF, 0x0010});
        put_text(b, RAM_BASE + 0x500, text);
        call(b, "Print_String", {u(c.x), u(c.y), RAM_BASE + 0x500});
        const auto ink = expected_ink(c.font, c.x, c.y, text);
        std::set<Point> expected;
        for (const auto& [p, set] : ink)
            expected.insert(p);
        EXPECT_EQ(drawn(b), expected) << c.what;
    }
}

TEST(Text, TextsOutsideMemoryOrWithoutTheirNulDrawNothing)
{
    struct Case {
        const char* what;
        std::uint32_t addr;
    };
    const std::uint32_t ram_end = RAM_BASE + RAM_SIZE;
    // A text must end within 4096 bytes as well as within RAM; failing either, nothing is drawn,
    // not even the part that could be read.
    const Case cases[] = {
        {"null pointer", 0},
        {"unmapped", 0x30000000},
        {"no NUL before the end of RAM", ram_end - 6},
        {"no NUL within 4096 bytes", RAM_BASE + 0x10000},
    };
    for (const auto& c : cases) {
        Board b;
        if (c.addr >= RAM_BASE && c.addr < ram_end) {
            // Fills 8192 bytes where there is room, well past the 4096-byte limit, and otherwise
            // just the six up to the end of RAM, so neither text meets a NUL in time.
            std::memset(ram_at(b, c.addr), 'A', std::min<std::uint32_t>(ram_end - c.addr, 8192));
        }
        call(b, "Print_String", {10, 20, c.addr});
        EXPECT_TRUE(drawn(b).empty()) << c.what;
    }
}
