/* SPDX-License-Identifier: MIT */
// The acknowledge table: one implementation for every build. A build supplies
// its constant rows (made from the command catalogue with ackRowMake), their
// byte areas and a Sync type with the platform's primitives; the operations
// below are the same everywhere.
//
// Sync must provide:
//   static INT8U take(INT8U* status);
//       exchange *status with 0xFF in one atomic step, acquire ordering
//   static void publish(INT8U* status, INT8U value);
//       store the status with release ordering
//   void fileBegin(); void fileEnd();
//       bracket one filing (data, then status); at most one filer at a time
//   void copy(INT8U* dst, const INT8U* src, unsigned n);
//       copy n bytes (n may be 0) so that the result never mixes two filings
//
// Freestanding: no exceptions, no RTTI, no heap, no static constructors; the
// filing's copy may become a call to memcpy.
#ifndef ORVAN_ACKTABLE_H
#define ORVAN_ACKTABLE_H

#include "commandCatalogue.h"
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

// Row i of a table, from the catalogue, with its status byte in `status` (an
// array indexed by row), its data area in `out` for the output buffer and at
// its offset in `general` for every other row.
constexpr ACKCMD ackRowMake(unsigned i, INT8U* status, INT8U* general, INT8U* out)
{
    return ACKCMD{kCatalogue[i].cmd, kCatalogue[i].mode, &status[i], static_cast<INT8U>(rowLength(i)),
                  outputRow(i) ? out : &general[generalOffset(i)]};
}

// The first row expecting (cmd, mode); null when none does. A template on the
// build's Sync only so that it shares that type's linkage: with a file-local
// Sync (the firmware library's) nothing of the table code becomes a global
// symbol of the object it is built into.
template <class Sync>
const ACKCMD* ackRowFind(const ACKCMD* rows, unsigned count, INT8U cmd, INT8U mode)
{
    for (const ACKCMD* row = rows; count != 0; --count, ++row) {
        if (row->ucAckCmd == cmd && (anyModeCommand(cmd) || row->ucMode == mode)) return row;
    }
    return nullptr;
}

template <class Sync>
INT8U ackStatusTake(const ACKCMD* rows, unsigned count, INT8U cmd, INT8U mode)
{
    const ACKCMD* row = ackRowFind<Sync>(rows, count, cmd, mode);
    return row ? Sync::take(row->ucAck) : kNoAnswer;
}

template <class Sync>
INT8U ackDataCopy(const ACKCMD* rows, unsigned count, Sync& sync, INT8U cmd, INT8U mode, INT8U* buf,
                  INT8U len)
{
    const ACKCMD* row = ackRowFind<Sync>(rows, count, cmd, mode);
    if (!row) return 0;
    const INT8U n = row->ucDatLen <= len ? row->ucDatLen : len;
    sync.copy(buf, row->ucAckBuf, n);
    return n;
}

// Files a decoded answer into its row: exactly the row's length in bytes,
// taken from the record from the byte after the mode byte on. A row as long
// as the record's data area takes its last byte from ucCRC, which follows the
// data area in the record; that byte is stored on its own so that no array is
// read past its end. The status is stored last.
template <class Sync>
INT8U ackAnswerFile(const ACKCMD* rows, unsigned count, Sync& sync, const COMMFORAT& comInfo)
{
    const ACKCMD* row = ackRowFind<Sync>(rows, count, comInfo.ucCmd, comInfo.ucDatBuf[0]);
    if (!row) return FALSE;
    unsigned inData = row->ucDatLen;
    sync.fileBegin();
    if (inData > MAXDATLEN - 1u) {
        inData = MAXDATLEN - 1u;
        row->ucAckBuf[inData] = comInfo.ucCRC;
    }
    __builtin_memcpy(row->ucAckBuf, &comInfo.ucDatBuf[1], inData);
    Sync::publish(row->ucAck, comInfo.ucSegPar.ucErr);
    sync.fileEnd();
    return TRUE;
}

}  // namespace orvan

#endif  // ORVAN_ACKTABLE_H
