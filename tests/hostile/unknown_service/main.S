/* A software interrupt with a number the board has no service for. */
#include "../hostile.h"

    main
    call    SERVICE_7
    svc     #999
    call    RESET
    .ltorg
