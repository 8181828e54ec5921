/*
 * The MMU turned on with no translation tables (TTBR 0, nothing mapped
 * there): the next fetch cannot be translated.
 */
#include "../hostile.h"

    main
    call    SERVICE_7
    mov     r0, #0
    mcr     p15, 0, r0, c2, c0, 0   /* TTBR: address 0 */
    mvn     r0, #0
    mcr     p15, 0, r0, c3, c0, 0   /* every domain: manager */
    mrc     p15, 0, r0, c1, c0, 0
    orr     r0, r0, #1
    mcr     p15, 0, r0, c1, c0, 0   /* MMU on */
    call    RESET
    .ltorg
