/*
 * For stepping and breakpoints: a few instructions, a service call, a
 * store, then Reset.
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
    ldr     r2, =0x20100000
    str     r1, [r2]
    mov     r3, #3
    svc     #5                      /* Reset */
    b       .
    .ltorg
