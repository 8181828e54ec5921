/* An instruction that ARMv4T does not define. */
#include "../hostile.h"

    main
    call    SERVICE_7
    .word   0xE7F000F0
    call    RESET
    .ltorg
