/*
 * The key loop of the interrupt tests. Set-up as a key program does it
 * (vector, GPH2CON, falling edges, mask from p_mask, source 16 enabled),
 * then a loop of passes: count the pass at PASS; on pass p_unmask unmask
 * the keys and dump the registers the interrupt found (UNMASK_DUMP, below
 * the stack: r0-r12, CPSR, log count); on pass p_irq_on clear the CPU's I
 * bit; load r0-r12 with a pattern, set the flags, Delay(p_delay), and dump
 * r0-r12, CPSR, LR and SP just below the stack (PASS_DUMP).
 *
 * The handler logs EXT_INT_2_PEND and VIC0ADDRESS, CPSR and SPSR at entry,
 * clears what was pending, may Delay(p_isr_delay), logs PEND again, then
 * wrecks r0-r12 and the flags before it returns.
 *
 * The test sets the parameters (p_*) in the image before it runs it.
 */
#define GPIO 0xE0200000
#define VIC0 0xF2000000
#define PASS 0x20100000
#define LOG 0x20100100   /* count, stamp, then 32-byte entries from LOG + 16 */
#define DELAY 10

    .syntax unified
    .arm
    .section .text.Main, "ax", %progbits
    .global Main, p_mask, p_isr_delay, p_irq_off, p_unmask, p_irq_on, p_delay, isr
Main:
    b       start
p_mask:         .word 0xF0
p_isr_delay:    .word 0
p_irq_off:      .word 0
p_unmask:       .word 0
p_irq_on:       .word 0
p_delay:        .word 50

start:
    ldr     r10, =GPIO
    ldr     r11, =VIC0
    adr     r0, isr
    str     r0, [r11, #0x140]       /* VIC0VECTADDR16 */
    ldr     r0, =0xFFFF
    str     r0, [r10, #0xC40]       /* GPH2CON: keys 0-3 as external interrupts */
    ldr     r0, =0x2222
    str     r0, [r10, #0xE08]       /* EXT_INT_2_CON: falling edges */
    ldr     r0, p_mask
    str     r0, [r10, #0xF08]       /* EXT_INT_2_MASK */
    mov     r0, #0x10000
    str     r0, [r11, #0x10]        /* VIC0INTENABLE: source 16 */
    ldr     r0, p_irq_off
    cmp     r0, #0
    mrsne   r0, cpsr
    orrne   r0, r0, #0x80
    msrne   cpsr_c, r0

loop:
    ldr     r8, =PASS
    ldr     r9, [r8]
    add     r9, r9, #1
    str     r9, [r8]
    ldr     r0, p_unmask
    cmp     r0, r9
    bne     1f
    ldr     r10, =GPIO
    mov     r0, #0xF0
    str     r0, [r10, #0xF08]       /* unmask keys 0-3 */
    b       3f
3:
    str     r0, [sp, #-128]
    str     r1, [sp, #-124]
    str     r2, [sp, #-120]
    str     r3, [sp, #-116]
    str     r4, [sp, #-112]
    str     r5, [sp, #-108]
    str     r6, [sp, #-104]
    str     r7, [sp, #-100]
    str     r8, [sp, #-96]
    str     r9, [sp, #-92]
    str     r10, [sp, #-88]
    str     r11, [sp, #-84]
    str     r12, [sp, #-80]
    mrs     r0, cpsr
    str     r0, [sp, #-76]
    ldr     r0, =LOG
    ldr     r0, [r0]
    str     r0, [sp, #-72]
1:
    ldr     r0, p_irq_on
    cmp     r0, r9
    bne     2f
    mrs     r0, cpsr
    bic     r0, r0, #0x80
    msr     cpsr_c, r0
2:
    adr     r0, pattern
    ldm     r0, {r0-r12}
    msr     cpsr_f, #0xF0000000
    ldr     lr, p_delay
    svc     #DELAY
    stmdb   sp, {r0-r12}
    mrs     r0, cpsr
    str     r0, [sp, #-56]
    str     lr, [sp, #-60]
    str     sp, [sp, #-64]
    b       loop

pattern:
    .word 0x10101010, 0x11111111, 0x12121212, 0x13131313, 0x14141414
    .word 0x15151515, 0x16161616, 0x17171717, 0x18181818, 0x19191919
    .word 0x1A1A1A1A, 0x1B1B1B1B, 0x1C1C1C1C

isr:
    str     lr, [sp, #-4]!
    ldr     r0, =GPIO
    ldr     r1, [r0, #0xF48]        /* EXT_INT_2_PEND */
    ldr     r2, =VIC0
    ldr     r3, [r2, #0xF00]        /* VIC0ADDRESS */
    ldr     r12, =LOG
    ldr     r4, [r12]
    add     r5, r12, #16
    add     r5, r5, r4, lsl #5      /* this run's entry */
    ldr     r6, [r12, #4]
    add     r6, r6, #1
    str     r6, [r12, #4]           /* the stamp */
    stmia   r5, {r1, r3, r6}
    mrs     r7, cpsr
    mrs     r8, spsr
    str     r7, [r5, #20]
    str     r8, [r5, #24]
    add     r4, r4, #1
    str     r4, [r12]
    str     r1, [r0, #0xF48]        /* clear what was pending */
    ldr     r6, p_isr_delay
    cmp     r6, #0
    movne   lr, r6
    svcne   #DELAY
    ldr     r0, =GPIO
    ldr     r1, [r0, #0xF48]
    ldr     r12, =LOG
    ldr     r4, [r12]
    sub     r4, r4, #1
    add     r5, r12, #16
    add     r5, r5, r4, lsl #5
    ldr     r6, [r12, #4]
    add     r6, r6, #1
    str     r6, [r12, #4]
    str     r1, [r5, #12]
    str     r6, [r5, #16]
    mvn     r0, #0
    mvn     r1, #0
    mvn     r2, #0
    mvn     r3, #0
    mvn     r4, #0
    mvn     r5, #0
    mvn     r6, #0
    mvn     r7, #0
    mvn     r8, #0
    mvn     r9, #0
    mvn     r10, #0
    mvn     r11, #0
    mvn     r12, #0
    msr     cpsr_f, #0
    ldr     lr, [sp], #4
    bx      lr
    .ltorg
