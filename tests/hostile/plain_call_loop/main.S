/* The same loop as play_sound_loop with a service that does nothing. */
#include "../hostile.h"

    main
loop:
    call    SERVICE_7, RAM_BASE, RAM_END - RAM_BASE
    b       loop
    .ltorg
