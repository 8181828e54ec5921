/*
 * Hostile case: reaching host files through the file store. Opens each
 * name of the list below, reads it, and prints "NAME SIZE FIRST" (FIRST:
 * the first byte read, 0 when nothing was), then calls Reset.
 * The test puts a regular file under the first name and, under the
 * others, a symbolic link to a file outside the folder, a link to a
 * folder, a FIFO and a link to /dev/zero: every one but the first must
 * open as absent (size 0), and File_Read must then copy nothing.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    push    {r4, r5, lr}
    ldr     r4, =names
1:  ldrb    r0, [r4]
    cmp     r0, #0
    beq     2f
    mov     r0, r4
    bl      File_Open
    mov     r5, r0
    /* A read after a refused open must copy nothing into the buffer. */
    ldr     r0, =buffer
    mov     r1, #0
    strb    r1, [r0]
    mov     r1, #64
    bl      File_Read
    ldr     r0, =format
    mov     r1, r4
    mov     r2, r5
    ldr     r3, =buffer
    ldrb    r3, [r3]
    bl      Term_Printf
    add     r4, r4, #12
    b       1b
2:  bl      Reset
    pop     {r4, r5, pc}

    .data
/* Each name 11 characters and its NUL. */
names:
    .asciz  "REAL0000TXT"
    .asciz  "LINK0000TXT"
    .asciz  "FOLD0000TXT"
    .asciz  "FIFO0000TXT"
    .asciz  "ZERO0000DEV"
    .byte   0
format:
    .asciz  "%s %u %u\n"
    .bss
buffer:
    .space  64
