// SPDX-License-Identifier: MIT
// Pellmod: the firmware's 24-row acknowledge table over the shared table code.
//
// On ARM (ARM7TDMI and Cortex-M) this file is built freestanding for the
// firmware (no exceptions, no RTTI, no library but memcpy) and its only
// globals are the four operations.
// Off ARM the same file builds for host tests and fuzzing, with the hosted
// mutex Sync in place of the interrupt-safe one.
#include "Pellmod.h"

#include "ackTable.h"

#if defined(__arm__)
// The status take per core family: SWPB on ARMv4T and ARMv5 (ARM7TDMI,
// ARM9), a byte exclusive on Cortex-M cores that have one (ARMv7-M,
// ARMv7E-M, ARMv8-M), the interrupt mask on ARMv6-M (Cortex-M0/M0+), which
// has neither. Other cores from ARMv6 on (ARM11, Cortex-A, Cortex-R) are not
// built for: SWPB is deprecated or gone there.
#if defined(__ARM_ARCH_PROFILE) && __ARM_ARCH_PROFILE == 'M'
#if defined(__ARM_FEATURE_LDREX) && (__ARM_FEATURE_LDREX & 1)
#define PELLMOD_TAKE_EXCLUSIVE 1
#else
#define PELLMOD_TAKE_MASKED 1
#endif
#elif defined(__ARM_ARCH) && __ARM_ARCH >= 6
#error "the status take uses SWPB: build Pellmod for ARMv4T, ARMv5 or a Cortex-M core"
#else
#define PELLMOD_TAKE_SWPB 1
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

// The firmware's Sync on a single core (ARMv4T, ARMv5, Cortex-M), where
// cmdCodeFind runs in the UART receive interrupt and the takes and copies run
// in the main loop.
//  - take: the status byte exchanged with 0xFF in one step no interrupt can
//    split: SWPB; on Cortex-M LDREXB/STREXB, retried when an interrupt came
//    between them (an exception clears the core's exclusive tag, so the
//    store fails and the exchange runs again); on ARMv6-M a load and a
//    store with interrupts masked for those two instructions (PRIMASK saved
//    and put back). The "memory" clobber keeps later data reads after it.
//  - publish: a compiler barrier before the status store keeps the data
//    stores in front of it (one core: program order is all it takes).
//  - a filing counter, raised before each filing writes anything: a copy that
//    saw it change was interrupted by a filing and starts over, so it never
//    mixes two answers. The copy runs only where no filing can be under way
//    when it starts (the filer interrupts the copier, never the reverse), so
//    a change is all it needs to look for.
class FirmwareSync {
public:
#if defined(PELLMOD_TAKE_SWPB)
    // SWPB is an ARM-state instruction; interworking calls reach it from Thumb.
    __attribute__((target("arm"))) static INT8U take(INT8U* status)
    {
        INT8U old;
        const INT8U fresh = orvan::kNoAnswer;
        __asm__ __volatile__("swpb %0, %1, [%2]" : "=&r"(old) : "r"(fresh), "r"(status) : "memory");
        return old;
    }
#elif defined(PELLMOD_TAKE_EXCLUSIVE)
    static INT8U take(INT8U* status)
    {
        const INT8U old = __atomic_exchange_n(status, orvan::kNoAnswer, __ATOMIC_RELAXED);
        compilerBarrier();
        return old;
    }
#elif defined(PELLMOD_TAKE_MASKED)
    static INT8U take(INT8U* status)
    {
        INT8U old;
        INT32U mask;
        const INT8U fresh = orvan::kNoAnswer;
        __asm__ __volatile__(
            "mrs %1, primask\n\t"
            "cpsid i\n\t"
            "ldrb %0, [%2]\n\t"
            "strb %3, [%2]\n\t"
            "msr primask, %1"
            : "=&l"(old), "=&l"(mask)
            : "l"(status), "l"(fresh)
            : "memory");
        return old;
    }
#endif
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
    volatile INT16U& filings()
    {
        return static_cast<volatile INT16U&>(filings_);
    }
    INT16U filings_ = 0;
};

using PellSync = FirmwareSync;

#else

using PellSync = orvan::HostSync;

#endif

constexpr unsigned kRows = orvan::firmwareRows();
static_assert(kRows == 24, "the firmware's table has 24 rows");
constexpr unsigned kOutLen = MAXDATLEN;  // the output-buffer row fills the record's data area

INT8U __GucStaBuf[kRows] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
INT8U __GucGenBuf[orvan::generalSize(kRows)];  // every row's data area but the output buffer's
INT8U __GucDatBuf[kOutLen];
PellSync __GAckSync;

constexpr ACKCMD row(unsigned i)
{
    return orvan::ackRowMake(i, __GucStaBuf, __GucGenBuf, __GucDatBuf);
}

// The catalogue's rows both builds have, in its order.
const ACKCMD __GAckTable[] = {
    row(0),  row(1),  row(2),  row(3),  row(4),  row(5),  row(6),  row(7),
    row(8),  row(9),  row(10), row(11), row(12), row(13), row(14), row(15),
    row(16), row(17), row(18), row(19), row(20), row(21), row(22), row(23),
};
static_assert(sizeof __GAckTable / sizeof __GAckTable[0] == kRows, "a row for every catalogue row");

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
