/*
 * Test image: calls services with distinct argument values while r4-r6
 * hold marks of the caller's own, so the tests can see which registers a
 * stub passes and which it leaves alone. Carries only the functions it calls.
 */
#include "app_runtime.h"

extern "C" void Main(void)
{
    Delay(1);
    Buzz(0x1111, 0x2222);
    Set_Font(1, 0x3333, 0x4444);
    Line(0x55, 0x66, 0x77, 0x88);
    Service_7();
    Reset();
}
