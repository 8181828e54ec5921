/*
 * Play_Sound of the whole RAM, 64 MiB, again and again: each call costs
 * what is heard, not the clip's length.
 */
#include "../hostile.h"

    main
loop:
    call    PLAY_SOUND, RAM_BASE, RAM_END - RAM_BASE
    b       loop
    .ltorg
