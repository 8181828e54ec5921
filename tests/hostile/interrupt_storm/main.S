/*
 * An interrupt storm: the handler neither clears its key's pending input
 * nor calls a service, so it is taken again as soon as it returns and no
 * service is ever called again. The watchdog ends it.
 */
#include "../hostile.h"

    main
    key_interrupt isr
loop:
    call    DELAY, 10
    b       loop

isr:
    bx      lr
    .ltorg
