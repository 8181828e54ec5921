/* The CPU's mode bits set to a value that names no mode. */
#include "../hostile.h"

    main
    msr     cpsr_c, #0x15
    call    SERVICE_7
    call    RESET
    .ltorg
