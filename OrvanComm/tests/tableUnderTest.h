/* SPDX-License-Identifier: MIT */
// The acknowledge table a test executable runs against: the tool's 27-row
// table, or the firmware's 24-row Pellmod (ACKTEST_PELLMOD). Each build has
// its own record size, so each gets its own executable.
#ifndef ORVAN_TABLEUNDERTEST_H
#define ORVAN_TABLEUNDERTEST_H

#include <cstddef>

#if defined(ACKTEST_PELLMOD)
#include "Pellmod.h"
#else
#include "ackTableTool.h"
#endif

namespace ut {

#if defined(ACKTEST_PELLMOD)
constexpr const char* kTableName = "Pellmod";
constexpr unsigned kRows = 24;
inline INT8U statusGet(INT8U c, INT8U m)
{
    return ::ackStatusGet(c, m);
}
inline INT8U dataGet(INT8U c, INT8U m, INT8U* b, INT8U n)
{
    return ::ackDataGet(c, m, b, n);
}
inline INT8U answerFile(const COMMFORAT& r)
{
    return ::cmdCodeFind(r);
}
#else
constexpr const char* kTableName = "tool";
constexpr unsigned kRows = quillon::kAckRows;
// One table of the tool for the test process.
inline quillon::AckTable& table()
{
    static quillon::AckTable t;
    return t;
}
inline INT8U statusGet(INT8U c, INT8U m)
{
    return table().statusTake(c, m);
}
inline INT8U dataGet(INT8U c, INT8U m, INT8U* b, INT8U n)
{
    return table().dataCopy(c, m, b, n);
}
inline INT8U answerFile(const COMMFORAT& r)
{
    return table().answerFile(r);
}
#endif

struct Row {
    INT8U cmd;
    INT8U mode;
    INT8U len;
};

// Every row both tables expect, in table order; the output-buffer row is as
// long as the record's data area. The tool's table has three rows more.
constexpr Row kAllRows[] = {
    {0x01, 1, 4}, {0x01, 2, 4},         {0x01, 3, 4}, {0x01, 4, 4}, {0x01, 5, 4}, {0x01, 6, 4}, {0x01, 7, 11},
    {0x02, 1, 1}, {0x02, 2, 1},         {0x02, 3, 1}, {0x02, 4, 1}, {0x02, 5, 1}, {0x02, 6, 1}, {0x02, 7, 1},
    {0x10, 0, 1}, {0x11, 0, MAXDATLEN}, {0x12, 0, 1}, {0x12, 1, 1}, {0x13, 0, 1}, {0x13, 1, 1}, {0x14, 0, 1},
    {0x14, 1, 4}, {0x15, 0, 1},         {0x16, 1, 1}, {0x17, 0, 1}, {0x18, 0, 1}, {0x19, 1, 6},
};
static_assert(kRows <= std::size(kAllRows));

// An answer record: command, mode byte, error flag, and every byte after the
// mode byte (data area and ucCRC) set to fill.
inline COMMFORAT answer(INT8U cmd, INT8U mode, INT8U err, INT8U fill)
{
    COMMFORAT r{};
    r.ucFrameHeader = FRAMEHEADER;
    r.ucCmd = cmd;
    r.ucCmdInf.ucPdatLen = MAXDATLEN;
    r.ucSegPar.ucErr = err;
    r.ucSegPar.ucAllDatSegSize = 1;
    r.ucSegPar.ucDatSegNum = 1;
    r.ucDatBuf[0] = mode;
    for (unsigned i = 1; i < MAXDATLEN; ++i) r.ucDatBuf[i] = fill;
    r.ucCRC = fill;
    return r;
}

}  // namespace ut

#endif  // ORVAN_TABLEUNDERTEST_H
