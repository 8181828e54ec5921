#include "fault_decoder.h"

#include <bit>

namespace boardsim {

namespace {

constexpr std::uint32_t CPSR_T = 1u << 5;

bool condition_holds(std::uint32_t cond, std::uint32_t cpsr)
{
    const bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (cond) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xA: return n == v;
    case 0xB: return n != v;
    case 0xC: return !z && n == v;
    case 0xD: return z || n != v;
    default: return true;
    }
}

std::uint32_t shifted(std::uint32_t value, std::uint32_t type, std::uint32_t amount, bool carry)
{
    switch (type) {
    case 0: return amount ? value << amount : value;
    case 1: return amount ? value >> amount : 0;
    case 2: return amount ? std::uint32_t(std::int32_t(value) >> amount) : (value >> 31 ? ~0u : 0);
    default: return amount ? (value >> amount | value << (32 - amount)) : (std::uint32_t(carry) << 31 | value >> 1);
    }
}

}  // namespace

std::optional<Access> access_of(std::uint32_t insn, std::uint32_t pc, const Registers& r)
{
    const std::uint32_t cpsr = r[16];
    if ((insn >> 28) == 0xF || !condition_holds(insn >> 28, cpsr))
        return std::nullopt;
    auto value = [&](std::uint32_t reg) { return reg == 15 ? pc + 8 : r[reg]; };
    const std::uint32_t rn = insn >> 16 & 0xF;
    const bool load = insn >> 20 & 1;
    const bool pre = insn >> 24 & 1, up = insn >> 23 & 1;
    if ((insn & 0x0FB00FF0) == 0x01000090) {  // SWP, SWPB: reads and writes
        const std::uint32_t at = value(rn);
        return Access{at, at + ((insn >> 22 & 1) ? 0u : 3u), true, true};
    }
    if ((insn & 0x0C000000) == 0x04000000) {  // LDR, STR, LDRB, STRB
        std::uint32_t offset = insn & 0xFFF;
        if (insn >> 25 & 1) {
            if (insn >> 4 & 1)
                return std::nullopt;  // register-shifted register: not a transfer
            offset = shifted(value(insn & 0xF), insn >> 5 & 3, insn >> 7 & 0x1F, cpsr >> 29 & 1);
        }
        const std::uint32_t base = value(rn);
        const std::uint32_t first = pre ? (up ? base + offset : base - offset) : base;
        return Access{first, first + ((insn >> 22 & 1) ? 0u : 3u), load, !load};
    }
    if ((insn & 0x0E000090) == 0x00000090 && (insn & 0x60) != 0) {  // halfword and signed
        const std::uint32_t offset = (insn >> 22 & 1) ? ((insn >> 4 & 0xF0) | (insn & 0xF)) : value(insn & 0xF);
        const std::uint32_t base = value(rn);
        const std::uint32_t first = pre ? (up ? base + offset : base - offset) : base;
        return Access{first, first + 1, load, !load};
    }
    if ((insn & 0x0E000000) == 0x08000000) {  // LDM, STM
        const std::uint32_t count = std::uint32_t(std::popcount(insn & 0xFFFF));
        if (count == 0)
            return std::nullopt;
        const std::uint32_t base = value(rn);
        const std::uint32_t first = up ? base + (pre ? 4 : 0) : base - 4 * count + (pre ? 0 : 4);
        return Access{first, first + 4 * count - 1, load, !load};
    }
    return std::nullopt;
}

// Inside a memory callback the CPU's PC is still that of the translation
// block's start, while the other registers are as the faulting instruction
// found them. So the instruction is found by decoding forward from the
// block's start: the first executed load or store (single, halfword, signed,
// multiple, swap) of that direction whose address, computed from the
// registers now, covers the faulting address. An earlier access that has
// since changed its base register could match first; then, and when nothing
// matches, the block's start is given.
std::uint32_t faulting_access(const Registers& r, std::uint32_t address, bool write, GuestMemory& memory)
{
    const std::uint32_t start = r[15];
    if (r[16] & CPSR_T)
        return start;
    constexpr int MAX_BLOCK = 512;  // the longest translation block, in instructions
    for (int i = 0; i < MAX_BLOCK; ++i) {
        const std::uint32_t pc = start + 4 * std::uint32_t(i);
        const auto word = memory.word(pc);
        if (!word)
            break;
        const auto access = access_of(*word, pc, r);
        if (access && (write ? access->store : access->load) && address - access->first <= access->last - access->first)
            return pc;
    }
    return start;
}

}  // namespace boardsim
