/*
 * Test image: fontbox's Print_8x16 on its fast path (cells wholly on the
 * screen) and on its clipped path (cells that reach past an edge), the
 * same 13 characters each time, opaque, for a profile to compare the two:
 * once on the screen, then cut by the left, right, top and bottom edges.
 * A text's y is the bottom row of its cells, the first cell's left column
 * x + 1.
 */
#include "app_runtime.h"

extern "C" {
extern int fg_color, bg_color;
void Print_8x16(int x, int y, const char *text);
}

extern "C" void Main(void)
{
    fg_color = Yellow;
    bg_color = Black;
    Print_8x16(62, 90, "Hello, World!");    /* on the screen */
    Print_8x16(-53, 120, "Hello, World!");  /* half past the left edge */
    Print_8x16(426, 150, "Hello, World!");  /* half past the right edge */
    Print_8x16(62, 7, "Hello, World!");     /* half past the top */
    Print_8x16(62, 279, "Hello, World!");   /* half past the bottom */
    Reset();
}
