/* SPDX-License-Identifier: MIT */
/*
 * The firmware's UART layer for the Orvan-LK420: what Pellmod expects of the
 * firmware it is linked into.
 *
 * Sending: uartSendCmdDat (declared in Pellmod.h) frames a command and
 * writes it to the module's UART; main loop only.
 *
 * Receiving: the UART receive interrupt hands every byte to uartRxByte,
 * which reassembles frames one byte at a time and files each verified
 * answer. The receiver holds at most one frame (MAXDATLEN + 5 bytes) and
 * guarantees:
 *   - a frame is judged only once all its bytes are there: a start byte
 *     with a plausible length (1 .. MAXDATLEN) is waited for, so nothing
 *     inside a frame that is still arriving is looked at, and a good frame
 *     is taken whole (a frame-shaped run of bytes in its payload is data);
 *   - a start byte whose length is implausible, whose check byte fails, or
 *     whose frame stops arriving for RX_IDLE_MS, is dropped alone, and the
 *     search for the next start byte goes on from the byte after it, among
 *     the bytes already held; so a stray or damaged byte costs at most the
 *     frame it lands in, never the good frame behind it;
 *   - the bytes in front of a start byte are counted as junk.
 * A verified answer is checked against the length this firmware expects
 * for its command and mode (cmdCodeFind copies a row's full length whatever
 * the answer carries, so a short answer would be filed with bytes that are
 * not answer data), then filed with cmdCodeFind; the network time, for
 * which Pellmod's table has no row, is filed in a row of this layer.
 * Answers that no row takes are counted and dropped.
 */
#ifndef ORVAN_EXAMPLE_UARTDRIVER_H
#define ORVAN_EXAMPLE_UARTDRIVER_H

#include <pellmod/Pellmod.h>

/* An incomplete frame is given up after this long without a byte: longer
 * than the module leaves between the bytes of one frame, shorter than the
 * main loop waits for an answer. */
#define RX_IDLE_MS 50u

/* Bytes of the output buffer this firmware reads: the 40-byte row holds the
 * mode byte's 39 followers (a record carries at most MAXDATLEN - 1 data
 * bytes). The input-buffer write carries as many. */
#define OUT_READ_LEN (MAXDATLEN - 1)

/* What the receiver did since start; each counter is written by the
 * interrupt only and read whole by the main loop. */
typedef struct {
    INT32U ulFiled;    /* answers filed (Pellmod's rows and the network time) */
    INT32U ulUnknown;  /* verified answers no row takes (cmdCodeFind FALSE) */
    INT32U ulLength;   /* verified answers of the wrong length for their command */
    INT32U ulCheck;    /* start bytes dropped: check byte wrong */
    INT32U ulBadLen;   /* start bytes dropped: length byte 0 or above MAXDATLEN */
    INT32U ulStalled;  /* start bytes dropped: the frame stopped arriving */
    INT32U ulJunk;     /* bytes in front of a start byte */
    INT32U ulOutFiled; /* output-buffer answers filed (command 0x11) */
    INT32U ulIrqMax;   /* longest uartRxByte call, in boardStamp counts */
} RXSTATS;

void uartRxStats(RXSTATS* pStats);
/* ulOutFiled alone, in one read: cheap enough for a copy loop. */
INT32U uartOutFiled(void);

/* The network-time row (command 0x19, mode 1, 6 bytes), with the status
 * convention of Pellmod's rows: 0xFF none since the last take, 0 answered,
 * 1 answered with the error flag. Main loop only. */
INT8U netTimeStatusGet(void);
void netTimeDataGet(INT8U* ucBuf); /* 6 bytes */

#endif /* ORVAN_EXAMPLE_UARTDRIVER_H */
