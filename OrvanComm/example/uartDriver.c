/* SPDX-License-Identifier: MIT */
/*
 * The firmware's UART layer: command framing and the receive interrupt's
 * frame reassembly (the rule it follows is in uartDriver.h).
 */
#include "uartDriver.h"

#include "board.h"

#define FRAME_OVERHEAD 5u /* start, command, N, segment byte, check */
#define FRAME_MAX (MAXDATLEN + FRAME_OVERHEAD)
#define NO_ANSWER 0xFFu

/* ---- Sending ------------------------------------------------------------- */

/* Frames a command (segment byte 0x11: no error, one segment of one) and
 * writes it to the module's UART. ucUart is the UART number: this board has
 * the module on UARTNUM only. ucLen is N, the mode byte included. Returns
 * the bytes written, 0 when the frame was refused (another UART, N of 0 or
 * above MAXDATLEN). */
int uartSendCmdDat(INT8U ucCmd, INT8U ucMode, INT8U ucUart, INT8U* ucDat, INT32U ucLen)
{
    INT8U frame[FRAME_MAX];
    INT32U i;
    INT8U x = 0;
    if (ucUart != UARTNUM || ucLen == 0 || ucLen > MAXDATLEN) return 0;
    frame[0] = FRAMEHEADER;
    frame[1] = ucCmd;
    frame[2] = (INT8U)ucLen;
    frame[3] = 0x11;
    frame[4] = ucMode;
    for (i = 1; i < ucLen; ++i) frame[4 + i] = ucDat[i - 1];
    for (i = 0; i < ucLen + 4; ++i) x ^= frame[i];
    frame[ucLen + 4] = x;
    for (i = 0; i < ucLen + FRAME_OVERHEAD; ++i) boardModulePut(frame[i]);
    return (int)(ucLen + FRAME_OVERHEAD);
}

/* ---- The network-time row ------------------------------------------------ */

static volatile INT8U netTimeStatus = NO_ANSWER;
static INT8U netTimeData[6];

INT8U netTimeStatusGet(void)
{
    const INT32U irq = boardIrqSave();
    const INT8U s = netTimeStatus;
    netTimeStatus = NO_ANSWER;
    boardIrqRestore(irq);
    return s;
}

void netTimeDataGet(INT8U* ucBuf)
{
    const INT32U irq = boardIrqSave();
    INT32U i;
    for (i = 0; i < sizeof netTimeData; ++i) ucBuf[i] = netTimeData[i];
    boardIrqRestore(irq);
}

/* Interrupt side: data first, the status last. */
static INT8U netTimeFile(const COMMFORAT* rec)
{
    INT32U i;
    if (rec->ucCmd != 0x19 || rec->ucDatBuf[0] != 1) return FALSE;
    for (i = 0; i < sizeof netTimeData; ++i) netTimeData[i] = rec->ucDatBuf[1 + i];
    netTimeStatus = rec->ucSegPar.ucErr;
    return TRUE;
}

/* ---- Receiving ----------------------------------------------------------- */

static RXSTATS stats;
static INT8U rxBuf[FRAME_MAX];
static INT32U rxLen;
static INT32U rxLastByte; /* tick of the last byte received */

/* The payload length N this firmware expects in the answer to (cmd, mode);
 * 0 for pairs it never sends, which are left to the rows to refuse. */
static INT32U answerLenExpected(INT8U cmd, INT8U mode)
{
    switch (cmd) {
        case 0x01:
            return mode == 7 ? 12u : 5u; /* identity: 4 bytes, the name 11 */
        case 0x11:
            return 1u + OUT_READ_LEN; /* the output buffer, as many as asked */
        case 0x14:
            return mode == 1 ? 5u : 2u; /* the bit-rate value: 4 bytes */
        case 0x19:
            return 7u; /* network time: 6 bytes */
        case 0x02:
        case 0x10:
        case 0x12:
        case 0x13:
        case 0x15:
        case 0x16:
            return 2u; /* one status or value byte */
        default:
            return 0u;
    }
}

/* Decodes the verified frame at the front and files it. */
static void answerFile(INT32U n)
{
    COMMFORAT rec;
    INT8U* p = (INT8U*)&rec;
    INT32U i;
    INT32U want;
    for (i = 0; i < sizeof rec; ++i) p[i] = 0; /* nothing of an earlier answer */
    rec.ucFrameHeader = FRAMEHEADER;
    rec.ucCmd = rxBuf[1];
    rec.ucCmdInf.ucPdatLen = (INT8U)n;
    rec.ucSegPar.ucErr = (INT8U)(rxBuf[3] >> 7);
    rec.ucSegPar.ucAllDatSegSize = (INT8U)((rxBuf[3] >> 4) & 7u);
    rec.ucSegPar.ucDatSegNum = (INT8U)(rxBuf[3] & 7u);
    for (i = 0; i < n; ++i) rec.ucDatBuf[i] = rxBuf[4 + i];
    rec.ucCRC = rxBuf[4 + n];

    want = answerLenExpected(rec.ucCmd, rec.ucDatBuf[0]);
    if (want != 0 && want != n) {
        ++stats.ulLength;
    } else if (rec.ucSegPar.ucAllDatSegSize != 1) {
        ++stats.ulUnknown; /* a part of a multi-frame transfer: none is expected */
    } else if (cmdCodeFind(rec) || netTimeFile(&rec)) {
        ++stats.ulFiled;
        if (rec.ucCmd == 0x11) ++stats.ulOutFiled;
    } else {
        ++stats.ulUnknown;
    }
}

/* Drops n bytes from the front, then everything up to the next start byte. */
static void rxDrop(INT32U n)
{
    INT32U from = n;
    INT32U i;
    while (from < rxLen && rxBuf[from] != FRAMEHEADER) {
        ++from;
        ++stats.ulJunk;
    }
    for (i = from; i < rxLen; ++i) rxBuf[i - from] = rxBuf[i];
    rxLen -= from;
}

/* Judges the frames at the front for as long as one is complete. On return
 * the buffer is empty or holds the start of a plausible frame. */
static void rxScan(void)
{
    while (rxLen >= 3) {
        const INT32U n = rxBuf[2];
        INT32U i;
        INT8U x = 0;
        if (n == 0 || n > MAXDATLEN) {
            ++stats.ulBadLen;
            rxDrop(1);
            continue;
        }
        if (rxLen < n + FRAME_OVERHEAD) return; /* wait for the rest */
        for (i = 0; i < n + 4; ++i) x ^= rxBuf[i];
        if (x != rxBuf[n + 4]) {
            ++stats.ulCheck;
            rxDrop(1);
            continue;
        }
        answerFile(n);
        rxDrop(n + FRAME_OVERHEAD);
    }
}

void uartRxByte(INT8U ucByte)
{
    const INT32U start = boardStamp();
    INT32U spent;
    rxLastByte = boardTicks();
    if (rxLen == 0 && ucByte != FRAMEHEADER) {
        ++stats.ulJunk;
    } else {
        rxBuf[rxLen++] = ucByte; /* rxScan leaves room for one more byte */
        rxScan();
    }
    spent = boardStamp() - start;
    if (spent > stats.ulIrqMax) stats.ulIrqMax = spent;
}

void uartRxTick(INT32U ulNow)
{
    if (rxLen == 0 || ulNow - rxLastByte < RX_IDLE_MS) return;
    ++stats.ulStalled;
    rxLastByte = ulNow;
    rxDrop(1);
    rxScan();
}

void uartRxStats(RXSTATS* pStats)
{
    const INT32U irq = boardIrqSave();
    *pStats = stats;
    boardIrqRestore(irq);
}

INT32U uartOutFiled(void)
{
    return *(volatile INT32U*)&stats.ulOutFiled;
}
