// Guest stores that go straight into host memory land exactly where the
// library's own path puts them, and they are really taken on this build.
// (That code rewritten where they go still runs as rewritten is checked by
// the hostile images window_code and mmu_remap.)
#include <gtest/gtest.h>

#include <algorithm>

#include "memory_map.h"
#include "tests/harness.h"

namespace {

using boardsim::LCD_BASE;
using boardsim::RAM_BASE;

// Stores of every width, aligned and not, past the image, into the frame
// buffer, into the image itself and onto the stack; then Reset.
const std::vector<std::uint32_t> STORES = {
    0xE59F0044,  // 00  ldr r0, =0x20100000
    0xE59F1044,  // 04  ldr r1, =0x3F600000
    0xE59F2044,  // 08  ldr r2, =0x11223344
    0xE5802000,  // 0c  str r2, [r0]
    0xE1C020B6,  // 10  strh r2, [r0, #6]
    0xE5C02009,  // 14  strb r2, [r0, #9]
    0xE580200D,  // 18  str r2, [r0, #13]
    0xE2803020,  // 1c  add r3, r0, #32
    0xE8830007,  // 20  stm r3, {r0, r1, r2}
    0xE5812064,  // 24  str r2, [r1, #100]
    0xE1C12CBA,  // 28  strh r2, [r1, #202]
    0xE5C1212D,  // 2c  strb r2, [r1, #301]
    0xE58F200C,  // 30  str r2, [pc, #12]: into the image, at 44
    0xE50D2004,  // 34  str r2, [sp, #-4]
    0xEF000005,  // 38  swi 5 (Reset)
    0, 0, 0, 0,  // 3c-48
    0x20100000,  // 4c
    0x3F600000,  // 50
    0x11223344,  // 54
};

struct Memory {
    std::vector<std::uint8_t> ram, lcd;
    std::uint64_t fast;
};

Memory run_stores(bool fast)
{
    auto run = harness::prepare(harness::flat_image(STORES));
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
        auto run = harness::prepare(harness::flat_image(STORES));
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
    EXPECT_EQ(word(fast.ram, 0x44), 0x11223344u);
    EXPECT_EQ(word(fast.ram, boardsim::STACK_TOP - RAM_BASE - 4), 0x11223344u);
}

}  // namespace
