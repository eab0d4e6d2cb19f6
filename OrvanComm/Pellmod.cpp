// Pellmod: the firmware's 24-row acknowledge table over the shared table code.
//
// On ARM this file is built freestanding for the firmware (no exceptions, no
// RTTI, no library but memcpy) and its only globals are the four operations.
// Off ARM the same file builds for host tests and fuzzing, with the hosted
// mutex Sync in place of the interrupt-safe one.
#include "Pellmod.h"

#include "ackTable.h"

#if defined(__arm__)
#if defined(__ARM_ARCH) && __ARM_ARCH >= 6
#error "the status take uses SWPB: build Pellmod for ARMv4T or ARMv5"
#endif
#else
#include "ackSyncHost.h"
#endif

namespace {

#if defined(__arm__)

inline void compilerBarrier()
{
    __asm__ __volatile__("" ::: "memory");
}

// The firmware's Sync on a single ARMv4T core, where cmdCodeFind runs in the
// UART receive interrupt and the takes and copies run in the main loop.
//  - take: SWPB swaps the status byte with 0xFF in one instruction, which no
//    interrupt can split; the "memory" clobber keeps later data reads after it.
//  - publish: a compiler barrier before the status store keeps the data
//    stores in front of it (one core: program order is all it takes).
//  - a filing counter, raised before each filing writes anything: a copy that
//    saw it change was interrupted by a filing and starts over, so it never
//    mixes two answers. The copy runs only where no filing can be under way
//    when it starts (the filer interrupts the copier, never the reverse), so
//    a change is all it needs to look for.
class FirmwareSync {
public:
    // SWPB is an ARM-state instruction; interworking calls reach it from Thumb.
    __attribute__((target("arm"))) static INT8U take(INT8U* status)
    {
        INT8U old;
        const INT8U fresh = orvan::kNoAnswer;
        __asm__ __volatile__("swpb %0, %1, [%2]" : "=&r"(old) : "r"(fresh), "r"(status) : "memory");
        return old;
    }
    static void publish(INT8U* status, INT8U value)
    {
        compilerBarrier();
        *static_cast<volatile INT8U*>(status) = value;
    }
    // The filer is the counter's only writer; the barrier puts the store in
    // front of the filing's data stores.
    void fileBegin()
    {
        filings_ = static_cast<INT16U>(filings_ + 1u);
        compilerBarrier();
    }
    void fileEnd() {}
    void copy(INT8U* dst, const INT8U* src, unsigned n)
    {
        INT16U before;
        do {
            before = filings();
            compilerBarrier();
            memcpy(dst, src, n);
            compilerBarrier();
        } while (filings() != before);
    }

private:
    volatile INT16U& filings() { return static_cast<volatile INT16U&>(filings_); }
    INT16U filings_ = 0;
};

using PellSync = FirmwareSync;

#else

using PellSync = orvan::HostSync;

#endif

constexpr unsigned kRows = 24;
constexpr unsigned kOutLen = MAXDATLEN;  // the output-buffer row fills the record's data area

INT8U __GucStaBuf[kRows] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
INT8U __GucGenBuf[54];
INT8U __GucDatBuf[kOutLen];
PellSync __GAckSync;

// Data areas of every row but the output buffer, end to end in row order.
constexpr unsigned kIdent = 0;     // 0x01 modes 1..6: 4 bytes each, mode 7: 11
constexpr unsigned kWrite = 35;    // 0x02 modes 1..7: 1 byte each
constexpr unsigned kInput = 42;    // 0x10
constexpr unsigned kNode = 43;     // 0x12 mode 0, 0x12/1, 0x13/0, 0x13/1, 0x14/0
constexpr unsigned kRateVal = 48;  // 0x14 mode 1: 4 bytes
constexpr unsigned kTail = 52;     // 0x15, 0x16
static_assert(kTail + 2 == sizeof(__GucGenBuf), "data areas fill the general buffer");

const ACKCMD __GAckTable[kRows] = {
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
    {0x11, 0, &__GucStaBuf[15], kOutLen, &__GucDatBuf[0]},
    {0x12, 0, &__GucStaBuf[16], 1, &__GucGenBuf[kNode + 0]},
    {0x12, 1, &__GucStaBuf[17], 1, &__GucGenBuf[kNode + 1]},
    {0x13, 0, &__GucStaBuf[18], 1, &__GucGenBuf[kNode + 2]},
    {0x13, 1, &__GucStaBuf[19], 1, &__GucGenBuf[kNode + 3]},
    {0x14, 0, &__GucStaBuf[20], 1, &__GucGenBuf[kNode + 4]},
    {0x14, 1, &__GucStaBuf[21], 4, &__GucGenBuf[kRateVal]},
    {0x15, 0, &__GucStaBuf[22], 1, &__GucGenBuf[kTail + 0]},
    {0x16, 1, &__GucStaBuf[23], 1, &__GucGenBuf[kTail + 1]},
};

}  // namespace

extern "C" {

INT8U ackStatusGet(INT8U ucCmd, INT8U ucMode)
{
    return orvan::ackStatusTake<PellSync>(__GAckTable, kRows, ucCmd, ucMode);
}

INT8U ackDataGet(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen)
{
    return orvan::ackDataCopy(__GAckTable, kRows, __GAckSync, ucCmd, ucMode, ucBuf, ucDatLen);
}

INT8U cmdCodeFind(COMMFORAT comInfo)
{
    return orvan::ackAnswerFile(__GAckTable, kRows, __GAckSync, comInfo);
}

INT32U usrCmdDataSend(INT8U ucCmd, INT8U ucModeCmd, INT8U* ucDat, INT32U ucLen)
{
    return static_cast<INT32U>(uartSendCmdDat(ucCmd, ucModeCmd, 0, ucDat, ucLen + 1));
}

}  // extern "C"
