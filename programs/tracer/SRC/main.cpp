/*
 * tracer: samples ADC channel 1 and draws the signal as a white trace over
 * a grey grid, sweep after sweep. A sweep is 65 readings, 4 pixels apart,
 * so the trace spans x = 0 to 256; a reading of 0 lands on row 20 and every
 * 16 counts move the trace one row down.
 */
#include "app_runtime.h"

extern "C" {

/* The two settings. They are volatile so that every use reads them from
 * memory: whoever patches them in place on the board sees the next use
 * take the new value. */
volatile int sample_delay = 500;  /* Delay_Short after each reading */
volatile int trace_offset = 20;   /* screen row of a zero reading */

int samples[65];  /* raw readings, then their screen rows */
int reading;
int k;
int x1, y1;  /* start of the current trace segment */
int x2, y2;  /* end of the current trace segment */

void Main(void)
{
    Fill_Screen(Black);

    /* A 13 x 13 grid of 20-pixel squares, each vertical line before the
     * horizontal one of the same position, then a frame 11 rows deeper. */
    Set_Color(0xA294);
    for (k = 0; k <= 260; k += 20) {
        Line(k, 0, k, 260);
        Line(0, k, 260, k);
    }
    Rectangle(0, 0, 260, 271);

    for (;;) {
        for (k = 0; k < 65; k++) {
            reading = Read_Adc(1);
            samples[k] = reading;
            Delay_Short(sample_delay);
        }

        /* Arithmetic shift, so a negative reading lands above row 20. */
        for (k = 0; k < 65; k++)
            samples[k] = trace_offset + (samples[k] >> 4);

        Service_152(0, 0);
        Set_Color(White);

        /* The first segment joins the first point to itself. */
        x1 = 0;
        y1 = samples[0];
        for (k = 0; k < 65; k++) {
            x2 = 4 * k;
            y2 = samples[k];
            Line(x1, y1, x2, y2);
            x1 = x2;
            y1 = y2;
        }

        Delay(100);
    }
}

}  /* extern "C" */
