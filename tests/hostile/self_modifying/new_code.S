/* The code that self_modifying loads over its own `greet`. */
#define TERM_PRINT_STRING 636
    .syntax unified
    .arm
    push    {lr}
    adr     lr, text
    svc     #TERM_PRINT_STRING
    pop     {pc}
text:
    .asciz  "new code\n"
