// Facts of salute's colour glyph font table that the program's screens rely
// on: its layout, the opaque slate-blue background, the yellow strokes with
// their dark edges, and the DEL symbol.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>

#include "programs/salute/SRC/Font.cpp"

namespace {

constexpr int kWidth = 10;
constexpr int kHeight = 16;
constexpr int kFirst = 32;
constexpr int kLast = 127;
constexpr unsigned kBackground = 0x6496;
constexpr unsigned kYellow = 0xFFE0;

// Colour of pixel (x, y) of a glyph, stored high byte first.
unsigned pixel(int code, int x, int y) {
    const int p = 320 * (code - kFirst) + 2 * (y * kWidth + x);
    return 256u * static_cast<unsigned char>(font[p]) + static_cast<unsigned char>(font[p + 1]);
}

int count_in_glyph(int code, unsigned colour) {
    int n = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (pixel(code, x, y) == colour) ++n;
    return n;
}

TEST(SaluteFont, TableHoldsNinetySixGlyphsOfTenBySixteen) {
    EXPECT_EQ(sizeof font, 30720u);
    EXPECT_EQ(sizeof font, static_cast<std::size_t>((kLast - kFirst + 1) * kWidth * kHeight * 2));
}

TEST(SaluteFont, SpaceIsOneColourAndThatIsTheBackground) {
    EXPECT_EQ(count_in_glyph(' ', kBackground), kWidth * kHeight);
}

TEST(SaluteFont, BackgroundIsAboutHalfAndYellowLeadsTheRest) {
    std::map<unsigned, int> counts;
    for (int code = kFirst; code <= kLast; ++code)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) ++counts[pixel(code, x, y)];
    const double total = (kLast - kFirst + 1) * kWidth * kHeight;
    const double background = counts[kBackground] / total;
    EXPECT_GT(background, 0.35);
    EXPECT_LT(background, 0.65);

    counts.erase(kBackground);
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    ASSERT_NE(most, counts.end());
    EXPECT_EQ(most->first, kYellow);
}

TEST(SaluteFont, EveryVisibleCharacterHasYellowStrokes) {
    for (int code = 33; code <= 126; ++code)
        EXPECT_GT(count_in_glyph(code, kYellow), 0) << "code " << code;
}

// A solid yellow pixel never meets the blue directly: an edge shade lies
// between them, also across the cell border where the stroke reaches it.
TEST(SaluteFont, StrokesAreEdgedBeforeTheBackground) {
    for (int code = 33; code <= kLast; ++code)
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                if (pixel(code, x, y) != kYellow) continue;
                const std::array<std::array<int, 2>, 4> next{{{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}}};
                for (const auto& [nx, ny] : next) {
                    if (nx < 0 || nx >= kWidth || ny < 0 || ny >= kHeight) continue;
                    EXPECT_NE(pixel(code, nx, ny), kBackground)
                        << "code " << code << " yellow (" << x << ", " << y << ") touches the background";
                }
            }
}

TEST(SaluteFont, DelHasASymbolOfItsOwn) {
    EXPECT_LT(count_in_glyph(127, kBackground), kWidth * kHeight);
    EXPECT_GT(count_in_glyph(127, kYellow), 0);
    for (int code = kFirst; code < kLast; ++code) {
        bool same = true;
        for (int y = 0; y < kHeight && same; ++y)
            for (int x = 0; x < kWidth && same; ++x) same = pixel(code, x, y) == pixel(kLast, x, y);
        EXPECT_FALSE(same) << "DEL repeats code " << code;
    }
}

}  // namespace
