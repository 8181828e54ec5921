/*
 * 256 short waits, each a return from the CPU emulation and a fresh start,
 * then a loop without calls.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    mov     r9, #256
loop:
    mov     lr, #1
    svc     #12                     /* Delay_Short 1 us */
    subs    r9, r9, #1
    bne     loop
    b       .
