/* SPDX-License-Identifier: MIT */
/*
 * The board: an ARM MPS2 with the AN385 FPGA image (Cortex-M3), as
 * qemu-system-arm emulates it (-M mps2-an385). The core's clock and the
 * peripherals' run at 25 MHz.
 *
 *   CMSDK UART0  0x40004000  the module's line, receive interrupt IRQ 0
 *   CMSDK UART1  0x40005000  the console, transmit only
 *   CMSDK timer0 0x40000000  free-running: the stamp counter (25 MHz)
 *   SysTick      0xE000E010  the 1 ms tick (core clock)
 *   NVIC         0xE000E100  IRQ enables and priorities
 *
 * The CMSDK UART holds one received byte (no FIFO): the interrupt takes
 * each byte as it comes, and the line waits while one is held. The arguments
 * and the exit go through semihosting (BKPT 0xAB on M-profile cores), which
 * a board without a debugger does not have.
 */
#include "board.h"

#define REG(addr) (*(volatile INT32U*)(addr))
#define REG8(addr) (*(volatile INT8U*)(addr))

#define CORE_HZ 25000000u
const INT32U boardStampHz = CORE_HZ;

/* CMSDK APB UART. */
#define UART0_BASE 0x40004000u
#define UART1_BASE 0x40005000u
#define UART_DATA(b) REG((b) + 0x000)
#define UART_STATE(b) REG((b) + 0x004)
#define UART_CTRL(b) REG((b) + 0x008)
#define UART_INTCLEAR(b) REG((b) + 0x00C)
#define UART_BAUDDIV(b) REG((b) + 0x010)
#define UART_STATE_TXFULL 0x1u
#define UART_STATE_RXFULL 0x2u
#define UART_STATE_OVERRUN 0xCu /* TX and RX overrun, write 1 to clear */
#define UART_CTRL_TX 0x1u
#define UART_CTRL_RX 0x2u
#define UART_CTRL_RXINT 0x8u
#define UART_INT_RX 0x2u
#define UART_INT_ALL 0xFu
#define IRQ_UART0_RX 0u

/* CMSDK APB timer. */
#define TIMER0_BASE 0x40000000u
#define TIMER_CTRL REG(TIMER0_BASE + 0x00)
#define TIMER_VALUE REG(TIMER0_BASE + 0x04)
#define TIMER_RELOAD REG(TIMER0_BASE + 0x08)
#define TIMER_CTRL_ENABLE 0x1u

/* Core peripherals. */
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define SYST_CSR_RUN 0x7u /* enabled, interrupt, core clock */
#define NVIC_ISER0 REG(0xE000E100u)
#define NVIC_ICER0 REG(0xE000E180u)
#define NVIC_ICPR0 REG(0xE000E280u)
#define NVIC_IPR(n) REG8(0xE000E400u + (n))
#define SCB_SHPR_SYSTICK REG8(0xE000ED23u)

/* Exception numbers (IPSR): SysTick, then the external interrupts. */
#define EXC_SYSTICK 15u
#define EXC_IRQ0 16u

/* The receive interrupt and the tick share the receiver's state: one
 * priority for both, so neither preempts the other (as on the ARM7TDMI,
 * where interrupts do not nest). */
#define RX_PRIORITY 0x80u

static volatile INT32U ticks;

static void uart0RxIsr(void)
{
    /* The interrupt is cleared before the byte is read: a byte that comes
     * in after the read raises it again. An overrun cannot happen while the
     * line waits for a held byte; should one be flagged, it is cleared and
     * the byte still handed on (the frame check decides). */
    UART_INTCLEAR(UART0_BASE) = UART_INT_RX;
    while (UART_STATE(UART0_BASE) & UART_STATE_RXFULL) {
        const INT8U byte = (INT8U)UART_DATA(UART0_BASE);
        if (UART_STATE(UART0_BASE) & UART_STATE_OVERRUN) UART_STATE(UART0_BASE) = UART_STATE_OVERRUN;
        uartRxByte(byte);
    }
}

static void tickIsr(void)
{
    ticks = ticks + 1u;
    uartRxTick(ticks);
}

static INT32U exceptionNumber(void)
{
    INT32U ipsr;
    __asm__ __volatile__("mrs %0, ipsr" : "=r"(ipsr));
    return ipsr & 0x1FFu;
}

/* Entered from the vector table for SysTick and every external interrupt. */
void boardIrq(void)
{
    switch (exceptionNumber()) {
        case EXC_SYSTICK:
            tickIsr();
            break;
        case EXC_IRQ0 + IRQ_UART0_RX:
            uart0RxIsr();
            break;
        default:
            break;
    }
}

static void uartSetup(INT32U base, INT32U ctrl)
{
    UART_CTRL(base) = 0;
    UART_BAUDDIV(base) = (CORE_HZ + BOARD_MODULE_BAUD / 2u) / BOARD_MODULE_BAUD;
    UART_STATE(base) = UART_STATE_OVERRUN;
    UART_INTCLEAR(base) = UART_INT_ALL;
    UART_CTRL(base) = ctrl;
}

void boardInit(void)
{
    NVIC_ICER0 = 0xFFFFFFFFu;
    NVIC_ICPR0 = 0xFFFFFFFFu;

    uartSetup(UART0_BASE, UART_CTRL_TX | UART_CTRL_RX | UART_CTRL_RXINT);
    uartSetup(UART1_BASE, UART_CTRL_TX);

    TIMER_CTRL = 0;
    TIMER_RELOAD = 0xFFFFFFFFu;
    TIMER_VALUE = 0xFFFFFFFFu;
    TIMER_CTRL = TIMER_CTRL_ENABLE;

    SYST_CSR = 0;
    SYST_RVR = CORE_HZ / 1000u - 1u;
    SYST_CVR = 0;
    SCB_SHPR_SYSTICK = RX_PRIORITY;
    NVIC_IPR(IRQ_UART0_RX) = RX_PRIORITY;
    SYST_CSR = SYST_CSR_RUN;
    NVIC_ISER0 = 1u << IRQ_UART0_RX;
    boardIrqRestore(0); /* PRIMASK clear: interrupts on */
}

INT32U boardTicks(void)
{
    return ticks;
}

INT32U boardStamp(void)
{
    return ~TIMER_VALUE; /* the timer counts down from 0xFFFFFFFF */
}

void boardIdle(void)
{
    /* Sleeps until an interrupt: at most one tick when the answer came in
     * just before. */
    __asm__ __volatile__("wfi" ::: "memory");
}

void boardModulePut(INT8U ucByte)
{
    while (UART_STATE(UART0_BASE) & UART_STATE_TXFULL) {
    }
    UART_DATA(UART0_BASE) = ucByte;
}

void boardConsolePut(char c)
{
    while (UART_STATE(UART1_BASE) & UART_STATE_TXFULL) {
    }
    UART_DATA(UART1_BASE) = (INT8U)c;
}

/* ARM semihosting on M-profile cores: operation in r0, argument block in
 * r1, BKPT 0xAB. */
static INT32U semihost(INT32U op, void* arg)
{
    register INT32U r0 __asm__("r0") = op;
    register void* r1 __asm__("r1") = arg;
    __asm__ __volatile__("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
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
