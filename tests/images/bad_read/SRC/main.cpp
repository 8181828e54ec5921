/*
 * Test image: reads a word where nothing is mapped, from a function of its
 * own, so that the fault can be named by function and line.
 */
#include "app_runtime.h"

static U32 __attribute__((noinline)) Read_Nowhere(U32 offset)
{
    return *reinterpret_cast<volatile U32 *>(0x10000000 + offset);  /* the fault */
}

extern "C" void Main(void)
{
    Put_Pixel(0, 0, White);
    Put_Pixel(1, 0, Read_Nowhere(4));
    Reset();
}
