/*
 * Test image: formats a table of texts with Printf and Term_Printf, so the
 * tests can compare what reaches Print_String and Term_Print_String with the
 * host's own printf. Each Printf is drawn at x = its row number, y = 100.
 */
#include "app_runtime.h"

static char long_text[400];

extern "C" void Main(void)
{
    int row = 0;
    Printf(row++, 100, "%d", 123456);
    Printf(row++, 100, "%d", -42);
    Printf(row++, 100, "Z=%d", 123456);
    Printf(row++, 100, "Z=0x%x", 0xCDEF12);
    Printf(row++, 100, "%x", 0xDEADBEEF);
    Printf(row++, 100, "x = %4d", 5);
    Printf(row++, 100, "y = %4d", 1023);
    Printf(row++, 100, "x = %4d", -7);
    Printf(row++, 100, "x = %4d", 123456);
    Printf(row++, 100, "%03d", 63);
    Printf(row++, 100, "%03d", 7);
    Printf(row++, 100, "%03d", 253);
    Printf(row++, 100, "%03d", 1234);
    Printf(row++, 100, "Key ISR, Addr = %8x", 0x20000123);
    Printf(row++, 100, "Key Status = %8x", 8);
    Printf(row++, 100, " Counter Value  = %8d", 1);
    Printf(row++, 100, " Counter Value  = %8d", -2147483647 - 1);
    Printf(row++, 100, "no conversions  here");
    Printf(row++, 100, "");
    Printf(row++, 100, "%s|%c|%u|%%", "text", 'q', 4000000000u);

    /* 300 characters: cut at 255. */
    for (int k = 0; k < 300; k++)
        long_text[k] = char('a' + k % 26);
    long_text[300] = 0;
    Printf(row++, 100, "%s", long_text);

    Term_Printf("term %d %x\n", 12, 0xab);
    Delay(10);
    Reset();
}
