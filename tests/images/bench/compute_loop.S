/* Four instructions a pass, `count` passes, then Reset. */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, done, count
Main:
    ldr     r9, count
loop:
    add     r0, r0, r9
    eor     r1, r1, r0, lsl #3
    subs    r9, r9, #1
    bne     loop
done:
    svc     #5                      /* Reset */
    b       .
count:
    .word   0
