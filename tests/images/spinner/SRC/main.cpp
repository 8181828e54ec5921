/*
 * Test image: draws a pixel, says so on the terminal channel, then counts
 * for ever without another service call, as a program stuck in a loop
 * does. Only the watchdog or a signal ends it.
 */
#include "app_runtime.h"

static volatile U32 counter;

static void __attribute__((noinline)) Count_For_Ever(void)
{
    for (;;)
        counter = counter + 1;  /* the loop */
}

extern "C" void Main(void)
{
    Put_Pixel(0, 0, White);
    Term_Print_String("spinning\n");
    Count_For_Ever();
}
