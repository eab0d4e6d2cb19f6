// The acknowledge table: one implementation for every build. A build supplies
// its constant rows, their byte areas and a Sync type with the platform's
// primitives; the operations below are the same everywhere.
//
// Sync must provide:
//   static INT8U take(INT8U* status);
//       exchange *status with 0xFF in one atomic step, acquire ordering
//   static void publish(INT8U* status, INT8U value);
//       store the status with release ordering
//   void fileBegin(); void fileEnd();
//       bracket one filing (data, then status); at most one filer at a time
//   void copy(INT8U* dst, const INT8U* src, unsigned n);
//       copy n bytes so that the result never mixes two filings
//
// Freestanding: no exceptions, no RTTI, no heap, no static constructors.
#ifndef ORVAN_ACKTABLE_H
#define ORVAN_ACKTABLE_H

#include "uartComm.h"

// One expected answer: command, mode, its status byte, its data area.
typedef struct {
    INT8U ucAckCmd;
    INT8U ucMode;
    INT8U* ucAck;
    INT8U ucDatLen;
    INT8U* ucAckBuf;
} ACKCMD;

namespace orvan {

constexpr INT8U kNoAnswer = 0xFF;

// Commands whose answers match their row whatever the mode.
constexpr bool anyModeCommand(INT8U cmd) { return cmd == 0x10 || cmd == 0x11; }

inline const ACKCMD* ackRowFind(const ACKCMD* rows, unsigned count, INT8U cmd, INT8U mode)
{
    for (unsigned i = 0; i < count; ++i) {
        if (rows[i].ucAckCmd == cmd && (rows[i].ucMode == mode || anyModeCommand(cmd))) return &rows[i];
    }
    return nullptr;
}

template <class Sync>
INT8U ackStatusTake(const ACKCMD* rows, unsigned count, INT8U cmd, INT8U mode)
{
    const ACKCMD* row = ackRowFind(rows, count, cmd, mode);
    return row ? Sync::take(row->ucAck) : kNoAnswer;
}

template <class Sync>
INT8U ackDataCopy(const ACKCMD* rows, unsigned count, Sync& sync, INT8U cmd, INT8U mode, INT8U* buf,
                  INT8U len)
{
    const ACKCMD* row = ackRowFind(rows, count, cmd, mode);
    if (!row) return 0;
    const INT8U n = row->ucDatLen <= len ? row->ucDatLen : len;
    if (n) sync.copy(buf, row->ucAckBuf, n);
    return n;
}

// Files a decoded answer into its row: exactly the row's length in bytes,
// taken from the record from the byte after the mode byte on. A row as long
// as the record's data area takes its last byte from ucCRC, which follows the
// data area in the record; the copy is done in two pieces so that no array is
// read past its end.
template <class Sync>
INT8U ackAnswerFile(const ACKCMD* rows, unsigned count, Sync& sync, const COMMFORAT& comInfo)
{
    const ACKCMD* row = ackRowFind(rows, count, comInfo.ucCmd, comInfo.ucDatBuf[0]);
    if (!row) return FALSE;
    const unsigned want = row->ucDatLen;
    const unsigned inData = want < MAXDATLEN - 1u ? want : MAXDATLEN - 1u;
    sync.fileBegin();
    for (unsigned i = 0; i < inData; ++i) row->ucAckBuf[i] = comInfo.ucDatBuf[1 + i];
    if (want > inData) row->ucAckBuf[inData] = comInfo.ucCRC;
    Sync::publish(row->ucAck, comInfo.ucSegPar.ucErr);
    sync.fileEnd();
    return TRUE;
}

}  // namespace orvan

#endif  // ORVAN_ACKTABLE_H
