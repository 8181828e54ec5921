/* The longest wait there is, then Reset: the cap on virtual time ends it. */
#include "../hostile.h"

    main
    call    DELAY, 0xFFFFFFFF
    call    RESET
    .ltorg
