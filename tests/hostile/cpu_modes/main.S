/*
 * A service called from every mode of the CPU, User last (it cannot leave
 * User mode again), with IRQs and FIQs masked and not: services answer in
 * any mode, and the program ends with Reset from User mode.
 */
#include "../hostile.h"

    main
    msr     cpsr_c, #0xD1         /* FIQ */
    call    SERVICE_7
    msr     cpsr_c, #0x12         /* IRQ */
    call    SERVICE_7
    msr     cpsr_c, #0x13         /* Supervisor */
    call    SERVICE_7
    msr     cpsr_c, #0x97         /* Abort */
    call    SERVICE_7
    msr     cpsr_c, #0x1B         /* Undefined */
    call    SERVICE_7
    msr     cpsr_c, #0x1F         /* System */
    call    SERVICE_7
    msr     cpsr_c, #0x10         /* User */
    call    SERVICE_7
    msr     cpsr_c, #0x1F         /* ignored in User mode */
    call    RESET
    .ltorg
