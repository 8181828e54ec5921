/*
 * Put_Pixel(10, 20, 0xFF) through a stub like the runtime's, `count` times,
 * then Reset. The benchmark sets `count` in the image.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, done, count
Main:
    ldr     r9, count
loop:
    mov     r0, #10
    mov     r1, #20
    mov     r2, #0xFF
    bl      stub
    subs    r9, r9, #1
    bne     loop
done:
    svc     #5                      /* Reset */
    b       .
stub:
    push    {r4, r5, lr}
    mov     lr, r0
    mov     r4, r1
    mov     r5, r2
    svc     #0x90                   /* Put_Pixel */
    pop     {r4, r5, pc}
count:
    .word   0
