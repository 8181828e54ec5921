// Facts of the simulated board's resident text fonts that the programs'
// screen layouts depend on.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "boardsim/font_data.h"

namespace {

using boardsim::BitmapFont;
using boardsim::resident_fonts;

// The table is flat, with `height` bytes per character code and one byte per row, top row first.
// In an 8-row font, 'A' (65) starts at byte 520. The `unsigned char` parameter keeps the index
// within 0 to 255, and the returned pointer is good for `height` bytes only.
const std::uint8_t* glyph(const BitmapFont& f, unsigned char code) {
    return f.rows.data() + code * f.height;
}

bool is_blank(const BitmapFont& f, unsigned char code) {
    for (int r = 0; r < f.height; ++r)
        if (glyph(f, code)[r] != 0) return false;
    return true;
}

// Both row bounds are inclusive. `last` must stay below the font's height, or the loop reads on
// into the next code's glyph.
bool has_ink_in_rows(const BitmapFont& f, unsigned char code, int first, int last) {
    for (int r = first; r <= last; ++r)
        if (glyph(f, code)[r] != 0) return true;
    return false;
}

struct Pixel {
    int x, y;
};

// Ink of a text drawn as the board draws it: one cell of `width` columns per
// character, the cell's bottom row on y.
std::vector<Pixel> ink(const BitmapFont& f, int x, int y, const std::string& text) {
    std::vector<Pixel> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::uint8_t* g = glyph(f, static_cast<unsigned char>(text[i]));
        // Bit 0x80 is the leftmost column. Row r lands at y - height + 1 + r, so an 11-row glyph
        // drawn at y = 150 covers 140 to 150.
        for (int r = 0; r < f.height; ++r)
            for (int c = 0; c < f.width; ++c)
                if (g[r] & (0x80 >> c))
                    out.push_back({x + static_cast<int>(i) * f.width + c, y - f.height + 1 + r});
    }
    return out;
}

bool is_letter_or_digit(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

TEST(ResidentFonts, CellSizesAndTableLengths) {
    EXPECT_EQ(resident_fonts[0].width, 8);
    EXPECT_EQ(resident_fonts[0].height, 8);
    EXPECT_EQ(resident_fonts[1].width, 8);
    EXPECT_EQ(resident_fonts[1].height, 11);
    // `glyph` does no bounds check and relies on this length: 2048 bytes for 8 rows, 2816 for 11.
    for (const BitmapFont& f : resident_fonts)
        EXPECT_EQ(f.rows.size(), static_cast<std::size_t>(256 * f.height));
}

TEST(ResidentFonts, SpaceIsBlankAndEveryOtherPrintableHasInk) {
    for (int n = 0; n < 2; ++n) {
        const BitmapFont& f = resident_fonts[n];
        EXPECT_TRUE(is_blank(f, ' ')) << "font " << n;
        for (int c = 33; c <= 126; ++c)
            EXPECT_FALSE(is_blank(f, static_cast<unsigned char>(c)))
                << "font " << n << " code " << c;
    }
}

TEST(ResidentFonts, PrintableGlyphsAreAllDifferent) {
    for (int n = 0; n < 2; ++n) {
        const BitmapFont& f = resident_fonts[n];
        // Holds copies of the row bytes, so glyphs are compared by content and not by their
        // address in the table.
        std::set<std::vector<std::uint8_t>> seen;
        for (int c = 32; c <= 126; ++c) {
            const std::uint8_t* g = glyph(f, static_cast<unsigned char>(c));
            EXPECT_TRUE(seen.insert({g, g + f.height}).second)
                << "font " << n << " code " << c << " repeats an earlier glyph";
        }
    }
}

TEST(ResidentFonts, LettersAndDigitsKeepTheRightColumnClear) {
    for (int n = 0; n < 2; ++n) {
        const BitmapFont& f = resident_fonts[n];
        // For a width of 8 this is 0x01. Cells are drawn edge to edge, so this empty column is
        // what separates neighbouring characters.
        const std::uint8_t last_column = 0x80 >> (f.width - 1);
        for (int c = 0; c < 256; ++c) {
            if (!is_letter_or_digit(c)) continue;
            for (int r = 0; r < f.height; ++r)
                EXPECT_EQ(glyph(f, static_cast<unsigned char>(c))[r] & last_column, 0)
                    << "font " << n << " '" << static_cast<char>(c) << "' row " << r;
        }
    }
}

// Capitals stand on a common baseline and only descenders reach below it:
// the bottom row of font 0, the bottom two rows of font 1.
TEST(ResidentFonts, DescendersAloneUseTheRowsBelowTheBaseline) {
    struct Case {
        int font;
        int first_descender_row;
    };
    for (const Case& k : {Case{0, 7}, Case{1, 9}}) {
        const BitmapFont& f = resident_fonts[k.font];
        // The `std::string` matters: a range-for over the bare literal would also visit its
        // terminating zero and test code 0.
        for (char c : std::string("gjpqy"))
            EXPECT_TRUE(has_ink_in_rows(f, c, k.first_descender_row, f.height - 1))
                << "font " << k.font << " '" << c << "'";
        // Q is absent from this list, so the test makes no claim about its bottom rows.
        for (char c : std::string("ABCDEFGHIJKLMNOPRSTUVWXYZ0123456789"))
            EXPECT_FALSE(has_ink_in_rows(f, c, k.first_descender_row, f.height - 1))
                << "font " << k.font << " '" << c << "'";
    }
}

// Texts the programs place inside boxes must stay inside them.
TEST(ResidentFonts, ProgramTextsFitTheirBoxes) {
    struct Case {
        const char* what;
        int font, x, y;
        const char* text;
        // The corners of the box, with both edges counted as inside.
        int x1, y1, x2, y2;
    };
    // The decimal number, for example, has 8 characters of 8 columns from x = 72, so its cells
    // span 72 to 135 and rows 140 to 150, within 62 to 145 and 135 to 155.
    const Case cases[] = {
        {"slider close mark", 0, 230, 10, "X", 228, 0, 240, 12},
        {"slider title", 1, 60, 10, "Move Slider", 0, 0, 239, 12},
        {"salute decimal number", 1, 72, 150, "Z=123456", 62, 135, 145, 155},
        {"salute hex number", 1, 72, 170, "Z=0xcdef12", 62, 155, 160, 175},
    };
    for (const Case& k : cases) {
        const std::vector<Pixel> pixels = ink(resident_fonts[k.font], k.x, k.y, k.text);
        // Without this check, a text that drew nothing would pass, since the loop below would have
        // no pixels to test.
        EXPECT_FALSE(pixels.empty()) << k.what;
        for (const Pixel& p : pixels) {
            EXPECT_TRUE(p.x >= k.x1 && p.x <= k.x2 && p.y >= k.y1 && p.y <= k.y2)
                << k.what << ": pixel (" << p.x << ", " << p.y << ") outside the box";
        }
    }
}

}  // namespace
