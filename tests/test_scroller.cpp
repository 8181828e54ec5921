// scroller on the simulated board: the argument registers as the stubs hand
// them over, and where the text ends. Its passes, screens and call counts
// are golden runs (tests/golden/scroller).
#include <gtest/gtest.h>

#include "tests/harness.h"

using harness::Call;

TEST(Scroller, ArgumentRegistersMirrorR0ToR3AtEveryCall)
{
    auto run = harness::run_image("scroller", 60'000'000);
    for (const Call& c : run->calls())
        for (std::size_t i = 0; i < c.args.size(); ++i)
            EXPECT_EQ(c.args[i], c.r0_r3[i]) << c.name << " seq " << c.seq << " argument " << i;
}

TEST(Scroller, TextSlidesLeftAndTheLastPassStartsAtColumnNine)
{
    auto run = harness::run_image("scroller", 60'000'000);
    const auto& lcd = run->board->lcd;
    // The default font is 8 x 8, white on black: the last "H" starts at x = 9
    // and nothing of the text reaches column 8 or the columns the text left.
    auto column_has_ink = [&](int x, int top, int bottom) {
        for (int y = top; y <= bottom; ++y)
            if (lcd.pixel(x, y) != 0)
                return true;
        return false;
    };
    EXPECT_TRUE(column_has_ink(9, 143, 150));
    EXPECT_FALSE(column_has_ink(8, 143, 150));
    EXPECT_FALSE(column_has_ink(8, 163, 170));
    EXPECT_FALSE(column_has_ink(9 + 13 * 8, 143, 150));
}
