// Facts about talkgrid's generated data modules: the clip format the player
// relies on, and the layout of the grid picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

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

// Compiles the program's sound and picture data straight into the test, so the checks work on the
// arrays themselves and run nothing of the program. The sound tests walk a constant table that
// pairs each array with its name, its real size and its declared length. The picture tests go
// through one helper that turns column and row into a 16-bit colour, and they compare that colour
// with white or split it into its channels. The tests share only constants, so their order doesn't
// matter.
struct Clip {
    const char* name;
    const unsigned char* data;
    std::size_t size;
    unsigned int length;  // the constant the program passes to Play_Sound
};

// NAME must be the array itself: sizeof on a pointer would give the pointer's size and the length
// check would mean nothing. #NAME supplies the label for failure messages.
#define CLIP(NAME, LENGTH) Clip{#NAME, NAME, sizeof(NAME), LENGTH}

// Grid order, row by row.
const std::array<Clip, 16> CLIPS = {
    CLIP(a, A_LENGTH),
    CLIP(accumulatore, ACCUMULATORE_LENGTH),
    CLIP(aerobica, AEROBICA_LENGTH),
    CLIP(aquila, AQUILA_LENGTH),
    CLIP(ape, APE_LENGTH),
    CLIP(comprare, COMPRARE_LENGTH),
    CLIP(aeroporto, AEROPORTO_LENGTH),
    CLIP(ago, AGO_LENGTH),
    CLIP(albicocca, ALBICOCCA_LENGTH),
    CLIP(acrobata, ACROBATA_LENGTH),
    CLIP(Africa, AFRICA_LENGTH),
    CLIP(ala, ALA_LENGTH),
    CLIP(fisarmonica, FISARMONICA_LENGTH),
    CLIP(nastro_adesivo, NASTRO_ADESIVO_LENGTH),
    CLIP(agnello, AGNELLO_LENGTH),
    CLIP(magnete, MAGNETE_LENGTH),
};

// The midpoint of unsigned 8-bit samples, 128 of 0 to 255.
constexpr unsigned char SILENCE = 0x80;
constexpr int SIDE = 240;
constexpr int CELL = 60;
constexpr std::uint16_t WHITE = 0xFFFF;

// Pixels follow a 4-byte header, row by row, two bytes each with the high byte first. Pixel(1, 0)
// reads bytes 6 and 7; Pixel(239, 239) reads 115202 and 115203, the last two. There is no range
// check, so x and y must stay within 0 to 239.
std::uint16_t Pixel(int x, int y)
{
    const unsigned char* p = items + 4 + 2 * (y * SIDE + x);
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

TEST(TalkgridClips, LengthConstantsMatchTheArrays)
{
    for (const Clip& clip : CLIPS) {
        EXPECT_EQ(clip.length, clip.size) << clip.name;
    }
    EXPECT_EQ(ITEMS_LENGTH, sizeof(items));
}

TEST(TalkgridClips, StartAndEndInSilence)
{
    for (const Clip& clip : CLIPS) {
        // Guards the size - 1 index below, which would wrap round for an empty clip. A failure
        // here ends the test, leaving later clips unchecked.
        ASSERT_GT(clip.size, 2u) << clip.name;
        EXPECT_EQ(clip.data[0], SILENCE) << clip.name;
        EXPECT_EQ(clip.data[clip.size - 1], SILENCE) << clip.name;
    }
}

TEST(TalkgridClips, SilenceIsTheMostFrequentByte)
{
    for (const Clip& clip : CLIPS) {
        std::array<std::size_t, 256> counts{};
        for (std::size_t i = 0; i < clip.size; ++i) {
            ++counts[clip.data[i]];
        }
        for (int value = 0; value < 256; ++value) {
            if (value != SILENCE) {
                // Strictly less: another value that ties with silence fails too.
                EXPECT_LT(counts[value], counts[SILENCE])
                    << clip.name << " byte 0x" << std::hex << value;
            }
        }
    }
}

TEST(TalkgridClips, LoudestSamplesReachNearTheExtremes)
{
    for (const Clip& clip : CLIPS) {
        const auto [lo, hi] = std::minmax_element(clip.data, clip.data + clip.size);
        EXPECT_LE(*lo, 0x10) << clip.name;
        EXPECT_GE(*hi, 0xF0) << clip.name;
    }
}

TEST(TalkgridClips, NotClippedFlat)
{
    // Clipping shows as a run of samples stuck at the clip's lowest or
    // highest value; a normalised waveform reaches them in a sample or two.
    constexpr std::size_t LONGEST_ALLOWED = 2;
    for (const Clip& clip : CLIPS) {
        const auto [lo, hi] = std::minmax_element(clip.data, clip.data + clip.size);
        for (const unsigned char extreme : {*lo, *hi}) {
            std::size_t run = 0;
            std::size_t longest = 0;
            for (std::size_t i = 0; i < clip.size; ++i) {
                // Any other sample resets the run, so only consecutive samples at the extreme
                // count: hi, hi, lower, hi gives a longest run of 2 and passes.
                run = clip.data[i] == extreme ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            EXPECT_LE(longest, LONGEST_ALLOWED)
                << clip.name << " at 0x" << std::hex << int{extreme};
        }
    }
}

TEST(TalkgridClips, EveryWordIsItsOwnRecording)
{
    for (std::size_t i = 0; i < CLIPS.size(); ++i) {
        // Starting at i + 1 compares each pair once and no clip with itself.
        for (std::size_t j = i + 1; j < CLIPS.size(); ++j) {
            // Sizes are compared first because std::equal takes no end for the second clip and
            // would read past a shorter one.
            const bool same = CLIPS[i].size == CLIPS[j].size &&
                              std::equal(CLIPS[i].data, CLIPS[i].data + CLIPS[i].size,
                                         CLIPS[j].data);
            EXPECT_FALSE(same) << CLIPS[i].name << " and " << CLIPS[j].name;
        }
    }
}

TEST(TalkgridClips, ClipsLinkedAheadOfItemsHaveAnOddTotal)
{
    // The program links a, accumulatore, albicocca and ape before items.
    const std::size_t ahead = sizeof(a) + sizeof(accumulatore) + sizeof(albicocca) + sizeof(ape);
    // Byte arrays need no padding, so if these four are packed from an even address, whatever
    // follows directly starts at an odd one.
    EXPECT_EQ(ahead % 2, 1u) << ahead;
}

TEST(TalkgridItems, IsA240By240ScreenImage)
{
    // 4 header bytes plus 240 * 240 pixels of 2 bytes: 4 + 115200.
    ASSERT_EQ(sizeof(items), 115204u);
    // The header holds 240 twice as 16-bit values, low byte first, the opposite of the pixels'
    // byte order.
    EXPECT_EQ(items[0], 0xF0);
    EXPECT_EQ(items[1], 0x00);
    EXPECT_EQ(items[2], 0xF0);
    EXPECT_EQ(items[3], 0x00);
}

TEST(TalkgridItems, WhiteBackgroundDominates)
{
    int white = 0;
    for (int y = 0; y < SIDE; ++y) {
        for (int x = 0; x < SIDE; ++x) {
            white += Pixel(x, y) == WHITE;
        }
    }
    EXPECT_GT(white, SIDE * SIDE / 2);
}

TEST(TalkgridItems, EveryCellHoldsAPicture)
{
    // A picture of about 56 x 56 covers far more than a few hundred pixels;
    // fewer would mean a missing or tiny picture.
    for (int row = 0; row < 4; ++row) {
        for (int col = 0; col < 4; ++col) {
            int inked = 0;
            for (int y = row * CELL; y < (row + 1) * CELL; ++y) {
                for (int x = col * CELL; x < (col + 1) * CELL; ++x) {
                    inked += Pixel(x, y) != WHITE;
                }
            }
            // 400 of the cell's 3600 pixels, about a ninth.
            EXPECT_GT(inked, 400) << "row " << row << " column " << col;
        }
    }
}

TEST(TalkgridItems, NoGridLines)
{
    // Every line between or around the cells has white in it somewhere.
    for (int line : {0, 59, 60, 119, 120, 179, 180, 239}) {
        // One white pixel among the 240 is enough; a solid line drawn right across would leave
        // none.
        bool column_has_white = false;
        bool row_has_white = false;
        for (int i = 0; i < SIDE; ++i) {
            column_has_white = column_has_white || Pixel(line, i) == WHITE;
            row_has_white = row_has_white || Pixel(i, line) == WHITE;
        }
        EXPECT_TRUE(column_has_white) << "x = " << line;
        EXPECT_TRUE(row_has_white) << "y = " << line;
    }
}

TEST(TalkgridItems, TopLeftCellIsARedLetter)
{
    // Catches a picture stored with rows or cells in the wrong order: the
    // cell of clip `a` is the red capital A.
    int inked = 0;
    int red = 0;
    for (int y = 0; y < CELL; ++y) {
        for (int x = 0; x < CELL; ++x) {
            const std::uint16_t p = Pixel(x, y);
            if (p == WHITE) {
                continue;
            }
            ++inked;
            // Splits the colour into 5 bits of red, 6 of green and 5 of blue. 0xF800 gives r = 31,
            // g = 0, b = 0 and counts as red.
            const int r = p >> 11;
            const int g = (p >> 5) & 0x3F;
            const int b = p & 0x1F;
            red += r >= 20 && g < 24 && b < 10;
        }
    }
    ASSERT_GT(inked, 0);
    // Multiplying before dividing matters in integers, where 3 / 4 alone is 0. With 1001 inked
    // pixels the bound is 750, so at least 751 must be red.
    EXPECT_GT(red, inked * 3 / 4);
}

}  // namespace
