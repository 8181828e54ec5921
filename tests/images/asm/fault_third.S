/*
 * One instruction run third in its block, after a good read, so that a
 * fault it raises is placed within the block and not at its start; r1 holds
 * the address at `address`. The test writes the instruction at `fault` and
 * the address before it runs the image.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, fault, address
Main:
    ldr     r1, address
    ldr     r2, Main
fault:
    .word   0                       /* replaced */
    svc     #5                      /* Reset */
address:
    .word   0                       /* replaced */
