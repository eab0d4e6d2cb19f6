// SPDX-License-Identifier: MIT
#include "ackTableTool.h"

#include <cstring>

#include "ackSyncHost.h"

namespace quillon {
namespace {

// Holds the one acknowledge table of the process and the storage its rows are made over: a status
// per row, the general data area and the output buffer. Filing, status and data calls all search
// this table, and a reset clears the storage, not the rows.
static_assert(orvan::kCatalogueRows == kAckRows, "the tool's table has every catalogue row");

// All 27 values are spelled out because an entry left out would be 0, which reads as answered.
INT8U __GucStaBuf[kAckRows] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
INT8U __GucGenBuf[orvan::generalSize(kAckRows)];  // every row's data area but the output buffer's
INT8U __GucDatBuf[MAXDATLEN];
orvan::HostSync __GAckSync;

constexpr ACKCMD row(unsigned i)
{
    return orvan::ackRowMake(i, __GucStaBuf, __GucGenBuf, __GucDatBuf);
}

// Every catalogue row, in its order.
const ACKCMD __GAckTable[] = {
    row(0),  row(1),  row(2),  row(3),  row(4),  row(5),  row(6),  row(7),  row(8),
    row(9),  row(10), row(11), row(12), row(13), row(14), row(15), row(16), row(17),
    row(18), row(19), row(20), row(21), row(22), row(23), row(24), row(25), row(26),
};
// Leaving out a row fails the build; a wrong order would not.
static_assert(sizeof __GAckTable / sizeof __GAckTable[0] == kAckRows, "a row for every catalogue row");

}  // namespace

INT8U ackStatusGet(INT8U ucCmd, INT8U ucMode)
{
    return orvan::ackStatusTake<orvan::HostSync>(__GAckTable, kAckRows, ucCmd, ucMode);
}

INT8U ackDataGet(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen)
{
    return orvan::ackDataCopy(__GAckTable, kAckRows, __GAckSync, ucCmd, ucMode, ucBuf, ucDatLen);
}

INT8U cmdCodeFind(COMMFORAT comInfo)
{
    return orvan::ackAnswerFile(__GAckTable, kAckRows, __GAckSync, comInfo);
}

void ackTableReset()
{
    // The reset is bracketed as a filing on the sync object that ackDataGet and cmdCodeFind also
    // use.
    __GAckSync.fileBegin();
    for (INT8U& s : __GucStaBuf) __atomic_store_n(&s, orvan::kNoAnswer, __ATOMIC_RELEASE);
    std::memset(__GucGenBuf, 0, sizeof __GucGenBuf);
    std::memset(__GucDatBuf, 0, sizeof __GucDatBuf);
    __GAckSync.fileEnd();
}

}  // namespace quillon
