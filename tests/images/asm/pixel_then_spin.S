/*
 * One service call (Put_Pixel at the origin), then a loop without any:
 * what the watchdog is for.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, spin
Main:
    mov     lr, #0
    mov     r4, #0
    mov     r5, #0
    svc     #0x90                   /* Put_Pixel */
spin:
    b       .
