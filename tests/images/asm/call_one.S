/*
 * Calls one service with the loop's argument registers (r14 = 3, r4 = 4,
 * r5 = 5, r6 = 6), r0-r3 and r7-r12 holding marks, then dumps r0-r12, LR
 * and SP below the stack and ends with Reset. The test writes the service's
 * software interrupt at `call` before it runs the image.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, call
Main:
    adr     r0, regs
    ldm     r0, {r0-r12}
    ldr     lr, lr_value
call:
    svc     #0                      /* replaced */
    stmdb   sp, {r0-r12}
    str     lr, [sp, #-56]
    str     sp, [sp, #-60]
    svc     #5                      /* Reset */
lr_value:
    .word   3
regs:
    .word   0xDEADBEEF, 0xD1, 0xD2, 0xD3, 4, 5, 6
    .word   0x77777777, 0x88888888, 0x99999999, 0xAAAAAAAA, 0xBBBBBBBB, 0xCCCCCCCC
