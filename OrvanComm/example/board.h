/* SPDX-License-Identifier: MIT */
/*
 * What the example firmware needs from its board: one header, one file per
 * board (boardVersatile.c for the emulated ARM Versatile/PB, an ARM7TDMI-class
 * board; boardMps2.c for the emulated Cortex-M3 MPS2 AN385; an LPC2xxx board
 * gets a boardLpc2xxx.c with the same functions).
 *
 * The board owns the interrupt controller, the module's UART, the console
 * UART and the tick timer. Its interrupt handlers call back into the UART
 * layer (uartRxByte, uartRxTick) and count the tick; nothing else of the
 * firmware touches a peripheral register.
 */
#ifndef BOARD_H
#define BOARD_H

#include <pellmod/kvTypes.h>

/* Line rate of the module's UART (8 data bits, no parity, 1 stop bit). */
#define BOARD_MODULE_BAUD 115200u

/* Sets up the interrupt controller, both UARTs and the 1 ms tick, and
 * enables interrupts. Called once by main before anything else. */
void boardInit(void);

/* Milliseconds since boardInit, from the tick interrupt; wraps after 49
 * days. Compare by difference. */
INT32U boardTicks(void);

/* A free-running counter for measuring short spans (boardStampHz counts a
 * second: 24 MHz on the Versatile/PB, 25 MHz on the MPS2), read from any
 * context. */
extern const INT32U boardStampHz;
INT32U boardStamp(void);

/* Waits until the next interrupt has been handled (the core sleeps where the
 * board can; otherwise it returns at once and the caller polls). */
void boardIdle(void);

/* Writes one byte to the module's UART, waiting for room in its transmit
 * FIFO. Main loop only. */
void boardModulePut(INT8U ucByte);

/* Writes one character to the console UART (the firmware's result lines),
 * waiting for room. Main loop only. */
void boardConsolePut(char c);

/* The firmware's arguments as one text ("cycles=50 wait=250"), or an empty
 * text where the board has none. Valid until the next call. */
const char* boardArgs(void);

/* Ends the program where the board can (the emulator exits with code); on a
 * board without a host it stops in a loop. */
void boardExit(int code);

/* Interrupt mask of the core around a short main-loop section that shares
 * data with an interrupt handler (ARM7TDMI: the I bit of the CPSR;
 * Cortex-M: PRIMASK). */
INT32U boardIrqSave(void);
void boardIrqRestore(INT32U ulState);

/* ---- Called by the board's interrupt handlers (uartDriver.c) ---------------- */

/* One byte received on the module's UART. */
void uartRxByte(INT8U ucByte);
/* Once per tick, after the tick count has advanced. */
void uartRxTick(INT32U ulNow);

#endif /* BOARD_H */
