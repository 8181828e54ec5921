/*
 * Stores of every width, aligned and not, past the image, into the frame
 * buffer, into the image itself and onto the stack; then Reset.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, in_image
Main:
    ldr     r0, =0x20100000         /* past the image */
    ldr     r1, =0x3F600000         /* the frame buffer */
    ldr     r2, =0x11223344
    str     r2, [r0]
    strh    r2, [r0, #6]
    strb    r2, [r0, #9]
    str     r2, [r0, #13]
    add     r3, r0, #32
    stm     r3, {r0, r1, r2}
    str     r2, [r1, #100]
    strh    r2, [r1, #202]
    strb    r2, [r1, #301]
    str     r2, in_image
    str     r2, [sp, #-4]
    svc     #5                      /* Reset */
    .word   0
    .word   0
in_image:
    .word   0
    .word   0
    .ltorg
