/*
 * Interrupts nested until the handler's stack runs out: as nested_irq, but
 * each level keeps 512 bytes on the interrupt stack, so the push that
 * overflows it meets the guard page below that stack and faults there.
 */
#include "../hostile.h"

    main
    key_interrupt isr
loop:
    call    DELAY, 10
    b       loop

isr:
    sub     sp, sp, #512
    str     r0, [sp]              /* faults once the stack has run out */
    ldr     r0, =VIC0ADDRESS
    str     r0, [r0]
    msr     cpsr_c, #0x12
    call    SERVICE_7
    b       .
    .ltorg
