// Which instruction made a faulting data access. Inside a memory callback
// Unicorn gives the PC of the translated block's start, while the other
// registers are as the faulting instruction found them; so the instruction
// is found by decoding forward from the block's start (see the .cpp).
#pragma once

#include <cstdint>

#include "cpu.h"
#include "guest_memory.h"

namespace boardsim {

// `r` as the CPU holds them inside the callback, pc the block's start.
std::uint32_t faulting_access(const Registers& r, std::uint32_t address, bool write, GuestMemory& memory);

}  // namespace boardsim
