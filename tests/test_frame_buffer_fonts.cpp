// Facts of the three monochrome fonts that fontbox and bigtype draw straight
// into the frame buffer: table sizes, the glyphs the screens are checked
// against, blank cells, the clear column between 8-wide characters, where
// capitals and descenders sit, and the code pages behind codes above 127.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "programs/bigtype/SRC/font32x32.cpp"
#include "programs/fontbox/SRC/font8x16.cpp"
#include "programs/fontbox/SRC/font8x8.cpp"

namespace {

// One 8-pixel-wide font: a byte per row, bit 7 the leftmost column.
struct NarrowFont {
    const char* name;
    // Points at one of the global tables included above, not owned; glyph n starts at byte height
    // * n.
    const unsigned char* table;
    int height;

    std::vector<unsigned> glyph(int code) const {
        // The two pointers select the vector's iterator-range constructor, which widens each byte
        // to unsigned. Code must lie in 0-255; for 'A' (65) in the 8x16 font the range is bytes
        // 1040 to 1055.
        return {table + height * code, table + height * (code + 1)};
    }
    bool blank(int code) const {
        for (unsigned row : glyph(code))
            if (row) return false;
        return true;
    }
    // Topmost row with ink, counted from 0, or -1 for a blank glyph.
    int first_row(int code) const {
        for (int j = 0; j < height; ++j)
            if (table[height * code + j]) return j;
        return -1;
    }
    int last_row(int code) const {
        for (int j = height - 1; j >= 0; --j)
            if (table[height * code + j]) return j;
        return -1;
    }
};

const NarrowFont kFont8x8{"font8x8", font8x8, 8};
const NarrowFont kFont8x16{"font8x16", font8x16, 16};
const std::array<NarrowFont, 2> kNarrowFonts{kFont8x8, kFont8x16};

std::string label(int code) {
    // The character is quoted for codes 33-126 alone, so control codes and the upper half stay
    // readable in failure messages: 65 gives "code 65 'A'", 200 gives "code 200".
    return "code " + std::to_string(code) + (code > 32 && code < 127 ? std::string(" '") + char(code) + "'" : "");
}

// The 32 x 32 font: a word per column, bit 31 the top row.
const unsigned* wide_glyph(int code) { return font32x32 + 32 * code; }

bool wide_blank(int code) {
    for (int k = 0; k < 32; ++k)
        if (wide_glyph(code)[k]) return false;
    return true;
}

// ORs the 32 columns together, so a row counts as used if it has ink in at least one column. For
// 'H' the column words 0x08000010, 0x0FFFFFF0 and 0x00010000 combine to 0x0FFFFFF0.
unsigned wide_rows(int code) {  // bit 31 - j set when row j has ink
    unsigned used = 0;
    for (int k = 0; k < 32; ++k) used |= wide_glyph(code)[k];
    return used;
}

// -1 for a blank glyph.
int wide_first_row(int code) { return wide_rows(code) ? __builtin_clz(wide_rows(code)) : -1; }
// The lowest set bit is the bottom row with ink: 0x0FFFFFF0 has 4 trailing zeros, giving row 27.
// The test for zero must come first, because __builtin_ctz is undefined for 0.
int wide_last_row(int code) { return wide_rows(code) ? 31 - __builtin_ctz(wide_rows(code)) : -1; }

// A word is a column here, so the index of the first nonzero word is the left edge of the ink; -1
// if the glyph is blank.
int wide_first_column(int code) {
    for (int k = 0; k < 32; ++k)
        if (wide_glyph(code)[k]) return k;
    return -1;
}

int wide_last_column(int code) {
    for (int k = 31; k >= 0; --k)
        if (wide_glyph(code)[k]) return k;
    return -1;
}

// sizeof sees whole arrays because the font sources are included, not linked. For the wide font,
// 128 bytes a glyph and 4 bytes an element make the 32 words that wide_glyph steps by; the row
// helpers also rely on 32-bit words.
TEST(FrameBufferFonts, TablesHoldTwoHundredFiftySixGlyphsEach) {
    EXPECT_EQ(sizeof font8x8, 256u * 8);
    EXPECT_EQ(sizeof font8x16, 256u * 16);
    EXPECT_EQ(sizeof font32x32, 256u * 128);
    EXPECT_EQ(sizeof font32x32[0], 4u);
}

TEST(FrameBufferFonts, SampleGlyphsMatchByteForByte) {
    const struct {
        const NarrowFont& font;
        int code;
        std::vector<unsigned> rows;
    } samples[] = {
        {kFont8x8, 'A', {0x38, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0x00}},
        {kFont8x16, 'A',
         {0x00, 0x00, 0x10, 0x38, 0x6C, 0x6C, 0xC6, 0xC6, 0xFE, 0xC6, 0xC6, 0xC6, 0x00, 0x00, 0x00, 0x00}},
        {kFont8x16, 1,
         {0x00, 0x00, 0x7E, 0x81, 0xA5, 0x81, 0x81, 0xBD, 0x99, 0x81, 0x81, 0x7E, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const auto& s : samples) EXPECT_EQ(s.font.glyph(s.code), s.rows) << s.font.name << " " << label(s.code);
}

TEST(FrameBufferFonts, CapitalHOfTheWideFontIsStemsSerifsAndOneRowCrossbar) {
    // Value-initialised to zero, so the columns not assigned below, 0 and 24-31, are required to
    // be empty.
    std::array<unsigned, 32> want{};
    // Row j is bit 31 - j: bit 27 is row 4 and bit 4 is row 27.
    for (int k : {1, 2, 3, 21, 22, 23}) want[k] = 0x08000010;  // serifs on rows 4 and 27
    for (int k : {4, 5, 6, 18, 19, 20}) want[k] = 0x0FFFFFF0;  // stems, rows 4-27
    for (int k = 7; k <= 17; ++k) want[k] = 0x00010000;         // crossbar on row 15
    for (int k = 0; k < 32; ++k) EXPECT_EQ(wide_glyph('H')[k], want[k]) << "column " << k;
}

TEST(FrameBufferFonts, NarrowFontsAreBlankExactlyAtNulSpaceAndNoBreakSpace) {
    for (const auto& font : kNarrowFonts)
        for (int code = 0; code < 256; ++code) {
            const bool should_be_blank = code == 0 || code == 32 || code == 255;
            // Compares in both directions: a lost glyph fails, and so does ink in one of the three
            // blank codes.
            EXPECT_EQ(font.blank(code), should_be_blank) << font.name << " " << label(code);
        }
}

TEST(FrameBufferFonts, WideFontBlanksAndDrawnCodes) {
    const std::vector<int> blank{1, 9, 10, 13, 28, 29, 30, 31, 32, '_', 152, 160};
    for (int code : blank) EXPECT_TRUE(wide_blank(code)) << label(code);
    for (int code = 0; code < 256; ++code) {
        bool listed = false;
        for (int b : blank) listed = listed || b == code;
        // Code 127 is left open: it may be blank or drawn.
        if (listed || code == 127) continue;
        EXPECT_FALSE(wide_blank(code)) << label(code);
    }
}

// Column seven is bit 0 of a row byte. Cells are drawn 8 pixels apart with no extra gap, so this
// clear bit is what separates neighbouring letters; the low line is exempt.
TEST(FrameBufferFonts, PrintableAsciiKeepsColumnSevenClearExceptLowLine) {
    for (const auto& font : kNarrowFonts)
        for (int code = 33; code < 127; ++code) {
            if (code == '_') continue;
            for (unsigned row : font.glyph(code)) EXPECT_EQ(row & 1u, 0u) << font.name << " " << label(code);
        }
}

TEST(FrameBufferFonts, NarrowCapitalsAndDescendersSitOnTheirRows) {
    const struct {
        const NarrowFont& font;
        int cap_top, cap_bottom, q_bottom, descender_bottom;
    } layouts[] = {{kFont8x8, 0, 6, 7, 7}, {kFont8x16, 2, 11, 12, 13}};
    for (const auto& l : layouts) {
        for (int code = 'A'; code <= 'Z'; ++code) {
            EXPECT_EQ(l.font.first_row(code), l.cap_top) << l.font.name << " " << label(code);
            EXPECT_EQ(l.font.last_row(code), code == 'Q' ? l.q_bottom : l.cap_bottom)
                << l.font.name << " " << label(code);
        }
        for (char c : std::string("gjpqy"))
            EXPECT_EQ(l.font.last_row(c), l.descender_bottom) << l.font.name << " " << label(c);
    }
}

TEST(FrameBufferFonts, LettersOfTheTallFontLeaveTwoRowsClearAboveAndBelow) {
    for (int code = 'A'; code <= 'z'; ++code) {
        // Skips the six punctuation codes 91-96 that ASCII puts between 'Z' and 'a'.
        if (code > 'Z' && code < 'a') continue;
        // A blank letter would fail here too, since first_row gives -1 for it.
        EXPECT_GE(kFont8x16.first_row(code), 2) << label(code);
        EXPECT_LE(kFont8x16.last_row(code), 13) << label(code);
    }
}

TEST(FrameBufferFonts, BlocksAndShadesFillTheirPartOfTheCell) {
    for (const auto& font : kNarrowFonts) {
        // Codes 219-223 are the code page 437 blocks: full, lower half, left half, right half and
        // upper half.
        const auto full = font.glyph(219), lower = font.glyph(220), left = font.glyph(221), right = font.glyph(222),
                   upper = font.glyph(223);
        for (int j = 0; j < font.height; ++j) {
            EXPECT_EQ(full[j], 0xFFu) << font.name << " full block row " << j;
            EXPECT_EQ(left[j], 0xF0u) << font.name << " left half row " << j;
            EXPECT_EQ(right[j], 0x0Fu) << font.name << " right half row " << j;
        }
        // For the lower and upper halves just the outermost rows are checked, so the row where the
        // ink changes is not fixed by this test.
        EXPECT_EQ(lower.front(), 0u) << font.name;
        EXPECT_EQ(lower.back(), 0xFFu) << font.name;
        EXPECT_EQ(upper.front(), 0xFFu) << font.name;
        EXPECT_EQ(upper.back(), 0u) << font.name;

        // Light, medium and dark shade: ever more ink.
        int previous = 0;
        for (int code = 176; code <= 178; ++code) {
            int ink = 0;
            for (unsigned row : font.glyph(code)) ink += __builtin_popcount(row);
            // Strictly more set pixels than the shade before. Starting from 0, this also requires
            // the light shade to have some ink.
            EXPECT_GT(ink, previous) << font.name << " " << label(code);
            previous = ink;
        }
        // After the loop, previous holds the ink of code 178; a full cell would be 64 pixels in
        // the 8x8 font and 128 in the 8x16 font.
        EXPECT_LT(previous, 8 * font.height) << font.name << " dark shade is not a block";
    }
}

// Box-drawing pieces of code page 437 by the arms they have.
const std::vector<int> kThroughPieces{179, 180, 181, 182, 185, 186, 195, 197, 198, 199, 204, 215, 216};
// Pieces with an arm up and none down: ink on the first row, none on the last. With the other
// three lists and the double cross, 206, these cover codes 179-218 once each, so a code moved
// between lists changes what is expected of it.
const std::vector<int> kUpPieces{188, 189, 190, 192, 193, 200, 202, 207, 208, 211, 212, 217};
const std::vector<int> kDownPieces{183, 184, 187, 191, 194, 201, 203, 209, 210, 213, 214, 218};
// No vertical arm, so both the first and the last row must be clear.
const std::vector<int> kHorizontalPieces{196, 205};

TEST(FrameBufferFonts, VerticalBoxPiecesRunThroughTheTallCell) {
    for (int code : kThroughPieces) {
        unsigned common = 0xFF;  // a stroke present on every row
        // A column bit survives the AND if it is set on all 16 rows, so a nonzero result means at
        // least one unbroken vertical stroke.
        for (unsigned row : kFont8x16.glyph(code)) common &= row;
        EXPECT_NE(common, 0u) << label(code);
    }
    // The double cross is four corners; its strokes still meet both edges.
    EXPECT_NE(kFont8x16.glyph(206).front(), 0u);
    EXPECT_NE(kFont8x16.glyph(206).back(), 0u);
}

// Vertical arms must touch the cell edge so that pieces stacked in adjacent rows join up; the
// opposite edge must stay clear, or a corner would look like a tee.
TEST(FrameBufferFonts, BoxPiecesReachTheEdgesTheirArmsPointTo) {
    for (const auto& font : kNarrowFonts) {
        for (int code : kUpPieces) {
            EXPECT_NE(font.glyph(code).front(), 0u) << font.name << " " << label(code);
            EXPECT_EQ(font.glyph(code).back(), 0u) << font.name << " " << label(code);
        }
        for (int code : kDownPieces) {
            EXPECT_EQ(font.glyph(code).front(), 0u) << font.name << " " << label(code);
            EXPECT_NE(font.glyph(code).back(), 0u) << font.name << " " << label(code);
        }
        for (int code : kHorizontalPieces) {
            EXPECT_EQ(font.glyph(code).front(), 0u) << font.name << " " << label(code);
            EXPECT_EQ(font.glyph(code).back(), 0u) << font.name << " " << label(code);
        }
    }
}

TEST(FrameBufferFonts, DoubleLinePiecesAreDrawnDouble) {
    for (const auto& font : kNarrowFonts) {
        // Single and double horizontal: one run of full rows against two.
        auto full_runs = [&](int code) {
            int runs = 0;
            bool in_run = false;
            for (unsigned row : font.glyph(code)) {
                // Counts a run at its first full row; in_run remembers whether the row before was
                // full, so a stroke several rows thick still counts once.
                if (row == 0xFF && !in_run) ++runs;
                in_run = row == 0xFF;
            }
            return runs;
        };
        EXPECT_EQ(full_runs(196), 1) << font.name;
        EXPECT_EQ(full_runs(205), 2) << font.name;
        // Single and double vertical: one run of set columns against two.
        auto column_runs = [](unsigned row) {
            int runs = 0;
            for (int k = 0; k < 8; ++k)
                if ((row >> (7 - k) & 1u) && (k == 0 || !(row >> (8 - k) & 1u))) ++runs;
            return runs;
        };
        // One row is enough to tell single from double; the first one is used.
        EXPECT_EQ(column_runs(font.glyph(179)[0]), 1) << font.name;
        EXPECT_EQ(column_runs(font.glyph(186)[0]), 2) << font.name;
    }
}

TEST(FrameBufferFonts, WideCapitalsStandOnRowTwentySevenAndDescendersReachTheBottom) {
    for (int code = 'A'; code <= 'Z'; ++code) {
        EXPECT_EQ(wide_first_row(code), 4) << label(code);
        // Row 27 is the baseline of the 32-row cell; Q alone among the capitals goes below it,
        // down to the last row.
        EXPECT_EQ(wide_last_row(code), code == 'Q' ? 31 : 27) << label(code);
    }
    for (char c : std::string("gjpqy")) EXPECT_EQ(wide_last_row(c), 31) << label(c);
    // Letters without descenders stand on the baseline row.
    for (char c : std::string("acemnorsuvwxz")) EXPECT_EQ(wide_last_row(c), 27) << label(c);
}

TEST(FrameBufferFonts, WideGlyphsAreProportionalAndStartAtTheLeftEdge) {
    // W uses the full width of the cell, columns 0-31, while the narrow letters below take at most
    // 8.
    EXPECT_EQ(wide_first_column('W'), 0);
    EXPECT_EQ(wide_last_column('W'), 31);
    for (char c : std::string("i!")) {
        const int width = wide_last_column(c) - wide_first_column(c) + 1;
        EXPECT_LE(width, 8) << label(c) << " is " << width << " columns wide";
    }
    // Drawn from the left edge, not centred: even the narrowest glyphs
    // begin in the first quarter of the cell.
    for (int code = 33; code < 256; ++code) {
        // A blank glyph reports column -1, which would pass the comparison below without saying
        // anything.
        if (wide_blank(code)) continue;
        EXPECT_LT(wide_first_column(code), 8) << label(code);
    }
}

TEST(FrameBufferFonts, UpperHalfOfTheWideFontIsCodePage1251) {
    // The face draws these Cyrillic letters with the outlines of their Latin
    // twins, so a shifted code page shows up as a mismatch.
    const struct {
        int code;
        char latin;
    } twins[] = {{0xC2, 'B'}, {0xC5, 'E'}, {0xCC, 'M'}, {0xCE, 'O'}, {0xD0, 'P'}, {0xD1, 'C'}, {0xD2, 'T'},
                 {0xD5, 'X'}, {0xE0, 'a'}, {0xE5, 'e'}, {0xEE, 'o'}, {0xF0, 'p'}, {0xF1, 'c'}, {0xF5, 'x'},
                 {0xB2, 'I'}, {0xB3, 'i'}, {0xBC, 'j'}, {0xBD, 'S'}, {0xBE, 's'}};
    // Twins must agree in all 32 column words, so position within the cell counts as well as
    // shape. If the upper half were shifted by one code, 0xC2 would hold another letter and differ
    // from 'B'.
    for (const auto& t : twins)
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(wide_glyph(t.code)[k], wide_glyph(t.latin)[k]) << label(t.code) << " column " << k;
    // Code 208 (Cyrillic Er) is a capital like the others.
    EXPECT_EQ(wide_first_row(208), 4);
    // Same rows, 4 to 27, as the test of the Latin capitals expects of 'P', its twin in the table
    // above (208 is 0xD0).
    EXPECT_EQ(wide_last_row(208), 27);
}

}  // namespace
