/*
 * talkgrid: a 4 x 4 picture grid in the top-left corner; touching a cell
 * speaks the word of its picture. The grid is drawn once, then the panel is
 * polled for ever: every reading is printed beside the grid, and a reading
 * inside a cell plays that cell's clip.
 */
#include "app_runtime.h"
#include "assets.h"

/* The length handed to Play_Sound must be the whole array, or the clip is
 * cut short (or read past its end). */
static_assert(sizeof(a) == A_LENGTH, "a");
static_assert(sizeof(accumulatore) == ACCUMULATORE_LENGTH, "accumulatore");
static_assert(sizeof(aerobica) == AEROBICA_LENGTH, "aerobica");
static_assert(sizeof(aquila) == AQUILA_LENGTH, "aquila");
static_assert(sizeof(ape) == APE_LENGTH, "ape");
static_assert(sizeof(comprare) == COMPRARE_LENGTH, "comprare");
static_assert(sizeof(aeroporto) == AEROPORTO_LENGTH, "aeroporto");
static_assert(sizeof(ago) == AGO_LENGTH, "ago");
static_assert(sizeof(albicocca) == ALBICOCCA_LENGTH, "albicocca");
static_assert(sizeof(acrobata) == ACROBATA_LENGTH, "acrobata");
static_assert(sizeof(Africa) == AFRICA_LENGTH, "Africa");
static_assert(sizeof(ala) == ALA_LENGTH, "ala");
static_assert(sizeof(fisarmonica) == FISARMONICA_LENGTH, "fisarmonica");
static_assert(sizeof(nastro_adesivo) == NASTRO_ADESIVO_LENGTH, "nastro_adesivo");
static_assert(sizeof(agnello) == AGNELLO_LENGTH, "agnello");
static_assert(sizeof(magnete) == MAGNETE_LENGTH, "magnete");

/* A band is 59 pixels wide; the pixel line before each band and everything
 * from 240 on belong to no cell. */
#define BAND 59

extern "C" {

U32 touch;    /* last Get_Touch result: a Touch_Word, or 0 */
U32 touch_x;  /* bits 0-9 of the last non-zero reading */
U32 touch_y;  /* the last non-zero reading shifted right by 10 */

void Main(void)
{
    Put_Image(0, 0, items);

    for (;;) {
        touch = Get_Touch(64);
        if (touch != 0) {
            touch_x = touch & 0x3FF;
            touch_y = touch >> 10;
            Printf(350, 20, "x = %4d", touch_x);
            Printf(350, 40, "y = %4d", touch_y);

            /* One unsigned comparison per band: a value below the band's
             * first wraps to a large number and fails. */
            /* Column 0: x 1-59. */
            if (touch_x - 1 < BAND)
                if (touch_y - 1 < BAND)
                    Play_Sound(a, A_LENGTH);
            if (touch_x - 1 < BAND)
                if (touch_y - 61 < BAND)
                    Play_Sound(ape, APE_LENGTH);
            if (touch_x - 1 < BAND)
                if (touch_y - 121 < BAND)
                    Play_Sound(albicocca, ALBICOCCA_LENGTH);
            if (touch_x - 1 < BAND)
                if (touch_y - 181 < BAND)
                    Play_Sound(fisarmonica, FISARMONICA_LENGTH);
            /* Column 1: x 61-119. */
            if (touch_x - 61 < BAND)
                if (touch_y - 1 < BAND)
                    Play_Sound(accumulatore, ACCUMULATORE_LENGTH);
            if (touch_x - 61 < BAND)
                if (touch_y - 61 < BAND)
                    Play_Sound(comprare, COMPRARE_LENGTH);
            if (touch_x - 61 < BAND)
                if (touch_y - 121 < BAND)
                    Play_Sound(acrobata, ACROBATA_LENGTH);
            if (touch_x - 61 < BAND)
                if (touch_y - 181 < BAND)
                    Play_Sound(nastro_adesivo, NASTRO_ADESIVO_LENGTH);
            /* Column 2: x 121-179. */
            if (touch_x - 121 < BAND)
                if (touch_y - 1 < BAND)
                    Play_Sound(aerobica, AEROBICA_LENGTH);
            if (touch_x - 121 < BAND)
                if (touch_y - 61 < BAND)
                    Play_Sound(aeroporto, AEROPORTO_LENGTH);
            if (touch_x - 121 < BAND)
                if (touch_y - 121 < BAND)
                    Play_Sound(Africa, AFRICA_LENGTH);
            if (touch_x - 121 < BAND)
                if (touch_y - 181 < BAND)
                    Play_Sound(agnello, AGNELLO_LENGTH);
            /* Column 3: x 181-239. */
            if (touch_x - 181 < BAND)
                if (touch_y - 1 < BAND)
                    Play_Sound(aquila, AQUILA_LENGTH);
            if (touch_x - 181 < BAND)
                if (touch_y - 61 < BAND)
                    Play_Sound(ago, AGO_LENGTH);
            if (touch_x - 181 < BAND)
                if (touch_y - 121 < BAND)
                    Play_Sound(ala, ALA_LENGTH);
            if (touch_x - 181 < BAND)
                if (touch_y - 181 < BAND)
                    Play_Sound(magnete, MAGNETE_LENGTH);
        }
        Delay(100);
    }
}

}
