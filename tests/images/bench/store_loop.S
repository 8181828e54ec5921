/*
 * A pass with one store to the stack at `body`, `count` passes, then Reset.
 * The benchmark sets `count`, and may put a no-op at `body` to time the
 * pass without the store.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, body, done, count
Main:
    ldr     r9, count
body:
    str     r0, [sp, #-4]
    subs    r9, r9, #1
    bne     body
done:
    svc     #5                      /* Reset */
count:
    .word   0
