/* File_Read of a whole file into RAM, again and again. */
#include "../hostile.h"

    main
    call    FILE_OPEN, name
loop:
    call    FILE_READ, RAM_BASE + 0x100000, 0xFFFFFFFF
    b       loop
name:
    .asciz  "BIGFILE_BIN"
    .balign 4
    .ltorg
