/*
 * With the MMU on, a store to a virtual address in RAM lands where the
 * translation table says, not at the same physical address. The table maps
 * every 1 MiB section of RAM to itself except 0x20200000, which it maps to
 * 0x20300000; a word stored at 0x20200010 with the MMU on must be found at
 * 0x20300010 once it is off again, and 0x20200010 must still hold zero.
 */
#include "../hostile.h"

#define TABLE (RAM_BASE + 0x100000)   /* 16 KiB aligned, past the image */
#define SECTION 0xC12                 /* AP 3, bit 4, a section */
#define MARK 0x5EC7105A

    main
    ldr     r0, =TABLE
    /* RAM's 64 sections, to themselves. */
    mov     r1, #0x200
1:  mov     r2, r1, lsl #20
    orr     r2, r2, #(SECTION & 0xFF)
    orr     r2, r2, #(SECTION & 0xF00)
    str     r2, [r0, r1, lsl #2]
    add     r1, r1, #1
    cmp     r1, #0x240
    bne     1b
    /* 0x202 to 0x203. */
    ldr     r2, =(0x20300000 | SECTION)
    str     r2, [r0, #(0x202 * 4)]

    mcr     p15, 0, r0, c2, c0, 0   /* TTBR */
    mvn     r1, #0
    mcr     p15, 0, r1, c3, c0, 0   /* every domain: manager */
    mrc     p15, 0, r1, c1, c0, 0
    orr     r1, r1, #1
    mcr     p15, 0, r1, c1, c0, 0   /* MMU on */
    ldr     r3, =0x20200010
    ldr     r2, =MARK
    str     r2, [r3]
    bic     r1, r1, #1
    mcr     p15, 0, r1, c1, c0, 0   /* MMU off */

    ldr     r4, =0x20300010
    ldr     r4, [r4]
    ldr     r5, [r3]
    adr     lr, remapped
    cmp     r4, r2
    cmpeq   r5, #0
    adrne   lr, not_remapped
    svc     #TERM_PRINT_STRING
    call    RESET

remapped:
    .asciz  "remapped\n"
not_remapped:
    .asciz  "not remapped\n"
    .balign 4
    .ltorg
