/*
 * Test image: functions whose instruction counts are known exactly, for a
 * profile to be checked against. They are written in assembly so that the
 * compiler cannot change them:
 *   Count_Loop(n)   3n + 2 instructions
 *   Chain_Outer     4 of its own, and calls Chain_Inner
 *   Chain_Inner     4 of its own, and calls Count_Loop(7) (23)
 *   Via_Register    6 of its own, and calls Count_Loop(5) (17) through a
 *                   register, as ARMv4T does: mov lr, pc, then bx
 *   Skip_Outer      4 of its own, and calls Skip_Middle (2 of its own),
 *                   which calls Skip_Inner (2): that one goes back into
 *                   Skip_Outer straight, past Skip_Middle, as longjmp does
 *   Key_ISR         7, the handler of key 0: clears the key's pending bit
 *                   and ends the interrupt
 * Main calls Count_Loop(100) (302), Chain_Outer (31 in all), Via_Register
 * (23 in all), Skip_Outer (8 in all), then waits in Delay (a key pressed then interrupts it) and
 * resets.
 */
#include "app_runtime.h"

extern "C" {
U32 Count_Loop(U32 n);
void Chain_Outer(void);
void Via_Register(void);
void Skip_Outer(void);
void Key_ISR(void);
}

asm(R"(
    .text
    .arm
    .global Count_Loop
    .type Count_Loop, %function
Count_Loop:
    mov r1, #0
1:  add r1, r1, #1
    subs r0, r0, #1
    bne 1b
    bx lr
    .size Count_Loop, . - Count_Loop

    .global Chain_Outer
    .type Chain_Outer, %function
Chain_Outer:
    push {r4, lr}
    mov r0, #10
    bl Chain_Inner
    pop {r4, pc}
    .size Chain_Outer, . - Chain_Outer

    .global Chain_Inner
    .type Chain_Inner, %function
Chain_Inner:
    push {r4, lr}
    mov r0, #7
    bl Count_Loop
    pop {r4, pc}
    .size Chain_Inner, . - Chain_Inner

    .global Via_Register
    .type Via_Register, %function
Via_Register:
    push {r4, lr}
    mov r0, #5
    ldr r2, =Count_Loop
    mov lr, pc
    bx r2
    pop {r4, pc}
    .ltorg
    .size Via_Register, . - Via_Register

    .global Skip_Outer
    .type Skip_Outer, %function
Skip_Outer:
    push {r4, lr}
    mov r4, sp
    bl Skip_Middle
Skip_Landing:
    pop {r4, pc}
    .size Skip_Outer, . - Skip_Outer

    .type Skip_Middle, %function
Skip_Middle:
    push {r4, lr}
    bl Skip_Inner
    pop {r4, pc}
    .size Skip_Middle, . - Skip_Middle

    .type Skip_Inner, %function
Skip_Inner:
    mov sp, r4
    ldr pc, =Skip_Landing
    .ltorg
    .size Skip_Inner, . - Skip_Inner

    .global Key_ISR
    .type Key_ISR, %function
Key_ISR:
    ldr r0, =0xE0200F48
    mov r1, #1
    str r1, [r0]
    ldr r0, =0xF2000F00
    mov r1, #0
    str r1, [r0]
    bx lr
    .ltorg
    .size Key_ISR, . - Key_ISR
)");

enum : U32 {
    GPH2CON = 0xE0200C40,
    EXT_INT_2_CON = 0xE0200E08,
    EXT_INT_2_MASK = 0xE0200F08,
    VIC0INTENABLE = 0xF2000010,
    VIC0VECTADDR16 = 0xF2000140,
};

static inline volatile U32 &REG(U32 address)
{
    return *reinterpret_cast<volatile U32 *>(address);
}

extern "C" void Main(void)
{
    REG(VIC0VECTADDR16) = reinterpret_cast<U32>(&Key_ISR);
    REG(GPH2CON) = REG(GPH2CON) | 0x000F;
    REG(EXT_INT_2_CON) = (REG(EXT_INT_2_CON) & ~0xFu) | 0x2u; /* falling edge */
    REG(EXT_INT_2_MASK) = REG(EXT_INT_2_MASK) & ~0x1u;
    REG(VIC0INTENABLE) = 0x10000;
    Count_Loop(100);
    Chain_Outer();
    Via_Register();
    Skip_Outer();
    Delay(50);
    Reset();
}
