// Printf and Term_Printf on the board, against the host's own formatting of
// the same formats and values.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/harness.h"

namespace {

// Formats with the host's vsnprintf and copies the text up to its terminating NUL into a string,
// so the stack buffer may go out of scope. Text longer than 1023 characters would be cut here; the
// rows below stay far under that.
std::string host_format(const char* format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

TEST(FormattedOutput, PrintfFormatsAsTheHostLibraryAndCutsAt255)
{
    auto run = harness::run_image("printf_check", 1'000'000);
    ASSERT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    const auto printed = run->calls_named("Print_String");

    std::string long_text;
    for (int k = 0; k < 300; ++k)
        long_text += char('a' + k % 26);
    // Row i must match the i-th Print_String call, so this list has to keep the order in which the
    // image prints. INT_MIN is written as -2147483647 - 1 because 2147483648 does not fit an int.
    const std::vector<std::string> expected = {
        host_format("%d", 123456),
        host_format("%d", -42),
        host_format("Z=%d", 123456),
        host_format("Z=0x%x", 0xCDEF12),
        host_format("%x", 0xDEADBEEF),
        host_format("x = %4d", 5),
        host_format("y = %4d", 1023),
        host_format("x = %4d", -7),
        host_format("x = %4d", 123456),
        host_format("%03d", 63),
        host_format("%03d", 7),
        host_format("%03d", 253),
        host_format("%03d", 1234),
        host_format("Key ISR, Addr = %8x", 0x20000123),
        host_format("Key Status = %8x", 8),
        host_format(" Counter Value  = %8d", 1),
        host_format(" Counter Value  = %8d", -2147483647 - 1),
        "no conversions  here",
        "",
        host_format("%s|%c|%u|%%", "text", 'q', 4000000000u),
        long_text.substr(0, 255),
    };
    // Fatal on mismatch, since the loop indexes both lists with the same i.
    ASSERT_EQ(printed.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(printed[i].text, expected[i]) << "row " << i;
        // The image passes the row number as x, so a skipped or repeated call shows up here as
        // well as in the text.
        EXPECT_EQ(printed[i].args[0], i) << "x passed on unchanged";
        EXPECT_EQ(printed[i].args[1], 100u) << "y passed on unchanged";
    }
    // The cases the programs depend on, spelled out.
    EXPECT_EQ(printed[3].text, "Z=0xcdef12");
    // These literals do not go through host_format: %4d pads 5 with three spaces after the one in
    // the format.
    EXPECT_EQ(printed[5].text, "x =    5");
    EXPECT_EQ(printed[9].text, "063");
    EXPECT_EQ(printed[10].text, "007");
    EXPECT_EQ(printed[14].text, "Key Status =        8");
}

TEST(FormattedOutput, TermPrintfSendsOneTextToTheTerminal)
{
    auto run = harness::run_image("printf_check", 1'000'000);
    const auto sent = run->calls_named("Term_Print_String");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, "term 12 ab\n");
    // The text is checked twice, as the argument of the recorded call and as what the terminal
    // received.
    EXPECT_EQ(run->board->terminal.text(), "term 12 ab\n");
}

}  // namespace
