/*
 * Interrupts nested without end: the handler ends its own interrupt at the
 * controller, clears the CPU's I bit and calls a service while its key's
 * input is still pending, so each call takes the interrupt again inside
 * the handler. It keeps nothing on its stack, so the stack never runs out:
 * the board's limit on nesting ends the run.
 */
#include "../hostile.h"

    main
    key_interrupt isr
loop:
    call    DELAY, 10
    b       loop

isr:
    ldr     r0, =VIC0ADDRESS
    str     r0, [r0]              /* end of interrupt; the input stays pending */
    msr     cpsr_c, #0x12         /* IRQ mode, I bit clear */
    call    SERVICE_7
    ldr     lr, =0xFFFF0200       /* never reached */
    bx      lr
    .ltorg
