/*
 * Test image: Main calls a function through a routine written in assembly
 * without call frame information, and that function reads nowhere. Past
 * the routine, only the stack tells where the call came from: the routine
 * leaves a function's address and its argument on the stack above the
 * return address, words that look like code but are no return addresses.
 */
#include "app_runtime.h"

extern "C" U32 Call_Via(U32 (*function)(U32), U32 argument);

asm(R"(
    .text
    .arm
    .global Call_Via
    .type Call_Via, %function
Call_Via:
    push {r4, lr}
    sub sp, sp, #8
    str r0, [sp]
    str r1, [sp, #4]
    mov r2, r0
    mov r0, r1
    mov lr, pc
    bx r2
    add sp, sp, #8
    pop {r4, lr}
    bx lr
    .size Call_Via, . - Call_Via
)");

static U32 __attribute__((noinline)) Read_Nowhere(U32 offset)
{
    return *reinterpret_cast<volatile U32 *>(0x10000000 + offset);  /* the fault */
}

extern "C" void Main(void)
{
    Put_Pixel(0, 0, White);
    Put_Pixel(1, 0, Call_Via(&Read_Nowhere, 12));  /* the call */
    Reset();
}
