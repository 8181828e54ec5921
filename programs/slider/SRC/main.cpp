/*
 * slider: a small window with a title bar, a red close box and a horizontal
 * track. A touch on the track sets an output level from 0 to 255, shown as
 * three digits at the finger; the level goes to Set_Level on every pass of
 * the loop. A touch in the top-right area restarts the board.
 */
#include "app_runtime.h"

extern "C" {

U32 touch;    /* last Get_Touch result: a Touch_Word, or 0 */
U32 touch_x;  /* bits 0-9 of the last non-zero reading */
U32 touch_y;  /* the last non-zero reading shifted right by 10 */
U8 level;     /* what Set_Level gets */

void Main(void)
{
    touch = 0;
    Fill_Screen(10);

    /* Title bar, close box and its mark in the text settings the board
     * starts with. */
    Set_Color(0x07FF);
    Box(0, 0, 239, 12);
    Set_Color(0xF800);
    Box(228, 0, 240, 12);
    Print_String(230, 10, "X");

    Set_Color(0x001F);
    Box(20, 150, 220, 170);

    Set_Font(1, 0xFFE0, TRANSPARENT);
    Print_String(60, 10, "Move Slider");

    /* The digits paint their own background, so a shorter or moved number
     * needs no other wipe than the track box. */
    Set_Font(1, 0xFFFF, 10);
    level = 63;
    Printf(75, 160, "%03d", level);

    for (;;) {
        touch = Get_Touch(64);
        if (touch != 0) {
            touch_x = touch & 0x3FF;
            touch_y = touch >> 10;
            Printf(350, 20, "x = %4d", touch_x);
            Printf(350, 40, "y = %4d", touch_y);

            /* Track band 21 <= x <= 199, 141 <= y <= 179: one unsigned
             * comparison per axis, since a value below the band wraps to a
             * large number. */
            if (touch_y - 141 < 39) {
                if (touch_x - 21 < 179) {
                    /* Redrawing the track wipes the previous number. */
                    Set_Color(0x001F);
                    Box(20, 150, 220, 170);
                    /* x = 20 to 200 spans 0 to 255; the band gives 1 to 253. */
                    level = touch_x - 20;
                    level = (U32)level * 255 / 180;
                    Printf(touch_x - 12, 160, "%03d", level);
                }
            }
        }
        Set_Level(level);

        /* The close area; it also covers the coordinate read-out. */
        if (touch_y < 30 && touch_x > 200)
            Reset();

        Delay(100);
    }
}

}  /* extern "C" */
