/*
 * picview: reads the stored picture "PIC0____BMP", converts its 24-bit BMP
 * pixels into a Screen_Image record, shows it at the screen origin, waits
 * and restarts the board.
 *
 * Screen_Image: width and height as little-endian U16, then the pixels, rows
 * top to bottom, each RGB565 value high byte first. The record may start at
 * any byte address, so it is written byte by byte.
 */
#include "app_runtime.h"

#define BMP_BUFFER_SIZE   400000
#define IMAGE_BUFFER_SIZE 262000

/* The largest picture whose record fits image_buffer: 4 + 2 x 130998. */
#define MAX_IMAGE_PIXELS ((IMAGE_BUFFER_SIZE - 4) / 2)

/* The file store's 11-character name form: PIC0 padded to 8, then BMP. */
char file_name[12] = "PIC0____BMP";

U8 bmp_buffer[BMP_BUFFER_SIZE];
U8 image_buffer[IMAGE_BUFFER_SIZE];
int file_size;

/*
 * Converts the BMP file at bmp, a buffer of BMP_BUFFER_SIZE bytes, into the
 * record at image, a buffer of IMAGE_BUFFER_SIZE bytes. Only the file size
 * (offsets 2-4), the width (18-19), the height (22-23) and the depth (28)
 * are read from the headers; the pixel array is found from the stated end of
 * the file, its last stored row being the picture's top row.
 *
 * A file that is not 24-bit leaves image untouched. A 24-bit file whose
 * header places pixels outside bmp's buffer (a stated size beyond it, or
 * smaller than height x stride, as a top-down file's negative height gives),
 * or whose record would not fit image's buffer, gets the empty record
 * (width 0, height 0): no byte outside either buffer is ever touched.
 *
 * Kept whole and out of line, so that it stays one named function in the
 * debug image rather than a fragment folded into Main.
 */
extern "C" __attribute__((noinline, noclone)) void Bmp_To_Image(const U8 *bmp, U8 *image)
{
    if (bmp[28] != 24)
        return;

    U32 width = bmp[18] | (U32)bmp[19] << 8;
    U32 height = bmp[22] | (U32)bmp[23] << 8;
    U32 stated_size = bmp[2] | (U32)bmp[3] << 8 | (U32)bmp[4] << 16;
    /* Each stored row is padded to a multiple of 4 bytes. */
    U32 stride = (3 * width + 3) & ~3u;

    /* width x height fits 32 bits (both below 65536); once it is within
     * the record's limit, height x stride is small enough not to wrap. */
    if (width * height > MAX_IMAGE_PIXELS || stated_size > BMP_BUFFER_SIZE ||
        height * stride > stated_size) {
        image[0] = 0;
        image[1] = 0;
        image[2] = 0;
        image[3] = 0;
        return;
    }

    image[0] = bmp[18];
    image[1] = bmp[19];
    image[2] = bmp[22];
    image[3] = bmp[23];

    U8 *out = image + 4;
    const U8 *row = bmp + stated_size;
    for (U32 y = 0; y < height; y++) {
        /* The row stored before the last one still to convert is the next
         * one down the picture. */
        row -= stride;
        const U8 *p = row;
        for (U32 x = 0; x < width; x++) {
            U32 blue = p[0];
            U32 green = p[1];
            U32 red = p[2];
            /* 5-6-5 by dropping low bits: RRRRRGGG GGGBBBBB. */
            out[0] = (U8)((red & 0xF8) | green >> 5);
            out[1] = (U8)((green & 0x1C) << 3 | blue >> 3);
            out += 2;
            p += 3;
        }
    }
}

extern "C" void Main(void)
{
    file_size = File_Open(file_name);
    /* A file longer than the buffer is read only as far as it fits. */
    U32 count = (U32)file_size;
    if (count > BMP_BUFFER_SIZE)
        count = BMP_BUFFER_SIZE;
    File_Read(bmp_buffer, count);
    Bmp_To_Image(bmp_buffer, image_buffer);
    Put_Image(0, 0, image_buffer);
    Delay(3000);
    Reset();
}
