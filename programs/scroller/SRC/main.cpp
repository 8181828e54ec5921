/*
 * scroller: slides two lines of text to the left in the resident font, one
 * pixel a step, then waits and restarts the board.
 */
#include "app_runtime.h"

/* The program's only initialised writable data. */
char ok_text[8] = "All Ok!";

extern "C" void Main(void)
{
    for (int x = 134; x > 8; x--) {
        Print_String(x, 150, "Hello, World!");
        Print_String(x, 170, ok_text);
        Delay(20);
    }
    Delay(3000);
    Reset();
}
