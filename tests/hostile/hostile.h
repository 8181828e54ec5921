/*
 * Shared by the hostile test programs: the board's addresses and a service
 * call as the runtime's stubs make it (arguments in r14, r4, r5, r6, the
 * service number in the SWI, the answer in r0).
 */
#define RAM_BASE 0x20000000
#define RAM_END 0x24000000
#define LCD_BASE 0x3F600000
#define RESIDENT_BASE 0xFFFF0000
#define GPH2CON 0xE0200C40
#define EXT_INT_2_CON 0xE0200E08
#define EXT_INT_2_MASK 0xE0200F08
#define EXT_INT_2_PEND 0xE0200F48
#define VIC0INTENABLE 0xF2000010
#define VIC0VECTADDR16 0xF2000140
#define VIC0ADDRESS 0xF2000F00

#define RESET 5
#define SERVICE_7 7
#define DELAY 10
#define DELAY_SHORT 12
#define PRINT_STRING 122
#define PUT_IMAGE 142
#define FILE_OPEN 400
#define FILE_READ 402
#define PLAY_SOUND 570
#define TERM_PRINT_STRING 636

    .syntax unified
    .arm

    .macro call number, a=0, b=0, c=0, d=0
    ldr     lr, =\a
    ldr     r4, =\b
    ldr     r5, =\c
    ldr     r6, =\d
    svc     #\number
    .endm

    /* Main first in the image, as the resident system enters it. */
    .macro main
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    .endm

    /* Key 0 through EINT16 and VIC0 to the handler `isr`, on a falling edge. */
    .macro key_interrupt isr
    ldr     r0, =VIC0VECTADDR16
    ldr     r1, =\isr
    str     r1, [r0]
    ldr     r0, =GPH2CON
    mov     r1, #0xF
    str     r1, [r0]
    ldr     r0, =EXT_INT_2_CON
    mov     r1, #2
    str     r1, [r0]
    ldr     r0, =EXT_INT_2_MASK
    mov     r1, #0xFE
    str     r1, [r0]
    ldr     r0, =VIC0INTENABLE
    mov     r1, #0x10000
    str     r1, [r0]
    .endm
