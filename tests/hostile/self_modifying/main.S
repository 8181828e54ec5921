/*
 * Code loaded by File_Read over code that has run: `greet` prints "old
 * code", then the file NEWCODE_BIN (new_code.S, built beside the image into
 * the folder self_modifying_files) is read over it, and the second call of
 * `greet` must print what the new code prints.
 */
#include "../hostile.h"

    main
    bl      greet
    call    FILE_OPEN, name
    call    FILE_READ, greet, 64
    bl      greet
    call    RESET
name:
    .asciz  "NEWCODE_BIN"
    .balign 4
    .ltorg

    /* Its text lies beyond what the new code covers, so old code run
     * again would print it again. */
greet:
    push    {lr}
    adr     lr, text
    svc     #TERM_PRINT_STRING
    pop     {pc}
    .space  64
text:
    .asciz  "old code\n"
