// Guest stores that go straight into host memory land exactly where the
// library's own path puts them, and they are really taken on this build.
// (That code rewritten where they go still runs as rewritten is checked by
// the hostile images window_code and mmu_remap.)
#include <gtest/gtest.h>

#include <algorithm>

#include "memory_map.h"
#include "tests/harness.h"
#include "tests/linked_image.h"

namespace {

using boardsim::LCD_BASE;
using boardsim::RAM_BASE;

// tests/images/stores: stores of every width, aligned and not, past the
// image, into the frame buffer, into the image itself (at in_image) and
// onto the stack; then Reset.
boardsim::ProgramImage stores()
{
    return harness::load_program("stores");
}

struct Memory {
    std::vector<std::uint8_t> ram, lcd;
    std::uint64_t fast;
};

Memory run_stores(bool fast)
{
    auto run = harness::prepare(stores());
    run->machine->set_fast_stores(fast);
    run->result = run->machine->run();
    EXPECT_EQ(run->result.outcome, boardsim::Outcome::Reset) << run->result.message;
    auto ram = run->board->memory.ram();
    auto lcd = run->board->memory.lcd();
    return {{ram.begin(), ram.end()}, {lcd.begin(), lcd.end()}, run->machine->fast_stores_taken()};
}

TEST(FastStores, AreAvailableAndLandWhereThePlainPathPutsThem)
{
    {
        auto run = harness::prepare(stores());
        ASSERT_FALSE(run->machine->fast_stores_unavailable()) << *run->machine->fast_stores_unavailable();
    }
    const Memory fast = run_stores(true), plain = run_stores(false);
    EXPECT_EQ(plain.fast, 0u);
    // The ten aligned ones past the image, in the frame buffer and on the
    // stack, and the unaligned word as the four byte stores that the
    // library makes of it; the store into the image goes the library's way.
    EXPECT_EQ(fast.fast, 14u);
    EXPECT_TRUE(fast.ram == plain.ram);
    EXPECT_TRUE(fast.lcd == plain.lcd);

    // And they are where a program expects them.
    auto word = [](const std::vector<std::uint8_t>& m, std::size_t at) {
        return std::uint32_t(m[at]) | std::uint32_t(m[at + 1]) << 8 | std::uint32_t(m[at + 2]) << 16 |
               std::uint32_t(m[at + 3]) << 24;
    };
    EXPECT_EQ(word(fast.ram, 0x100000), 0x11223344u);
    EXPECT_EQ(word(fast.ram, 0x100004), 0x33440000u);  // strh at 6
    EXPECT_EQ(word(fast.ram, 0x100008), 0x00004400u);  // strb at 9
    EXPECT_EQ(word(fast.ram, 0x100020), 0x20100000u);
    EXPECT_EQ(word(fast.ram, 0x100028), 0x11223344u);
    EXPECT_EQ(word(fast.lcd, 100), 0x11223344u);
    EXPECT_EQ(word(fast.lcd, 200), 0x33440000u);
    EXPECT_EQ(word(fast.lcd, 300), 0x00004400u);
    EXPECT_EQ(word(fast.ram, harness::LinkedImage("stores").address("in_image") - RAM_BASE), 0x11223344u);
    EXPECT_EQ(word(fast.ram, boardsim::STACK_TOP - RAM_BASE - 4), 0x11223344u);
}

}  // namespace
