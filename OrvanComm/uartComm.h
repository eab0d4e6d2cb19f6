/* SPDX-License-Identifier: MIT */
/*
 * Frame record of the UART link to the Orvan-LK420.
 *
 * Wire layout of one frame (N + 5 bytes, no byte escaping):
 *   0x7E | cmd | N | segment byte | N payload bytes (mode byte first) | XOR check
 * The segment byte packs ucErr (bit 7), ucAllDatSegSize (bits 6..4),
 * ucReserve (bit 3) and ucDatSegNum (bits 2..0).
 *
 * MAXDATLEN is the payload capacity of the record (mode byte included). The
 * firmware uses 40; a build may define another value before including this
 * header (the host tool uses 128).
 */
#ifndef UARTCOMM_H
#define UARTCOMM_H

#include "kvTypes.h"

#define FRAMEHEADER 0x7E
#define UARTNUM 0

#ifndef MAXDATLEN
#define MAXDATLEN 40
#endif

typedef struct {
    INT8U ucPdatLen; /* N: payload bytes carried, mode byte included */
} COMMCMD;

typedef struct {
    INT8U ucErr;           /* 0 = no error, 1 = the module reports an error */
    INT8U ucAllDatSegSize; /* segment count of the transfer (1 for one frame) */
    INT8U ucReserve;       /* reserved flag */
    INT8U ucDatSegNum;     /* number of this segment (1 for one frame) */
} COMMCMDINFO;

typedef struct {
    INT8U ucFrameHeader;       /* FRAMEHEADER */
    INT8U ucCmd;               /* command code */
    COMMCMD ucCmdInf;          /* payload length */
    COMMCMDINFO ucSegPar;      /* segment parameters */
    INT8U ucDatBuf[MAXDATLEN]; /* mode byte, then data bytes */
    INT8U ucCRC;               /* check byte of a received frame */
} COMMFORAT, *PCOMMFORAT;

#endif /* UARTCOMM_H */
