/*
 * fontbox: text drawn straight into the LCD frame buffer from two
 * monochrome fonts, 8 x 8 and 8 x 16, without the resident text service:
 * a banner, a greeting in three colour pairs, two formatted numbers on
 * boxes and a label per font; then a wait and a restart.
 *
 * A text's y is the bottom row of its cells and the first cell's left
 * column is x + 1. Set glyph bits are drawn in fg_color, clear ones in
 * bg_color, and a bg_color of TRANSPARENT leaves them as they are.
 */
#include <stdarg.h>
#include <stdio.h>

#include "app_runtime.h"

#define FRAME_BUFFER  ((volatile U16 *)0x3F600000)
#define SCREEN_WIDTH  480
#define SCREEN_HEIGHT 272

extern "C" {

extern unsigned char font8x8[2048];
extern unsigned char font8x16[4096];

int fg_color = White;
int bg_color = 10;
int z;

void Print_8x8(int x, int y, const char *text);
void Print_8x16(int x, int y, const char *text);
void Printf_8x16(int x, int y, const char *format, ...);

}

/*
 * One 8-wide cell that lies wholly on the screen: eight stores a row, the
 * colours and the background test taken out of the loop.
 */
static inline __attribute__((always_inline)) void Draw_Cell(volatile U16 *p, const unsigned char *glyph,
                                                            int height, U16 fg, U16 bg, bool opaque)
{
    if (opaque) {
        for (int j = 0; j < height; j++, p += SCREEN_WIDTH) {
            unsigned bits = glyph[j];
#pragma GCC unroll 8
            for (int k = 0; k < 8; k++)
                p[k] = (bits & (0x80u >> k)) ? fg : bg;
        }
    } else {
        for (int j = 0; j < height; j++, p += SCREEN_WIDTH) {
            unsigned bits = glyph[j];
#pragma GCC unroll 8
            for (int k = 0; k < 8; k++)
                if (bits & (0x80u >> k))
                    p[k] = fg;
        }
    }
}

/*
 * A cell that reaches past a screen edge: only its pixels on the screen
 * are stored, so no text can write outside the frame buffer or wrap round
 * into the next row.
 */
static void Draw_Clipped_Cell(int left, int top, const unsigned char *glyph, int height, U16 fg, U16 bg,
                              bool opaque)
{
    for (int j = 0; j < height; j++) {
        int row = top + j;
        if (row < 0 || row >= SCREEN_HEIGHT)
            continue;
        unsigned bits = glyph[j];
        for (int k = 0; k < 8; k++) {
            int column = left + k;
            if (column < 0 || column >= SCREEN_WIDTH)
                continue;
            if (bits & (0x80u >> k))
                FRAME_BUFFER[SCREEN_WIDTH * row + column] = fg;
            else if (opaque)
                FRAME_BUFFER[SCREEN_WIDTH * row + column] = bg;
        }
    }
}

/*
 * Row j, column k of character n lands on (x + 8n + k + 1, y - height + 1 + j),
 * visited row by row, left to right, one character after the other.
 */
static inline __attribute__((always_inline)) void Print_Narrow(int x, int y, const char *text,
                                                               const unsigned char *font, int height)
{
    /* Tested before any sum is formed, so no coordinate can overflow. */
    if (y < 0 || x >= SCREEN_WIDTH - 1)
        return;
    int top = y - (height - 1);
    if (top >= SCREEN_HEIGHT)
        return;
    bool rows_on_screen = top >= 0 && y < SCREEN_HEIGHT;

    U16 fg = (U16)fg_color;
    U16 bg = (U16)bg_color;
    bool opaque = bg_color != TRANSPARENT;

    int left = x + 1;
    for (const unsigned char *s = (const unsigned char *)text; *s && left < SCREEN_WIDTH; s++, left += 8) {
        if (left <= -8)
            continue;
        const unsigned char *glyph = font + height * *s;
        if (rows_on_screen && left >= 0 && left <= SCREEN_WIDTH - 8)
            Draw_Cell(FRAME_BUFFER + SCREEN_WIDTH * top + left, glyph, height, fg, bg, opaque);
        else
            Draw_Clipped_Cell(left, top, glyph, height, fg, bg, opaque);
    }
}

/* The renderers are built whole (noipa): a part split off for Main would
 * leave the named functions out of the linked image. */
extern "C" __attribute__((noipa)) void Print_8x8(int x, int y, const char *text)
{
    Print_Narrow(x, y, text, font8x8, 8);
}

extern "C" __attribute__((noipa)) void Print_8x16(int x, int y, const char *text)
{
    Print_Narrow(x, y, text, font8x16, 16);
}

/* Formats with a bound, so a text longer than 255 characters is cut there
 * instead of running past the buffer. */
extern "C" void Printf_8x16(int x, int y, const char *format, ...)
{
    char buffer[FORMAT_BUFFER_SIZE];
    va_list args;

    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Print_8x16(x, y, buffer);
}

extern "C" void Main(void)
{
    Fill_Screen(10);
    /* The first two texts use the initial colours, white on the screen's own 10. */
    Print_8x16(50, 30, "USER's CUSTOM FONTS");
    Print_8x8(25, 50, "Use Typeloom or Letterkiln");

    /* The greeting in three colour pairs. */
    fg_color = Yellow;
    bg_color = Black;
    Print_8x16(62, 90, "Hello, World!");
    fg_color = White;
    Print_8x16(62, 110, "Hello, World!");
    fg_color = Yellow;
    bg_color = Red;
    Print_8x16(62, 130, "Hello, World!");

    /* Two numbers on boxes: a transparent background lets the box show
     * between the glyphs. The yellow box starts on the blue one's last row. */
    Set_Color(Blue);
    Box(62, 133, 145, 153);
    fg_color = Yellow;
    bg_color = TRANSPARENT;
    z = 123456;
    Printf_8x16(72, 150, "Z=%d", z);
    Set_Color(Yellow);
    Box(62, 153, 160, 173);
    fg_color = White;
    bg_color = TRANSPARENT;
    z = 0xCDEF12;
    Printf_8x16(72, 170, "Z=0x%x", z);

    Print_8x8(60, 200, "Font 8x8 Example");
    Print_8x16(56, 220, "Font 8x16 Example");

    Delay(5000);
    Reset();
}
