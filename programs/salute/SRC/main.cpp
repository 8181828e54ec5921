/*
 * salute: beeps, greets in the resident fonts and colours, shows two
 * formatted numbers in boxes, slides a greeting across and then down the
 * screen in the colour glyph font, counts from 000.0 to 100.0 in that font,
 * waits and restarts the board.
 *
 * The glyph routines draw every pixel of a 10 x 16 cell through Put_Pixel,
 * background included, so a string moves only by being drawn again. They
 * take the row before the column. Positions and offsets are U16 and wrap
 * modulo 65536; the area test is made on the full-width sums, so a cell whose
 * edge wrapped (a negative position) fails it whole instead of being clipped.
 */
#include "app_runtime.h"

extern "C" {

/* The colour glyph table of the Font module: codes 32-127, 320 bytes each. */
extern const char font[];

/* PRINT_NUM's text: five characters and a NUL. */
char txt[30];
/* Loop counter of Main's three loops. */
int i;
/* The number handed to Printf. */
int z;

}

/* The glyph drawing area: a fixed 240 x 320 window, whatever the screen. */
#define AREA_WIDTH  240
#define AREA_HEIGHT 320

/* Codes 32-127 have glyphs; anything else is drawn as 127, so the offset
 * never leaves the table. */
static inline U16 Glyph_Offset(char code)
{
    U8 n = (U8)code;

    if (n < 32 || n > 127)
        n = 127;
    U16 g = (U16)(n - 32);
    return (U16)(320 * g);
}

/* Upright text; (x0, y0) is the left end of the row under the first cell. */
extern "C" void PRINT_STRING(U16 y0, U16 x0, const char *text)
{
    U8 w = 10;
    U8 t = 16;
    U16 left = (U16)(x0 - w);
    U16 top = (U16)(y0 - t);
    U16 row, col, p, c;

    for (; *text; text++) {
        left = (U16)(left + w);
        p = Glyph_Offset(*text);
        for (row = 0; row < t; row++) {
            for (col = 0; col < w; col++) {
                c = (U16)(256 * (U8)font[p] + (U8)font[p + 1]);
                if (left + col < AREA_WIDTH && top + row < AREA_HEIGHT)
                    Put_Pixel(left + col, top + row, c);
                p = (U16)(p + 2);
            }
        }
    }
}

/* Text turned a quarter turn clockwise, reading downwards from row y0: glyph
 * row j goes to column x0 + 16 - j, glyph column k to row y0 + k. */
extern "C" void PRINT_STRINGL(U16 y0, U16 x0, const char *text)
{
    U8 w = 10;
    U8 t = 16;
    U16 top = (U16)(y0 - w);
    U16 r, k, p, c;

    for (; *text; text++) {
        top = (U16)(top + w);
        p = Glyph_Offset(*text);
        for (r = t; r >= 1; r--) {
            for (k = 0; k < w; k++) {
                c = (U16)(256 * (U8)font[p] + (U8)font[p + 1]);
                if (x0 + r < AREA_WIDTH && top + k < AREA_HEIGHT)
                    Put_Pixel(x0 + r, top + k, c);
                p = (U16)(p + 2);
            }
        }
    }
}

/* num in tenths as ddd.d: the low 16 bits, thousands digit down to units;
 * higher digits are dropped and leading zeros kept. */
extern "C" void PRINT_NUM(U16 y0, U16 x0, U32 num)
{
    U16 s = (U16)num;

    txt[5] = 0;
    txt[4] = (char)('0' + s % 10u);
    s = (U16)(s / 10u);
    txt[3] = '.';
    txt[2] = (char)('0' + s % 10u);
    s = (U16)(s / 10u);
    txt[1] = (char)('0' + s % 10u);
    s = (U16)(s / 10u);
    txt[0] = (char)('0' + s % 10u);
    PRINT_STRING(y0, x0, txt);
}

extern "C" void Main(void)
{
    /* Greeting in the resident fonts; the first with the settings at start. */
    Buzz(8000, 10);
    Fill_Screen(10);
    Print_String(62, 50, "Hello, World!");
    Set_Font(1, Green, 10);
    Print_String(62, 70, "Hello, World!");
    Set_Font(1, Yellow, Black);
    Print_String(62, 90, "Hello, World!");
    Set_Font(0, White, 10);
    Print_String(62, 110, "Hello, World!");
    Set_Font(0, Black, Yellow);
    Print_String(62, 130, "Hello, World!");
    Set_Font(0, Yellow, Black);
    Print_String(62, 190, "Hello, World!");

    /* Two numbers in boxes that touch at y = 155. */
    Set_Color(Blue);
    Box(62, 135, 145, 155);
    Set_Font(1, Yellow, TRANSPARENT);
    z = 123456;
    Printf(72, 150, "Z=%d", z);
    Set_Color(Yellow);
    Box(62, 155, 160, 175);
    Set_Font(1, White, TRANSPARENT);
    z = 0xCDEF12;
    Printf(72, 170, "Z=0x%x", z);

    /* Slide left one column a pass, then up one row a pass. Nothing is
     * erased: the trailing space's cell wipes what the text leaves. */
    for (i = 480; i > -140; i--) {
        PRINT_STRING(230, (U16)i, "Hello, World! ");
        Delay(10);
    }
    for (i = 480; i > -140; i--) {
        PRINT_STRINGL((U16)i, 200, "Hello, World! ");
        Delay(10);
    }

    /* Count 000.0 to 100.0 as fast as the pixels go. */
    PRINT_STRING(230, 50, "Number = ");
    for (i = 0; i <= 1000; i++)
        PRINT_NUM(230, 140, i);

    Delay(3000);
    Reset();
}
