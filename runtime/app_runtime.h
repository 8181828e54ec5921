/*
 * The application runtime: one call stub per resident service, and the
 * formatted-output wrappers. A stub passes its arguments to the resident
 * system in r14, r4, r5 and r6, raises a software interrupt whose comment
 * field is the service number, and returns what the resident system left
 * in r0. Every parameter and result is one 32-bit word.
 */
#ifndef APP_RUNTIME_H
#define APP_RUNTIME_H

typedef unsigned char U8;
typedef unsigned short U16;
typedef unsigned int U32;

/* RGB565 colours. */
#define Black  0x0000
#define Blue   0x001F
#define Green  0x07E0
#define Red    0xF800
#define White  0xFFFF
#define Yellow 0xFFE0

/* A background colour of 1 leaves the pixels under a glyph's clear parts. */
#define TRANSPARENT 1

/* Stack buffer of every printf-style wrapper: at most 255 characters. */
#define FORMAT_BUFFER_SIZE 256

#ifdef __cplusplus
extern "C" {
#endif

void Main(void);

U32 Reset(void);
U32 Service_7(void);
U32 Delay(U32 length);
U32 Delay_Short(U32 length);
U32 Fill_Screen(U32 colour);
U32 Set_Font(U32 font, U32 fg, U32 bg);
U32 Print_String(int x, int y, const char *text);
void Printf(int x, int y, const char *format, ...);
U32 Set_Color(U32 colour);
U32 Put_Image(int x, int y, const void *image);
U32 Put_Pixel(int x, int y, U32 colour);
U32 Service_146(U32 a, U32 b);
U32 Line(int x1, int y1, int x2, int y2);
U32 Rectangle(int x1, int y1, int x2, int y2);
U32 Service_152(U32 a, U32 b);
U32 Box(int x1, int y1, int x2, int y2);
U32 Get_Touch(U32 mode);
U32 Service_300(U32 a);
U32 Service_320(U32 a);
U32 Service_350(U32 a, U32 b, U32 c);
U32 Service_352(U32 a, U32 b, U32 c);
U32 File_Open(const char *name);
U32 File_Read(void *buffer, U32 count);
U32 Service_404(U32 a, U32 b);
U32 Read_Adc(U32 channel);
U32 Service_520(U32 a);
U32 Set_Level(U32 level);
U32 Buzz(U32 tone, U32 length);
U32 Service_552(U32 a);
U32 Service_554(U32 a);
U32 Play_Sound(const void *clip, U32 length);
U32 Service_600(U32 a, U32 b);
U32 Service_602(U32 a, U32 b, U32 c);
U32 Service_620(U32 a, U32 b);
U32 Service_622(U32 a);
U32 Term_Print_String(const char *text);
void Term_Printf(const char *format, ...);
U32 Service_626(U32 a);
U32 Service_628(U32 a);
U32 Service_630(U32 a);
U32 Service_632(U32 a);
U32 Service_634(U32 a);
U32 Service_950(U32 a, U32 b);
U32 Service_952(U32 a, U32 b);

#ifdef __cplusplus
}
#endif

#endif
