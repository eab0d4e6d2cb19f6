/* SPDX-License-Identifier: MIT */
/*
 * Pellmod: the acknowledge table of a firmware that drives the Orvan-LK420
 * over its UART.
 *
 * Every command the firmware sends is answered by the module with a frame of
 * the same command code and mode byte. The table has one row per expected
 * answer (24 rows). The firmware's UART layer decodes each answer into a
 * COMMFORAT record and files it with cmdCodeFind; the sender then takes the
 * row's status with ackStatusGet and copies the answer's data with ackDataGet.
 *
 * Status of a row: 0xFF = no answer since the last take, 0 = answered,
 * 1 = answered with the module's error flag. A take returns the status and
 * leaves 0xFF in the row. A second answer before a take overwrites the first.
 *
 * The library is one object module: no allocation, no static constructors,
 * no library calls but those listed under "What the firmware provides".
 * Storage: 24 status bytes, 94 bytes of data areas and a 2-byte filing
 * counter; the rows themselves are constant.
 */
#ifndef PELLMOD_H
#define PELLMOD_H

#include <stddef.h>
#if defined(__cplusplus) && __STDC_HOSTED__
#include <string.h> /* hosted C++: the C library declares memcpy itself, noexcept included */
#endif

#include "uartComm.h"

/* The library is built with the firmware's 40-byte record; a different
 * MAXDATLEN would hand cmdCodeFind a record of another layout. */
#if MAXDATLEN != 40
#error "Pellmod is built for MAXDATLEN 40: include Pellmod.h without redefining MAXDATLEN"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Operations ---------------------------------------------------------- */

/* Takes the status of the row for (ucCmd, ucMode) and leaves 0xFF in it, in
 * one atomic step: 0 answered, 1 answered with the module's error flag,
 * 0xFF no answer since the last take or no such row. Commands 0x10 and 0x11
 * match their row whatever the mode. */
INT8U ackStatusGet(INT8U ucCmd, INT8U ucMode);

/* Copies the row's data into ucBuf: the row's length or ucDatLen bytes,
 * whichever is smaller, and returns that count. 0 when no row matches, with
 * ucBuf left alone. The status is not touched. The copy always holds the
 * bytes of one answer, never a mix of two. */
INT8U ackDataGet(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen);

/* Files a decoded answer: command comInfo.ucCmd, mode comInfo.ucDatBuf[0].
 * Copies exactly the row's length from the byte after the mode byte on (the
 * 40-byte output-buffer row takes its last byte from comInfo.ucCRC), then
 * sets the row's status to comInfo.ucSegPar.ucErr. TRUE when a row matched,
 * FALSE when none did (the answer is dropped, nothing changes). It files
 * whatever the answer's length: bytes of the row past a short answer's
 * payload were never sent by the module, so a receive path that calls it
 * should drop an answer whose length is not the one it expects (only it
 * knows how many output-buffer bytes its read asked for), as the example
 * firmware's UART layer does. */
INT8U cmdCodeFind(COMMFORAT comInfo);

/* Sends command ucCmd with mode byte ucModeCmd and the ucLen data bytes at
 * ucDat: calls uartSendCmdDat(ucCmd, ucModeCmd, 0, ucDat, ucLen + 1) and
 * returns its result unchanged. ucLen is not checked here: a frame carries
 * at most MAXDATLEN - 1 (39) data bytes, and refusing more is up to the
 * UART layer. */
INT32U usrCmdDataSend(INT8U ucCmd, INT8U ucModeCmd, INT8U* ucDat, INT32U ucLen);

/* ---- What the firmware provides -------------------------------------------
 * The library calls nothing else; linking fails until both exist.
 *
 * uartSendCmdDat: the UART layer's send operation, called by usrCmdDataSend
 * only, in the caller's context.
 *   ucCmd   command code
 *   ucMode  mode byte, the frame's first payload byte
 *   ucUart  always 0 from this library (UARTNUM); its meaning is the UART
 *           layer's own
 *   ucDat   the data bytes after the mode byte; not kept after the call
 *   ucLen   payload length N, mode byte included (data bytes + 1)
 *   Result: handed back by usrCmdDataSend as it is; this library does not
 *   look at it.
 *
 * memcpy: the standard C memory copy (dst and src do not overlap; n may be
 * 0, and dst then null when ackDataGet was given a null ucBuf). Called by ackDataGet and by cmdCodeFind, so
 * also from the receive interrupt: it must be callable there (no locks, no static state).
 */
int uartSendCmdDat(INT8U ucCmd, INT8U ucMode, INT8U ucUart, INT8U* ucDat, INT32U ucLen);

#if !(defined(__cplusplus) && __STDC_HOSTED__)
void* memcpy(void* dst, const void* src, size_t n);
#endif

/* ---- Interrupts and the main loop -----------------------------------------
 * The target is a single core: an ARM7TDMI (ARMv4T) or a Cortex-M (ARMv6-M,
 * ARMv7-M, ARMv7E-M, ARMv8-M), one build of the library for each multilib
 * directory of arm-none-eabi-gcc. The library takes no locks; it masks
 * interrupts only on ARMv6-M, for the two instructions of the take.
 *
 * cmdCodeFind: from the UART receive interrupt or from the main loop, but
 *   from one of them only: one filer at a time. It never waits.
 * ackStatusGet: from the main loop, never from an interrupt that can preempt
 *   cmdCodeFind (such a take could return an earlier answer's status while
 *   the data area is half overwritten). The take is one step no interrupt
 *   can split, so an answer filed by an interrupt is never lost between
 *   reading the status and clearing it: SWPB on the ARM7TDMI; LDREXB and
 *   STREXB on Cortex-M cores from ARMv7-M on (an interrupt between them
 *   makes the store fail and the take run again); on ARMv6-M (Cortex-M0,
 *   M0+), which has neither, the load and the store with interrupts masked
 *   (PRIMASK saved before and put back after).
 * ackDataGet: from the main loop, never from an interrupt that can preempt
 *   cmdCodeFind (on Cortex-M: not from a handler of higher priority than the
 *   receive interrupt's). A filing that interrupts the copy makes the copy start over,
 *   so the result is always one answer's bytes. A copy that preempts a
 *   filing is not covered: it may see a half-filed answer.
 * usrCmdDataSend: wherever the firmware's uartSendCmdDat may be called.
 *
 * After a take that returned 0 or 1 the answer's data is complete; a later
 * answer for the same row may replace it before ackDataGet runs.
 */

#ifdef __cplusplus
}
#endif

#endif /* PELLMOD_H */
