/*
 * keyirq: takes interrupts from the board's four keys through GPIO port H2
 * (EINT16 to EINT19, falling edge) and source 16 of VIC0 (EINT16_31). The
 * handler records which inputs are pending and clears them; the main loop
 * reports each record on the screen, sounds the buzzer with a tone of 1000
 * times the pending bits, and shows how many passes it has made.
 */
#include "app_runtime.h"

/* S5PV210 registers, as its documentation names them. */
enum : U32 {
    GPH2CON = 0xE0200C40,         /* function select of port H2 */
    EXT_INT_2_CON = 0xE0200E08,   /* trigger mode of EINT16 to EINT23 */
    EXT_INT_2_MASK = 0xE0200F08,  /* 1 = masked */
    EXT_INT_2_PEND = 0xE0200F48,  /* 1 = pending; write 1 to clear */
    VIC0INTSELECT = 0xF200000C,   /* 1 = FIQ, 0 = IRQ */
    VIC0INTENABLE = 0xF2000010,   /* write 1 to enable */
    VIC0INTENCLEAR = 0xF2000014,  /* write 1 to disable */
    VIC0VECTADDR16 = 0xF2000140,  /* vector of source 16 */
    VIC0ADDRESS = 0xF2000F00,     /* vector of the interrupt in service */
};

/* Source 16 of VIC0: EINT16_31, the keys' combined line. */
#define KEY_SOURCE_BIT 0x10000

static inline volatile U32 &REG(U32 address)
{
    return *reinterpret_cast<volatile U32 *>(address);
}

extern "C" {

/* Shared with the handler: every access must go to memory. */
volatile U32 key_status;  /* EXT_INT_2_PEND at the handler's entry; 0 = nothing to report */
volatile U32 key_addr;    /* VIC0ADDRESS as the handler read it */
U32 counter;              /* passes of the main loop */

/* Called by the resident system's interrupt entry, as an ordinary function,
 * with the controller's vector for source 16 in service. */
void Key_ISR(void)
{
    key_status = REG(EXT_INT_2_PEND);
    key_addr = REG(VIC0ADDRESS);
    /* Clears what was pending at entry and anything that has arrived since. */
    REG(EXT_INT_2_PEND) = REG(EXT_INT_2_PEND) | key_status;
}

/* Every field change is its own read-modify-write of the whole register. */
void Key_Init(void)
{
    REG(VIC0VECTADDR16) = reinterpret_cast<U32>(&Key_ISR);

    /* Pins 0 to 3 of port H2 become EINT16 to EINT19. */
    REG(GPH2CON) = REG(GPH2CON) | 0x000F;
    REG(GPH2CON) = REG(GPH2CON) | 0x00F0;
    REG(GPH2CON) = REG(GPH2CON) | 0x0F00;
    REG(GPH2CON) = REG(GPH2CON) | 0xF000;

    /* Falling edge (2) for each input, then unmask it. */
    for (U32 n = 0; n < 4; n++) {
        REG(EXT_INT_2_CON) = REG(EXT_INT_2_CON) & ~(0xFu << (4 * n));
        REG(EXT_INT_2_CON) = REG(EXT_INT_2_CON) | (0x2u << (4 * n));
        REG(EXT_INT_2_MASK) = REG(EXT_INT_2_MASK) & ~(0x1u << n);
    }

    /* Source 16 raises IRQ, not FIQ, and is enabled. */
    REG(VIC0INTSELECT) = REG(VIC0INTSELECT) & ~KEY_SOURCE_BIT;
    REG(VIC0INTENABLE) = REG(VIC0INTENABLE) | KEY_SOURCE_BIT;
    REG(VIC0ADDRESS) = 0;
}

void Main(void)
{
    Key_Init();

    for (;;) {
        if (key_status != 0) {
            /* The report is taken in several reads and cleared afterwards;
             * a key interrupt in between would overwrite the pair and then
             * be wiped with it. Source 16 is held off for that span, so
             * such a key stays pending in the GPIO block and is taken as
             * soon as the source is enabled again, for the next pass. */
            REG(VIC0INTENCLEAR) = KEY_SOURCE_BIT;
            Printf(10, 20, "Key ISR, Addr = %8x", key_addr);
            Printf(10, 30, "Key Status = %8x", key_status);
            Buzz(key_status * 1000, 20);
            key_status = 0;
            key_addr = 0;
            REG(VIC0INTENABLE) = REG(VIC0INTENABLE) | KEY_SOURCE_BIT;
        }
        counter = counter + 1;
        Printf(10, 10, " Counter Value  = %8d", counter);
        Delay(50);
    }
}

}  /* extern "C" */
