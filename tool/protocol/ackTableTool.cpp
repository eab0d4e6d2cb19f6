#include "ackTableTool.h"

#include <cstring>

#include "ackSyncHost.h"

namespace quillon {
namespace {

INT8U __GucStaBuf[kAckRows] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
INT8U __GucGenBuf[62];
INT8U __GucDatBuf[128];
orvan::HostSync __GAckSync;

// Data areas of every row but the output buffer, end to end in row order.
constexpr unsigned kIdent = 0;     // 0x01 modes 1..6: 4 bytes each, mode 7: 11
constexpr unsigned kWrite = 35;    // 0x02 modes 1..7: 1 byte each
constexpr unsigned kInput = 42;    // 0x10
constexpr unsigned kNode = 43;     // 0x12 mode 0, 0x12/1, 0x13/0, 0x13/1, 0x14/0
constexpr unsigned kRateVal = 48;  // 0x14 mode 1: 4 bytes
constexpr unsigned kTail = 52;     // 0x15, 0x16, 0x17, 0x18
constexpr unsigned kNetTime = 56;  // 0x19 mode 1: 6 bytes
static_assert(kNetTime + 6 == sizeof(__GucGenBuf), "data areas fill the general buffer");

const ACKCMD __GAckTable[kAckRows] = {
    {0x01, 1, &__GucStaBuf[0], 4, &__GucGenBuf[kIdent + 0]},
    {0x01, 2, &__GucStaBuf[1], 4, &__GucGenBuf[kIdent + 4]},
    {0x01, 3, &__GucStaBuf[2], 4, &__GucGenBuf[kIdent + 8]},
    {0x01, 4, &__GucStaBuf[3], 4, &__GucGenBuf[kIdent + 12]},
    {0x01, 5, &__GucStaBuf[4], 4, &__GucGenBuf[kIdent + 16]},
    {0x01, 6, &__GucStaBuf[5], 4, &__GucGenBuf[kIdent + 20]},
    {0x01, 7, &__GucStaBuf[6], 11, &__GucGenBuf[kIdent + 24]},
    {0x02, 1, &__GucStaBuf[7], 1, &__GucGenBuf[kWrite + 0]},
    {0x02, 2, &__GucStaBuf[8], 1, &__GucGenBuf[kWrite + 1]},
    {0x02, 3, &__GucStaBuf[9], 1, &__GucGenBuf[kWrite + 2]},
    {0x02, 4, &__GucStaBuf[10], 1, &__GucGenBuf[kWrite + 3]},
    {0x02, 5, &__GucStaBuf[11], 1, &__GucGenBuf[kWrite + 4]},
    {0x02, 6, &__GucStaBuf[12], 1, &__GucGenBuf[kWrite + 5]},
    {0x02, 7, &__GucStaBuf[13], 1, &__GucGenBuf[kWrite + 6]},
    {0x10, 0, &__GucStaBuf[14], 1, &__GucGenBuf[kInput]},
    {0x11, 0, &__GucStaBuf[15], 128, &__GucDatBuf[0]},
    {0x12, 0, &__GucStaBuf[16], 1, &__GucGenBuf[kNode + 0]},
    {0x12, 1, &__GucStaBuf[17], 1, &__GucGenBuf[kNode + 1]},
    {0x13, 0, &__GucStaBuf[18], 1, &__GucGenBuf[kNode + 2]},
    {0x13, 1, &__GucStaBuf[19], 1, &__GucGenBuf[kNode + 3]},
    {0x14, 0, &__GucStaBuf[20], 1, &__GucGenBuf[kNode + 4]},
    {0x14, 1, &__GucStaBuf[21], 4, &__GucGenBuf[kRateVal]},
    {0x15, 0, &__GucStaBuf[22], 1, &__GucGenBuf[kTail + 0]},
    {0x16, 1, &__GucStaBuf[23], 1, &__GucGenBuf[kTail + 1]},
    {0x17, 0, &__GucStaBuf[24], 1, &__GucGenBuf[kTail + 2]},
    {0x18, 0, &__GucStaBuf[25], 1, &__GucGenBuf[kTail + 3]},
    {0x19, 1, &__GucStaBuf[26], 6, &__GucGenBuf[kNetTime]},
};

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

int ackRowLength(INT8U ucCmd, INT8U ucMode)
{
    const ACKCMD* row = orvan::ackRowFind<orvan::HostSync>(__GAckTable, kAckRows, ucCmd, ucMode);
    return row ? row->ucDatLen : -1;
}

void ackTableReset()
{
    __GAckSync.fileBegin();
    for (INT8U& s : __GucStaBuf) __atomic_store_n(&s, orvan::kNoAnswer, __ATOMIC_RELEASE);
    std::memset(__GucGenBuf, 0, sizeof __GucGenBuf);
    std::memset(__GucDatBuf, 0, sizeof __GucDatBuf);
    __GAckSync.fileEnd();
}

}  // namespace quillon
