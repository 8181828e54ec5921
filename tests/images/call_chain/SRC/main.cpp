/*
 * Test image: a read of nowhere five calls deep, through a function that
 * calls itself and a function inlined into it, so that a backtrace meets
 * recursion and inlined code on its way back to Main.
 */
#include "app_runtime.h"

static U32 __attribute__((noinline)) Fetch(U32 offset)
{
    return *reinterpret_cast<volatile U32 *>(0x10000000 + offset);  /* the fault */
}

static inline __attribute__((always_inline)) U32 Scaled(U32 n)
{
    return Fetch(n * 4) * 2;  /* the inlined call */
}

static U32 __attribute__((noinline)) Descend(U32 depth)
{
    if (depth == 0)
        return Scaled(depth + 1);  /* the deepest call */
    const U32 below = Descend(depth - 1);  /* the recursive call */
    Put_Pixel(depth, 1, below);  /* after the call, so that it is no tail call */
    return below + 1;
}

extern "C" void Main(void)
{
    Put_Pixel(0, 0, White);
    Put_Pixel(1, 0, Descend(2));  /* the first call */
    Reset();
}
