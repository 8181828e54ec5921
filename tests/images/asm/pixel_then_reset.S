/* One service call (Put_Pixel at the origin), then Reset. */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    mov     lr, #0
    mov     r4, #0
    mov     r5, #0
    svc     #0x90                   /* Put_Pixel */
    svc     #5                      /* Reset */
