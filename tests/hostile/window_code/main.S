/*
 * Code written into RAM past the image, where the program's stores go
 * straight to memory, then run; then rewritten there and run again, which
 * must run the new code each time:
 *   - `first` copied there by word stores, and called;
 *   - `second` copied over it byte by byte, and called;
 *   - NEWCODE_BIN read over it by File_Read, and called;
 *   - `first` copied over that again, and called.
 * Each piece prints what it is, from code of its own: run again, the code
 * of the piece before would print from the wrong place. The program's
 * stack lies past the image too.
 */
#include "../hostile.h"

#define PLACE (RAM_BASE + 0x100000)

    main
    push    {r4-r11, lr}
    ldr     r7, =PLACE
    adr     r0, first
    bl      copy_words
    bl      run_it
    adr     r0, second
    bl      copy_bytes
    bl      run_it
    call    FILE_OPEN, name
    call    FILE_READ, PLACE, 64
    bl      run_it
    adr     r0, first
    bl      copy_words
    bl      run_it
    call    RESET

    /* 16 words from r0 to r7. */
copy_words:
    mov     r1, #0
1:  ldr     r2, [r0, r1]
    str     r2, [r7, r1]
    add     r1, r1, #4
    cmp     r1, #64
    bne     1b
    mov     pc, lr

    /* 64 bytes from r0 to r7. */
copy_bytes:
    mov     r1, #0
1:  ldrb    r2, [r0, r1]
    strb    r2, [r7, r1]
    add     r1, r1, #1
    cmp     r1, #64
    bne     1b
    mov     pc, lr

run_it:
    push    {lr}
    mov     lr, pc
    mov     pc, r7
    pop     {pc}

name:
    .asciz  "NEWCODE_BIN"
    .balign 4
    .ltorg

    /* The pieces: position-independent, 64 bytes each. */
    .balign 4
first:
    mov     r8, lr
    adr     lr, 1f
    svc     #TERM_PRINT_STRING
    mov     pc, r8
1:  .asciz  "first copy\n"
    .balign 64, 0
second:
    mov     r8, lr
    mov     r0, r0                  /* so that its code differs from first's */
    adr     lr, 1f
    svc     #TERM_PRINT_STRING
    mov     pc, r8
1:  .asciz  "second copy\n"
    .balign 64, 0
