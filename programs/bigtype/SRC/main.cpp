/*
 * bigtype: text drawn straight into the LCD frame buffer from a 32 x 32
 * monochrome font, without the resident text service: two words and two
 * formatted numbers in large letters; then a wait and a restart.
 *
 * A text's y is the bottom row of its cells and the first cell's left
 * column is x itself. The font is proportional in shape but every cell is
 * 32 columns wide, so narrow letters leave gaps. Set glyph bits are drawn
 * in fg_color, clear ones in bg_color, and a bg_color of TRANSPARENT leaves
 * them as they are.
 */
#include <stdarg.h>
#include <stdio.h>

#include "app_runtime.h"

#define FRAME_BUFFER  ((volatile U16 *)0x3F600000)
#define SCREEN_WIDTH  480
#define SCREEN_HEIGHT 272

extern "C" {

extern unsigned int font32x32[8192];

U16 fg_color;
short bg_color;
int z;

void Print_32x32(int x, int y, const char *text);
void Printf_32x32(int x, int y, const char *format, ...);

}

/*
 * One cell that lies wholly on the screen. The glyph is stored column by
 * column, bit 31 the top row, so row j of the cell is bit 31 - j of each of
 * its 32 words.
 */
static inline __attribute__((always_inline)) void Draw_Cell(volatile U16 *p, const unsigned int *glyph, U16 fg,
                                                            U16 bg, bool opaque)
{
    if (opaque) {
        for (unsigned mask = 0x80000000u; mask; mask >>= 1, p += SCREEN_WIDTH) {
#pragma GCC unroll 32
            for (int k = 0; k < 32; k++)
                p[k] = (glyph[k] & mask) ? fg : bg;
        }
    } else {
        for (unsigned mask = 0x80000000u; mask; mask >>= 1, p += SCREEN_WIDTH) {
#pragma GCC unroll 32
            for (int k = 0; k < 32; k++)
                if (glyph[k] & mask)
                    p[k] = fg;
        }
    }
}

/*
 * A cell that reaches past a screen edge: only its pixels on the screen
 * are stored, so no text can write outside the frame buffer or wrap round
 * into the next row.
 */
static void Draw_Clipped_Cell(int left, int top, const unsigned int *glyph, U16 fg, U16 bg, bool opaque)
{
    for (int j = 0; j < 32; j++) {
        int row = top + j;
        if (row < 0 || row >= SCREEN_HEIGHT)
            continue;
        unsigned mask = 0x80000000u >> j;
        for (int k = 0; k < 32; k++) {
            int column = left + k;
            if (column < 0 || column >= SCREEN_WIDTH)
                continue;
            if (glyph[k] & mask)
                FRAME_BUFFER[SCREEN_WIDTH * row + column] = fg;
            else if (opaque)
                FRAME_BUFFER[SCREEN_WIDTH * row + column] = bg;
        }
    }
}

/*
 * Row j, column k of character n lands on (x + 32n + k, y - 31 + j),
 * visited row by row, left to right, one character after the other. Built
 * whole (noipa): a part split off for Main would leave the named function
 * out of the linked image.
 */
extern "C" __attribute__((noipa)) void Print_32x32(int x, int y, const char *text)
{
    /* Tested before any sum is formed, so no coordinate can overflow. */
    if (y < 0 || x >= SCREEN_WIDTH)
        return;
    int top = y - 31;
    if (top >= SCREEN_HEIGHT)
        return;
    bool rows_on_screen = top >= 0 && y < SCREEN_HEIGHT;

    U16 fg = fg_color;
    U16 bg = (U16)bg_color;
    bool opaque = bg_color != TRANSPARENT;

    int left = x;
    for (const unsigned char *s = (const unsigned char *)text; *s && left < SCREEN_WIDTH; s++, left += 32) {
        if (left <= -32)
            continue;
        const unsigned int *glyph = font32x32 + 32 * *s;
        if (rows_on_screen && left >= 0 && left <= SCREEN_WIDTH - 32)
            Draw_Cell(FRAME_BUFFER + SCREEN_WIDTH * top + left, glyph, fg, bg, opaque);
        else
            Draw_Clipped_Cell(left, top, glyph, fg, bg, opaque);
    }
}

/* Formats with a bound, so a text longer than 255 characters is cut there
 * instead of running past the buffer. */
extern "C" void Printf_32x32(int x, int y, const char *format, ...)
{
    char buffer[FORMAT_BUFFER_SIZE];
    va_list args;

    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Print_32x32(x, y, buffer);
}

extern "C" void Main(void)
{
    Fill_Screen(10);
    fg_color = White;
    bg_color = 10;
    Print_32x32(0, 40, "Hello");
    fg_color = Yellow;
    bg_color = Blue;
    Print_32x32(0, 80, "WORLD!");
    fg_color = Red;
    bg_color = Black;
    z = 123;
    Printf_32x32(0, 120, "Z=%d", z);
    z = 0xABC;
    Printf_32x32(0, 160, "Z=0x%x", z);

    Delay(3000);
    Reset();
}
