/* The registers at the first instruction of Main, kept in r7-r9. */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    mrs     r7, cpsr
    mov     r8, sp
    mov     r9, lr
    svc     #5                      /* Reset */
