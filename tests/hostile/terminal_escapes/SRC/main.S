/*
 * Hostile case: a program that writes terminal control sequences to the
 * terminal channel: retitling the window, clearing the screen, moving the
 * cursor home, a carriage return and a bell, between plain text, a tab
 * and newlines. Then it calls Reset. On a host terminal the controls are
 * shown escaped; a pipe, terminal.txt and the trace get the exact bytes.
 */
    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main
Main:
    push    {r4, lr}
    ldr     r0, =text
    bl      Term_Print_String
    bl      Reset
    pop     {r4, pc}

    .data
text:
    .ascii  "before\t"
    .ascii  "\033]0;owned\007"
    .ascii  "\033[2J\033[H"
    .ascii  "after\r\n"
    .asciz  "end\n"
