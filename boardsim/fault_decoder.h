// What memory an instruction accesses, and which instruction made a
// faulting data access. Inside a memory callback
// Unicorn gives the PC of the translated block's start, while the other
// registers are as the faulting instruction found them; so the instruction
// is found by decoding forward from the block's start (see the .cpp).
#pragma once

#include <cstdint>
#include <optional>

#include "cpu.h"
#include "guest_memory.h"

namespace boardsim {

// The bytes [first, last] that an ARM instruction at `pc` reads or writes
// with the registers `r`: a load or store (single, halfword, signed,
// multiple, swap) whose condition holds.
struct Access {
    std::uint32_t first, last;
    bool load, store;
};
std::optional<Access> access_of(std::uint32_t insn, std::uint32_t pc, const Registers& r);

// `r` as the CPU holds them inside the callback, pc the block's start.
std::uint32_t faulting_access(const Registers& r, std::uint32_t address, bool write, GuestMemory& memory);

}  // namespace boardsim
