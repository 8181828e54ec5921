/*
 * The start module: the image's first word when a program begins with it.
 * One branch, without link, so Main begins with the registers, stack and
 * return address that the resident system left.
 */
    .syntax unified
    .arm
    .section .text.start, "ax", %progbits
    .global start
start:
    b       Main
