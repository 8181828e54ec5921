/*
 * Test image: key 0 interrupts through EINT16 and VIC0 source 16, and its
 * handler calls a function that writes where nothing is mapped, so that the
 * fault is raised inside an interrupt handler.
 */
#include "app_runtime.h"

enum : U32 {
    GPH2CON = 0xE0200C40,
    EXT_INT_2_CON = 0xE0200E08,
    EXT_INT_2_MASK = 0xE0200F08,
    VIC0INTENABLE = 0xF2000010,
    VIC0VECTADDR16 = 0xF2000140,
};

static inline volatile U32 &REG(U32 address)
{
    return *reinterpret_cast<volatile U32 *>(address);
}

extern "C" {

volatile U32 entries;

static void __attribute__((noinline)) Store_Nowhere(U32 value)
{
    *reinterpret_cast<volatile U32 *>(0x10000008) = value;  /* the fault */
}

void Fault_ISR(void)
{
    Store_Nowhere(entries);  /* the call */
    entries = entries + 1;  /* after the call, so that it is no tail call */
}

void Main(void)
{
    REG(VIC0VECTADDR16) = reinterpret_cast<U32>(&Fault_ISR);
    REG(GPH2CON) = REG(GPH2CON) | 0x000F;
    REG(EXT_INT_2_CON) = (REG(EXT_INT_2_CON) & ~0xFu) | 0x2u; /* falling edge */
    REG(EXT_INT_2_MASK) = REG(EXT_INT_2_MASK) & ~0x1u;
    REG(VIC0INTENABLE) = 0x10000;
    for (;;)
        Delay(10);  /* the wait */
}

}  /* extern "C" */
