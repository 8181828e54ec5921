// ARM (A32) words for the few instructions that tests build programs from
// at run time, where the program depends on the case (fuzzed inputs, a
// driver over a linked image's symbols). Fixed test programs are .S
// sources under tests/images instead, assembled by the build.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace harness::arm {

constexpr std::uint32_t BX_LR = 0xE12FFF1E;
constexpr std::uint32_t MOV_LR_PC = 0xE1A0E00F;
constexpr std::uint32_t NOP = 0xE1A00000;  // mov r0, r0

constexpr std::uint32_t swi(std::uint32_t number)
{
    return 0xEF000000 | (number & 0xFFFFFF);
}
// b to `words` instructions after the one that follows the branch's own
// (the PC reads 8 ahead): branch(0) skips one word.
constexpr std::uint32_t branch(std::int32_t words)
{
    return 0xEA000000 | (std::uint32_t(words) & 0xFFFFFF);
}
// ldr rT, [pc, #offset]
constexpr std::uint32_t ldr_pc(unsigned reg, std::uint32_t offset = 0)
{
    return 0xE59F0000 | (reg << 12) | (offset & 0xFFF);
}
// bx rM
constexpr std::uint32_t bx(unsigned reg)
{
    return 0xE12FFF10 | reg;
}
// str rT, [rN] and ldr rT, [rN]
constexpr std::uint32_t str(unsigned value_reg, unsigned base_reg)
{
    return 0xE5800000 | (base_reg << 16) | (value_reg << 12);
}
constexpr std::uint32_t ldr(unsigned value_reg, unsigned base_reg)
{
    return 0xE5900000 | (base_reg << 16) | (value_reg << 12);
}
// strh rT, [rN]
constexpr std::uint32_t strh(unsigned value_reg, unsigned base_reg)
{
    return 0xE1C000B0 | (base_reg << 16) | (value_reg << 12);
}

// rN = value, from a literal beside the load: ldr rN, [pc]; b over the
// literal; the literal.
inline void load(std::vector<std::uint32_t>& code, unsigned reg, std::uint32_t value)
{
    code.insert(code.end(), {ldr_pc(reg), branch(0), value});
}

// A service call as the runtime's stubs make it: the arguments into lr,
// r4, r5 and r6 from literals right after the loads, then the service's
// software interrupt. Ten words.
inline void service_call(std::vector<std::uint32_t>& code, std::uint32_t number, std::array<std::uint32_t, 4> args)
{
    constexpr unsigned LR = 14;
    code.insert(code.end(), {ldr_pc(LR, 12), ldr_pc(4, 12), ldr_pc(5, 12), ldr_pc(6, 12), branch(3)});
    code.insert(code.end(), args.begin(), args.end());
    code.push_back(swi(number));
}

// The words as they lie in memory, little-endian.
inline std::vector<std::uint8_t> to_bytes(std::span<const std::uint32_t> words)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(words.size() * 4);
    for (auto w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(std::uint8_t(w >> (8 * i)));
    return bytes;
}

}  // namespace harness::arm
