/*
 * The app_runtime module. The functions are defined in the order the module
 * must hold them (it is built with -fno-toplevel-reorder): stubs by
 * ascending service number, Printf after Print_String, and the terminal pair
 * between services 622 and 626.
 *
 * A stub of n arguments pushes r14 and the registers that will carry
 * arguments 2 to n, copies r0-r3 into r14, r4, r5, r6 (leaving r0-r3 as
 * they are), raises the software interrupt, and pops the saved r14 straight
 * into the pc. The argument-less stubs save nothing and return through r14,
 * which survives the interrupt because programs never run in Supervisor mode.
 */
#include <stdarg.h>
#include <stdio.h>

#include "app_runtime.h"

#define STUB0(name, number, ...)                                            \
    extern "C" __attribute__((naked)) U32 name(__VA_ARGS__)                 \
    {                                                                       \
        asm("svc " #number "\n\t"                                           \
            "bx lr");                                                       \
    }

#define STUB1(name, number, ...)                                            \
    extern "C" __attribute__((naked)) U32 name(__VA_ARGS__)                 \
    {                                                                       \
        asm("push {lr}\n\t"                                                 \
            "mov lr, r0\n\t"                                                \
            "svc " #number "\n\t"                                           \
            "pop {pc}");                                                    \
    }

#define STUB2(name, number, ...)                                            \
    extern "C" __attribute__((naked)) U32 name(__VA_ARGS__)                 \
    {                                                                       \
        asm("push {r4, lr}\n\t"                                             \
            "mov lr, r0\n\t"                                                \
            "mov r4, r1\n\t"                                                \
            "svc " #number "\n\t"                                           \
            "pop {r4, pc}");                                                \
    }

#define STUB3(name, number, ...)                                            \
    extern "C" __attribute__((naked)) U32 name(__VA_ARGS__)                 \
    {                                                                       \
        asm("push {r4, r5, lr}\n\t"                                         \
            "mov lr, r0\n\t"                                                \
            "mov r4, r1\n\t"                                                \
            "mov r5, r2\n\t"                                                \
            "svc " #number "\n\t"                                           \
            "pop {r4, r5, pc}");                                            \
    }

#define STUB4(name, number, ...)                                            \
    extern "C" __attribute__((naked)) U32 name(__VA_ARGS__)                 \
    {                                                                       \
        asm("push {r4, r5, r6, lr}\n\t"                                     \
            "mov lr, r0\n\t"                                                \
            "mov r4, r1\n\t"                                                \
            "mov r5, r2\n\t"                                                \
            "mov r6, r3\n\t"                                                \
            "svc " #number "\n\t"                                           \
            "pop {r4, r5, r6, pc}");                                        \
    }

STUB0(Reset, 5, void)
STUB0(Service_7, 7, void)
STUB1(Delay, 10, U32)
STUB1(Delay_Short, 12, U32)
STUB1(Fill_Screen, 100, U32)
STUB3(Set_Font, 120, U32, U32, U32)
STUB3(Print_String, 122, int, int, const char *)

/* Formats with a bound, so a text longer than 255 characters is cut there
 * instead of running past the buffer. */
extern "C" void Printf(int x, int y, const char *format, ...)
{
    char buffer[FORMAT_BUFFER_SIZE];
    va_list args;

    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    Print_String(x, y, buffer);
}

STUB1(Set_Color, 140, U32)
STUB3(Put_Image, 142, int, int, const void *)
STUB3(Put_Pixel, 144, int, int, U32)
STUB2(Service_146, 146, U32, U32)
STUB4(Line, 148, int, int, int, int)
STUB4(Rectangle, 150, int, int, int, int)
STUB2(Service_152, 152, U32, U32)
STUB4(Box, 154, int, int, int, int)
STUB1(Get_Touch, 272, U32)
STUB1(Service_300, 300, U32)
STUB1(Service_320, 320, U32)
STUB3(Service_350, 350, U32, U32, U32)
STUB3(Service_352, 352, U32, U32, U32)
STUB1(File_Open, 400, const char *)
STUB2(File_Read, 402, void *, U32)
STUB2(Service_404, 404, U32, U32)
STUB1(Read_Adc, 500, U32)
STUB1(Service_520, 520, U32)
STUB1(Set_Level, 524, U32)
STUB2(Buzz, 550, U32, U32)
STUB1(Service_552, 552, U32)
STUB1(Service_554, 554, U32)
STUB2(Play_Sound, 570, const void *, U32)
STUB2(Service_600, 600, U32, U32)
STUB3(Service_602, 602, U32, U32, U32)
STUB2(Service_620, 620, U32, U32)
STUB1(Service_622, 622, U32)
STUB1(Term_Print_String, 636, const char *)

extern "C" void Term_Printf(const char *format, ...)
{
    char buffer[FORMAT_BUFFER_SIZE];
    va_list args;

    va_start(args, format);
    vsnprintf(buffer, sizeof buffer, format, args);
    Term_Print_String(buffer);
    va_end(args);
}

STUB1(Service_626, 626, U32)
STUB1(Service_628, 628, U32)
STUB1(Service_630, 630, U32)
STUB1(Service_632, 632, U32)
STUB1(Service_634, 634, U32)
STUB2(Service_950, 950, U32, U32)
STUB2(Service_952, 952, U32, U32)
