/*
 * A jump into the resident system's page, past its two return points: the
 * CPU runs the page's empty words to its end and then fetches from nowhere.
 */
#include "../hostile.h"

    main
    call    SERVICE_7
    ldr     r0, =RESIDENT_BASE + 0x204
    bx      r0
    .ltorg
