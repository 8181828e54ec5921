/*
 * Services handed pointers into nowhere, past the ends of RAM and the
 * frame buffer, into the resident page and the device registers, with
 * lengths near 4 GiB. Each call does what lies in memory, or nothing, and
 * the program goes on to Reset.
 */
#include "../hostile.h"

    main
    call    PRINT_STRING, 10, 10, 0
    call    PRINT_STRING, 10, 10, RAM_END - 1
    call    PRINT_STRING, 10, 10, 0xFFFFFFFF
    call    PUT_IMAGE, 0, 0, RAM_END - 4
    call    PUT_IMAGE, 0, 0, LCD_BASE + 0x3FFFC
    call    PUT_IMAGE, 0, 0, 0xE0200000
    call    FILE_OPEN, 0xFFFF0000
    call    FILE_READ, 0x10, 0xFFFFFFFF
    call    FILE_READ, RAM_END - 2, 0xFFFFFFFF
    call    PLAY_SOUND, 0xFFFF0000, 1000
    call    PLAY_SOUND, RAM_END - 10, 0xFFFFFFFF
    call    PLAY_SOUND, LCD_BASE, 0xFFFFFFFF
    call    TERM_PRINT_STRING, RAM_END - 1
    call    TERM_PRINT_STRING, 0xF2000000
    call    RESET
    .ltorg
