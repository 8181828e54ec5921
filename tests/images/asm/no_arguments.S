/* Two services without arguments, r14 and SP kept from before and after. */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    ldr     lr, lr_value
    svc     #7                      /* Service_7 */
    mov     r7, lr
    mov     r8, sp
    svc     #5                      /* Reset */
lr_value:
    .word   0x20001234
