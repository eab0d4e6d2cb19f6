/* SPDX-License-Identifier: MIT */
/*
 * libPellmod.a itself on an ARMv4T core (qemu-arm -cpu ti925t): a bare
 * program with its own _start, memcpy and uartSendCmdDat, as a firmware
 * links the library. Exits with 0 when every check holds, otherwise with
 * the number of the first failed check; Linux system calls through SVC.
 */
#include "Pellmod.h"

static INT8U sentCmd, sentMode, sentUart;
static INT8U* sentDat;
static INT32U sentLen;

int uartSendCmdDat(INT8U ucCmd, INT8U ucMode, INT8U ucUart, INT8U* ucDat, INT32U ucLen)
{
    sentCmd = ucCmd;
    sentMode = ucMode;
    sentUart = ucUart;
    sentDat = ucDat;
    sentLen = ucLen;
    return 42;
}

void* memcpy(void* dst, const void* src, size_t n)
{
    INT8U* d = dst;
    const INT8U* s = src;
    while (n--) *d++ = *s++;
    return dst;
}

static void sysExit(int code)
{
    register int r0 __asm__("r0") = code;
    register int r7 __asm__("r7") = 1;
    __asm__ __volatile__("svc #0" : : "r"(r0), "r"(r7));
    for (;;) {
    }
}

static COMMFORAT answer(INT8U cmd, INT8U mode, INT8U err, INT8U fill)
{
    static const COMMFORAT empty;
    COMMFORAT r = empty;
    unsigned i;
    r.ucFrameHeader = FRAMEHEADER;
    r.ucCmd = cmd;
    r.ucSegPar.ucErr = err;
    r.ucDatBuf[0] = mode;
    for (i = 1; i < MAXDATLEN; ++i) r.ucDatBuf[i] = fill;
    r.ucCRC = 0xC5;
    return r;
}

static int checks(void)
{
    INT8U buf[48];
    INT8U code[5] = {0x11, 0x22, 0x33, 0x44, 0x55};
    unsigned i;

    if (ackStatusGet(0x16, 1) != 0xFF) return 1;
    if (cmdCodeFind(answer(0x16, 1, 1, 0x05)) != TRUE) return 2;
    if (ackStatusGet(0x16, 1) != 1) return 3;
    if (ackStatusGet(0x16, 1) != 0xFF) return 4;
    if (ackDataGet(0x16, 1, buf, 4) != 1 || buf[0] != 0x05) return 5;
    if (cmdCodeFind(answer(0x19, 1, 0, 0x01)) != FALSE || ackStatusGet(0x19, 1) != 0xFF) return 6;
    if (cmdCodeFind(answer(0x11, 7, 0, 0x3C)) != TRUE || ackStatusGet(0x11, 0) != 0) return 7;
    if (ackDataGet(0x11, 0, buf, sizeof buf) != MAXDATLEN) return 8;
    for (i = 0; i + 1 < MAXDATLEN; ++i) {
        if (buf[i] != 0x3C) return 9;
    }
    if (buf[MAXDATLEN - 1] != 0xC5) return 10;
    if (usrCmdDataSend(0x15, 0, code, 5) != 42) return 11;
    if (sentCmd != 0x15 || sentMode != 0 || sentUart != 0 || sentDat != code || sentLen != 6) return 12;
    return 0;
}

void _start(void)
{
    sysExit(checks());
}
