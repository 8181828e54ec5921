/*
 * Test image: an interrupt storm. Key 0 interrupts through EINT16 and VIC0
 * source 16, and the handler neither clears the pending input nor calls a
 * service, so from the first key press on it is taken again as soon as it
 * returns, and the main loop never runs again.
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

void Storm_ISR(void)
{
    entries = entries + 1;  /* and EXT_INT_2_PEND is left as it is */
}

void Main(void)
{
    REG(VIC0VECTADDR16) = reinterpret_cast<U32>(&Storm_ISR);
    REG(GPH2CON) = REG(GPH2CON) | 0x000F;
    REG(EXT_INT_2_CON) = (REG(EXT_INT_2_CON) & ~0xFu) | 0x2u; /* falling edge */
    REG(EXT_INT_2_MASK) = REG(EXT_INT_2_MASK) & ~0x1u;
    REG(VIC0INTENABLE) = 0x10000;
    for (;;)
        Delay(10);
}

}  /* extern "C" */
