/* A store into the resident system's page, which is read-only. */
#include "../hostile.h"

    main
    call    SERVICE_7
    ldr     r0, =RESIDENT_BASE + 0x200
    str     r0, [r0]
    call    RESET
    .ltorg
