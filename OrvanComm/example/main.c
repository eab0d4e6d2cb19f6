/* SPDX-License-Identifier: MIT */
/*
 * Example host firmware for the Orvan-LK420: the module's test cycle, as a
 * host firmware runs it over Pellmod.
 *
 * Each cycle reads the identity (seven fields), node ID, bit-rate index,
 * bit-rate value and node state, writes a fresh pattern into the module's
 * input buffer, reads the output buffer back, and reads the network time.
 * Every command waits for its answer with a bounded wait on the tick; an
 * answer that does not come in time is counted against its command. One
 * line per cycle goes to the console.
 *
 * Arguments (from the board, "key=value" words):
 *   cycles=N    cycles to run, 0 for no end (default 0)
 *   wait=MS     time allowed for each answer (default 250)
 *   pressure=R  after the cycles, R rounds of output-buffer reads that
 *               arrive while the main loop copies the same row (default 0)
 */
#include "board.h"
#include "support.h"
#include "uartDriver.h"

/* The commands of one cycle, in the order they are sent. */
typedef struct {
    INT8U ucCmd;
    INT8U ucMode;
    const char* pName;
} STEP;

enum {
    ST_TYPE,
    ST_SW,
    ST_HW,
    ST_PRODUCT,
    ST_REV,
    ST_SERIAL,
    ST_NAME,
    ST_NODE,
    ST_RATEINDEX,
    ST_RATE,
    ST_STATE,
    ST_IN,
    ST_OUT,
    ST_TIME,
    ST_COUNT
};

static const STEP steps[ST_COUNT] = {
    {0x01, 1, "type"},   {0x01, 2, "sw"},   {0x01, 3, "hw"},   {0x01, 4, "product"},   {0x01, 5, "rev"},
    {0x01, 6, "serial"}, {0x01, 7, "name"}, {0x12, 1, "node"}, {0x13, 1, "rateIndex"}, {0x14, 1, "rate"},
    {0x16, 1, "state"},  {0x10, 0, "in"},   {0x11, 0, "out"},  {0x19, 1, "time"},
};

static INT32U timeouts[ST_COUNT];
static INT32U sent;
static INT32U waitMs;

static INT8U rowStatusTake(const STEP* s)
{
    return s->ucCmd == 0x19 ? netTimeStatusGet() : ackStatusGet(s->ucCmd, s->ucMode);
}

/* Sends a step's command and waits for its answer: the answer's status (0,
 * or 1 for the module's error flag), or 0xFF when none came in time. A
 * status left from an answer that came after its wait had ended is thrown
 * away first, so the wait sees only an answer to this command. */
static INT8U exchange(unsigned step, INT8U* ucDat, INT32U ucLen)
{
    const STEP* s = &steps[step];
    INT32U start;
    (void)rowStatusTake(s);
    usrCmdDataSend(s->ucCmd, s->ucMode, ucDat, ucLen);
    ++sent;
    start = boardTicks();
    for (;;) {
        const INT8U status = rowStatusTake(s);
        if (status != 0xFF) return status;
        if (boardTicks() - start >= waitMs) break;
        boardIdle();
    }
    ++timeouts[step];
    return 0xFF;
}

static INT32U le32(const INT8U* b)
{
    return (INT32U)b[0] | (INT32U)b[1] << 8 | (INT32U)b[2] << 16 | (INT32U)b[3] << 24;
}

/* " key=" and the answer: hexadecimal, "err" for the module's error flag,
 * "-" for no answer. */
static void putAnswer(const char* key, INT8U status, INT32U v, unsigned digits)
{
    putText(key);
    boardConsolePut('=');
    if (status == 0)
        putHex(v, digits);
    else
        putText(status == 0xFF ? "-" : "err");
    boardConsolePut(' ');
}

/* Steps first .. last, each answer a value of 1 or 4 bytes, least
 * significant byte first. */
static void valuesRead(unsigned first, unsigned last)
{
    INT8U buf[4];
    unsigned i;
    for (i = first; i <= last; ++i) {
        const INT8U status = exchange(i, 0, 0);
        const INT8U n = ackDataGet(steps[i].ucCmd, steps[i].ucMode, buf, sizeof buf);
        putAnswer(steps[i].pName, status, n == 4 ? le32(buf) : buf[0], n == 4 ? 8 : 2);
    }
}

/* The identity's name: 11 bytes of text, NUL-padded. */
static void nameRead(void)
{
    INT8U buf[11];
    unsigned i;
    const INT8U status = exchange(ST_NAME, 0, 0);
    putText("name=");
    if (status != 0) {
        putText(status == 0xFF ? "-" : "err");
    } else {
        ackDataGet(0x01, 7, buf, sizeof buf);
        for (i = 0; i < sizeof buf && buf[i] != 0; ++i)
            boardConsolePut(buf[i] >= 0x20 && buf[i] < 0x7F ? (char)buf[i] : '.');
    }
    boardConsolePut(' ');
}

/* The input pattern of a cycle. It carries a whole, well-checked node-state
 * answer (state 0x66) at a place that moves from cycle to cycle, so the
 * output buffer's answer holds a frame in its payload: a receiver that took
 * it would show that node state or lose the output buffer. */
static void cyclePattern(INT32U cycle, INT8U* p)
{
    static const INT8U inner[7] = {0x7E, 0x16, 0x02, 0x11, 0x01, 0x66, 0x1C};
    const unsigned at = 2u + cycle % 30u;
    unsigned i;
    for (i = 0; i < OUT_READ_LEN; ++i) p[i] = (INT8U)(cycle * 31u + i * 7u + 1u);
    for (i = 0; i < sizeof inner; ++i) p[at + i] = inner[i];
}

static void processData(INT32U cycle)
{
    INT8U in[OUT_READ_LEN];
    INT8U out[OUT_READ_LEN];
    INT8U ask = OUT_READ_LEN;
    INT8U status;
    unsigned i;
    cyclePattern(cycle, in);
    status = exchange(ST_IN, in, sizeof in);
    putText("in=");
    putText(status == 0 ? "ok " : status == 0xFF ? "- " : "err ");

    status = exchange(ST_OUT, &ask, 1);
    putText("out=");
    if (status != 0) {
        putText(status == 0xFF ? "- " : "err ");
        return;
    }
    ackDataGet(0x11, 0, out, sizeof out);
    for (i = 0; i < sizeof out && out[i] == in[i]; ++i) {
    }
    putText(i == sizeof out ? "ok " : "bad ");
}

static void putDec2(INT32U v)
{
    if (v < 10u) boardConsolePut('0');
    putDec(v);
}

/* TIME_OF_DAY: milliseconds since midnight, days since 1 January 1984. */
static void netTimeFetch(void)
{
    INT8U t[6];
    const INT8U status = exchange(ST_TIME, 0, 0);
    INT32U ms;
    putText("time=");
    if (status != 0) {
        putText(status == 0xFF ? "- " : "err ");
        return;
    }
    netTimeDataGet(t);
    ms = le32(t) & 0x0FFFFFFFu;
    putDec((INT32U)t[4] | (INT32U)t[5] << 8);
    boardConsolePut('+');
    putDec2(ms / 3600000u);
    boardConsolePut(':');
    putDec2(ms / 60000u % 60u);
    boardConsolePut(':');
    putDec2(ms / 1000u % 60u);
    boardConsolePut('.');
    putDec(ms % 1000u / 100u);
    putDec2(ms % 100u);
    boardConsolePut(' ');
}

static INT32U timeoutTotal(void)
{
    INT32U n = 0;
    unsigned i;
    for (i = 0; i < ST_COUNT; ++i) n += timeouts[i];
    return n;
}

/* ---- Interrupt pressure ---------------------------------------------------
 * Output-buffer answers that arrive while the main loop copies the same row:
 * each round writes eight numbered patterns into the input buffer, each
 * followed by an output-buffer read, without waiting, and copies the row in
 * a tight loop while the answers are filed. A copy must be one answer's
 * bytes, a whole pattern of one number, never a mix of two. */

#define PRESSURE_BATCH 8u

static void pressurePattern(INT32U j, INT8U* p)
{
    unsigned i;
    p[0] = (INT8U)j;
    p[1] = (INT8U)(j >> 8);
    for (i = 2; i < OUT_READ_LEN; ++i) p[i] = (INT8U)(j * 29u + i * 113u);
}

/* The number of the pattern the copy holds, or 0 when it is not one. */
static INT32U patternOf(const INT8U* p, INT32U last)
{
    INT8U want[OUT_READ_LEN];
    const INT32U j = (INT32U)p[0] | (INT32U)p[1] << 8;
    unsigned i;
    if (j == 0 || j > last) return 0;
    pressurePattern(j, want);
    for (i = 0; i < OUT_READ_LEN; ++i)
        if (p[i] != want[i]) return 0;
    return j;
}

static void pressureRun(INT32U rounds)
{
    INT32U j = 0, copies = 0, overlapped = 0, mixed = 0, round;
    const INT32U filedBefore = uartOutFiled();
    INT8U ask = OUT_READ_LEN;
    for (round = 0; round < rounds; ++round) {
        const INT32U target = uartOutFiled() + PRESSURE_BATCH;
        const INT32U start = boardTicks();
        unsigned k;
        for (k = 0; k < PRESSURE_BATCH; ++k) {
            INT8U p[OUT_READ_LEN];
            pressurePattern(++j, p);
            usrCmdDataSend(0x10, 0, p, sizeof p);
            usrCmdDataSend(0x11, 0, &ask, 1);
            sent += 2;
        }
        while ((INT32S)(uartOutFiled() - target) < 0 && boardTicks() - start < waitMs) {
            INT8U copy[OUT_READ_LEN];
            const INT32U before = uartOutFiled();
            ackDataGet(0x11, 0, copy, sizeof copy);
            if (before == filedBefore) continue; /* no answer of this run yet */
            ++copies;
            if (uartOutFiled() != before) ++overlapped;
            if (patternOf(copy, j) == 0) ++mixed;
        }
    }
    (void)ackStatusGet(0x10, 0);
    (void)ackStatusGet(0x11, 0);
    putText("pressure ");
    putField("rounds", rounds);
    putField("answers", uartOutFiled() - filedBefore);
    putField("copies", copies);
    putField("overlapped", overlapped);
    putField("mixed", mixed);
    putText("\r\n");
}

static void cycleTotalsPrint(INT32U cycles, INT32U cycleUs)
{
    RXSTATS rx;
    unsigned i;
    uartRxStats(&rx);
    putText("done ");
    putField("cycles", cycles);
    putField("sent", sent);
    putField("timeouts", timeoutTotal());
    putField("filed", rx.ulFiled);
    putField("unknown", rx.ulUnknown);
    putField("length", rx.ulLength);
    putField("check", rx.ulCheck);
    putField("badlen", rx.ulBadLen);
    putField("stalled", rx.ulStalled);
    putField("junk", rx.ulJunk);
    putField("cycle_us", cycles ? cycleUs / cycles : 0);
    putField("irq_max_stamp", rx.ulIrqMax);
    putField("irq_stack", stackUsedIrq());
    putField("main_stack", stackUsedMain());
    putText("\r\ntimeouts");
    for (i = 0; i < ST_COUNT; ++i) {
        boardConsolePut(' ');
        putText(steps[i].pName);
        boardConsolePut('=');
        putDec(timeouts[i]);
    }
    putText("\r\n");
}

int main(void)
{
    const char* args;
    INT32U cycles, pressure, cycle, totalUs = 0;
    boardInit();
    args = boardArgs();
    cycles = argValue(args, "cycles", 0);
    waitMs = argValue(args, "wait", 250);
    pressure = argValue(args, "pressure", 0);

    putText("orvan example firmware: ");
    putText(args);
    putText("\r\n");
    for (cycle = 1; cycles == 0 || cycle <= cycles; ++cycle) {
        const INT32U before = timeoutTotal();
        const INT32U t0 = boardStamp();
        INT32U us;
        putField("cycle", cycle);
        valuesRead(ST_TYPE, ST_SERIAL);
        nameRead();
        valuesRead(ST_NODE, ST_STATE);
        processData(cycle);
        netTimeFetch();
        us = (boardStamp() - t0) / (boardStampHz / 1000000u);
        totalUs += us;
        putField("us", us);
        putField("to", timeoutTotal() - before);
        putText("\r\n");
    }
    if (pressure) pressureRun(pressure);
    cycleTotalsPrint(cycle - 1, totalUs);
    boardExit(0);
    return 0;
}
