/*
 * Test image: a fault inside a naked function that saves its return
 * address in assembly, as the service stubs do, and then uses lr for
 * something else. Its call frame information knows nothing of either and
 * says that lr still holds the return address.
 */
#include "app_runtime.h"

extern "C" __attribute__((naked, noinline)) U32 Load_Through_Lr(U32 /* address, in r0 */)
{
    asm("push {r4, lr}\n\t"  /* the fault: the statement is one line to the debugger */
        "mov lr, r0\n\t"
        "ldr r0, [lr]\n\t"
        "pop {r4, pc}");
}

extern "C" void Main(void)
{
    Put_Pixel(0, 0, White);
    Put_Pixel(1, 0, Load_Through_Lr(0x10000010));  /* the call */
    Reset();
}
