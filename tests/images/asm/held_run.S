/*
 * For a run held at breakpoints and a watchpoint: a few instructions, a
 * service call, a push onto the stack, then Reset.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    mov     r0, #1
    mov     r1, #2
    mov     lr, #10
    svc     #10                     /* Delay 10 ms */
    mov     r3, #3
    str     r1, [sp, #-4]!
    svc     #5                      /* Reset */
