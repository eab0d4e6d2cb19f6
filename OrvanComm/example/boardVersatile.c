/* SPDX-License-Identifier: MIT */
/*
 * The board: an ARM Versatile/PB as qemu-system-arm emulates it (-M
 * versatilepb -cpu ti925t, an ARMv4T core).
 *
 *   PL190 VIC   0x10140000  vectored interrupt controller (the LPC2xxx's too)
 *   PL011 UART0 0x101F1000  the module's line, VIC channel 12
 *   PL011 UART1 0x101F2000  the console, transmit only
 *   SP804 timer 0x101E2000  timer 0: the 1 ms tick, VIC channel 4 (1 MHz)
 *   System regs 0x10000000  SYS_24MHZ at +0x5C: the stamp counter
 *
 * The arguments and the exit go through semihosting (the emulator's
 * -semihosting-config), which a board without a debugger does not have.
 */
#include "board.h"

#define REG(addr) (*(volatile INT32U*)(addr))

/* PL190 vectored interrupt controller. */
#define VIC_BASE 0x10140000u
#define VIC_INTSELECT REG(VIC_BASE + 0x00C)
#define VIC_INTENABLE REG(VIC_BASE + 0x010)
#define VIC_INTENCLEAR REG(VIC_BASE + 0x014)
#define VIC_VECTADDR REG(VIC_BASE + 0x030)
#define VIC_DEFVECTADDR REG(VIC_BASE + 0x034)
#define VIC_VECTADDRN(n) REG(VIC_BASE + 0x100 + 4u * (n))
#define VIC_VECTCNTLN(n) REG(VIC_BASE + 0x200 + 4u * (n))
#define VIC_CNTL_ENABLE 0x20u

#define IRQ_TIMER0 4u
#define IRQ_UART0 12u

/* PL011 UART. */
#define UART0_BASE 0x101F1000u
#define UART1_BASE 0x101F2000u
#define UART_DR(b) REG((b) + 0x000)
#define UART_RSR(b) REG((b) + 0x004)
#define UART_FR(b) REG((b) + 0x018)
#define UART_IBRD(b) REG((b) + 0x024)
#define UART_FBRD(b) REG((b) + 0x028)
#define UART_LCRH(b) REG((b) + 0x02C)
#define UART_CR(b) REG((b) + 0x030)
#define UART_IFLS(b) REG((b) + 0x034)
#define UART_IMSC(b) REG((b) + 0x038)
#define UART_ICR(b) REG((b) + 0x044)
#define UART_FR_RXFE 0x10u
#define UART_FR_TXFF 0x20u
#define UART_LCRH_8N1_FIFO 0x70u /* 8 bits, FIFOs on */
#define UART_CR_ENABLE 0x301u    /* UARTEN, TXE, RXE */
#define UART_INT_RX 0x10u
#define UART_INT_RT 0x40u
#define UART_INT_ALL 0x7FFu
#define UART_FIFO_DEPTH 16u

/* The Versatile's UARTs run from a 24 MHz reference: divisor = 24e6 / (16
 * baud), integer part and 64ths of the fraction, rounded. */
#define UART_CLK 24000000u
#define UART_DIV64 ((4u * UART_CLK + BOARD_MODULE_BAUD / 2u) / BOARD_MODULE_BAUD)

/* SP804 dual timer, timer 0. */
#define TIMER0_BASE 0x101E2000u
#define TIMER_LOAD REG(TIMER0_BASE + 0x00)
#define TIMER_CTRL REG(TIMER0_BASE + 0x08)
#define TIMER_INTCLR REG(TIMER0_BASE + 0x0C)
#define TIMER_CTRL_RUN 0xE2u /* enabled, periodic, interrupt, 32 bit, clock / 1 */
#define TIMER_HZ 1000000u

#define SYS_24MHZ REG(0x1000005Cu)

const INT32U boardStampHz = 24000000u;

static volatile INT32U ticks;

static void uart0Isr(void)
{
    /* At most a FIFO's worth per interrupt, so a flood of bytes leaves the
     * main loop its turns. A byte with a framing or overrun error is still
     * handed on (the frame check decides) and the error cleared. The
     * receive interrupt ends by itself once the FIFO is below its level;
     * writing it clear could lose a byte that came in after the last look,
     * so only the time-out interrupt is cleared here. */
    unsigned n = UART_FIFO_DEPTH;
    UART_ICR(UART0_BASE) = UART_INT_RT;
    while (n-- && !(UART_FR(UART0_BASE) & UART_FR_RXFE)) {
        const INT32U dr = UART_DR(UART0_BASE);
        if (dr & 0xF00u) UART_RSR(UART0_BASE) = 0;
        uartRxByte((INT8U)dr);
    }
}

static void timer0Isr(void)
{
    TIMER_INTCLR = 1;
    ticks = ticks + 1u;
    uartRxTick(ticks);
}

/* Called by the start-up code's IRQ entry, interrupts masked, not nested. */
void boardIrq(void)
{
    void (*handler)(void) = (void (*)(void))VIC_VECTADDR;
    if (handler) handler();
    VIC_VECTADDR = 0; /* end of this interrupt for the VIC's priority logic */
}

static void uartSetup(INT32U base, INT32U imsc)
{
    UART_CR(base) = 0;
    UART_IBRD(base) = UART_DIV64 >> 6;
    UART_FBRD(base) = UART_DIV64 & 63u;
    UART_LCRH(base) = UART_LCRH_8N1_FIFO;
    UART_IFLS(base) = 0; /* receive interrupt from the first byte (1/8 full) */
    UART_ICR(base) = UART_INT_ALL;
    UART_IMSC(base) = imsc;
    UART_CR(base) = UART_CR_ENABLE;
}

void boardInit(void)
{
    VIC_INTENCLEAR = 0xFFFFFFFFu;
    VIC_INTSELECT = 0; /* all IRQ, no FIQ */
    VIC_DEFVECTADDR = 0;
    VIC_VECTADDRN(0) = (INT32U)uart0Isr; /* slot 0: highest priority */
    VIC_VECTCNTLN(0) = VIC_CNTL_ENABLE | IRQ_UART0;
    VIC_VECTADDRN(1) = (INT32U)timer0Isr;
    VIC_VECTCNTLN(1) = VIC_CNTL_ENABLE | IRQ_TIMER0;

    uartSetup(UART0_BASE, UART_INT_RX | UART_INT_RT);
    uartSetup(UART1_BASE, 0);

    TIMER_CTRL = 0;
    TIMER_LOAD = TIMER_HZ / 1000u;
    TIMER_INTCLR = 1;
    TIMER_CTRL = TIMER_CTRL_RUN;

    VIC_INTENABLE = (1u << IRQ_UART0) | (1u << IRQ_TIMER0);
    boardIrqRestore(boardIrqSave() & ~0x80u);
}

INT32U boardTicks(void)
{
    return ticks;
}

INT32U boardStamp(void)
{
    return SYS_24MHZ;
}

void boardIdle(void)
{
    /* Nothing to sleep on here: the emulated TI925T's wait for interrupt
     * (CP15 c15, c8) aborts qemu 7.2, and the usual ARM9 form (c7, c0, 4)
     * is a cache operation on this core. The caller polls. */
}

void boardModulePut(INT8U ucByte)
{
    while (UART_FR(UART0_BASE) & UART_FR_TXFF) {
    }
    UART_DR(UART0_BASE) = ucByte;
}

void boardConsolePut(char c)
{
    while (UART_FR(UART1_BASE) & UART_FR_TXFF) {
    }
    UART_DR(UART1_BASE) = (INT8U)c;
}

/* ARM semihosting: operation in r0, argument block in r1, SVC 0x123456. */
static INT32U semihost(INT32U op, void* arg)
{
    register INT32U r0 __asm__("r0") = op;
    register void* r1 __asm__("r1") = arg;
    __asm__ __volatile__("svc 0x123456" : "+r"(r0) : "r"(r1) : "memory");
    return r0;
}

#define SEMI_SYS_GET_CMDLINE 0x15u
#define SEMI_SYS_EXIT_EXTENDED 0x20u
#define SEMI_APPLICATION_EXIT 0x20026u

const char* boardArgs(void)
{
    static char text[160];
    INT32U block[2];
    block[0] = (INT32U)text;
    block[1] = sizeof text - 1u;
    if (semihost(SEMI_SYS_GET_CMDLINE, block) != 0) text[0] = '\0';
    text[sizeof text - 1u] = '\0';
    return text;
}

void boardExit(int code)
{
    INT32U block[2];
    block[0] = SEMI_APPLICATION_EXIT;
    block[1] = (INT32U)code;
    semihost(SEMI_SYS_EXIT_EXTENDED, block);
    for (;;) {
    }
}
