// scroller on the simulated board: the exact sequence of calls, and the
// argument registers as the stubs hand them over.
#include <gtest/gtest.h>

#include "tests/harness.h"

using harness::Call;

TEST(Scroller, MakesExactly126PassesThenWaitsAndResets)
{
    auto run = harness::run_image("scroller", 60'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    const auto& calls = run->calls();
    ASSERT_EQ(calls.size(), 126u * 3 + 2);
    for (int pass = 0; pass < 126; ++pass) {
        const int x = 134 - pass;
        const Call& hello = calls[std::size_t(3 * pass)];
        const Call& ok = calls[std::size_t(3 * pass + 1)];
        const Call& wait = calls[std::size_t(3 * pass + 2)];
        ASSERT_EQ(hello.name, "Print_String") << "pass " << pass;
        EXPECT_EQ(hello.args, (std::vector<std::uint32_t>{std::uint32_t(x), 150, hello.args[2]}));
        EXPECT_EQ(hello.text, "Hello, World!");
        ASSERT_EQ(ok.name, "Print_String");
        EXPECT_EQ(ok.args, (std::vector<std::uint32_t>{std::uint32_t(x), 170, ok.args[2]}));
        EXPECT_EQ(ok.text, "All Ok!");
        ASSERT_EQ(wait.name, "Delay");
        EXPECT_EQ(wait.args, std::vector<std::uint32_t>{20});
    }
    EXPECT_EQ(calls[378].name, "Delay");
    EXPECT_EQ(calls[378].args, std::vector<std::uint32_t>{3000});
    EXPECT_EQ(calls[379].name, "Reset");
    EXPECT_TRUE(calls[379].args.empty());
}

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
