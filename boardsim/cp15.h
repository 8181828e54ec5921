// The one CP15 register the board reads and writes: the control register
// (c1, c0, 0), whose bit 0 turns the MMU on.
#pragma once

#include <unicorn/unicorn.h>

namespace boardsim {

inline constexpr uc_arm_cp_reg CONTROL_REGISTER{15, 0, 0, 1, 0, 0, 0, 0};

// True also when the register cannot be read: then nothing may assume that
// guest addresses are physical ones.
inline bool mmu_on(uc_engine* uc)
{
    uc_arm_cp_reg control = CONTROL_REGISTER;
    return uc_reg_read(uc, UC_ARM_REG_CP_REG, &control) != UC_ERR_OK || (control.val & 1);
}

}  // namespace boardsim
