/*
 * Coprocessor access: CP15's ID register reads, cache clean and invalidate
 * are accepted; a coprocessor the core does not have is an undefined
 * instruction.
 */
#include "../hostile.h"

    main
    mrc     p15, 0, r0, c0, c0, 0   /* main ID */
    mov     r0, #0
    mcr     p15, 0, r0, c7, c7, 0   /* invalidate both caches */
    mcr     p15, 0, r0, c7, c10, 4  /* drain the write buffer */
    call    SERVICE_7
    mrc     p7, 0, r0, c0, c0, 0    /* no coprocessor 7 */
    call    RESET
    .ltorg
