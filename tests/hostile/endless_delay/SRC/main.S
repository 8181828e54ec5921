/*
 * Hostile case: the longest wait there is. Draws one white pixel (so a
 * screenshot shows the program ran), buzzes for 10 ms, waits
 * Delay(0xFFFFFFFF) (about 49.7 days of virtual time), then calls Reset.
 * With --audio the whole wait is silence in the WAV: it must be written
 * a stretch at a time (or cut at the output's limit), never held in
 * memory, and the screenshot must still be written.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    push    {r4, lr}
    mov     r0, #0
    mov     r1, #0
    mvn     r2, #0
    bl      Put_Pixel
    mov     r0, #440
    mov     r1, #1
    bl      Buzz
    mvn     r0, #0
    bl      Delay
    bl      Reset
    pop     {r4, pc}
