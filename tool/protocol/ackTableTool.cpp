// SPDX-License-Identifier: MIT
#include "ackTableTool.h"

#include <cstring>

#include "wordWait.h"

namespace quillon {

// Holds the one acknowledge table of the process and the storage its rows are made over: a status
// per row, the general data area and the output buffer. Filing, status and data calls all search
// this table, and a reset clears the storage, not the rows.
static_assert(orvan::kCatalogueRows == kAckRows, "the tool's table has every catalogue row");

// Every catalogue row, in its order.
template <std::size_t... I>
AckTable::AckTable(std::index_sequence<I...>)
    : __GucStaBuf{((void)I, orvan::kNoAnswer)...},
      __GucGenBuf{},
      __GucDatBuf{},
      __GAckTable{orvan::ackRowMake(I, __GucStaBuf, __GucGenBuf, __GucDatBuf)...}
{
}

AckTable::AckTable() : AckTable(std::make_index_sequence<kAckRows>()) {}

void AckTable::reset()
{
    __GAckSync.fileBegin();
    for (INT8U& s : __GucStaBuf) __atomic_store_n(&s, orvan::kNoAnswer, __ATOMIC_RELEASE);
    std::memset(__GucGenBuf, 0, sizeof __GucGenBuf);
    std::memset(__GucDatBuf, 0, sizeof __GucDatBuf);
    __GAckSync.fileEnd();
}

INT8U AckTable::statusTake(INT8U ucCmd, INT8U ucMode)
{
    return orvan::ackStatusTake<orvan::HostSync>(__GAckTable, kAckRows, ucCmd, ucMode);
}

INT8U AckTable::dataCopy(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen)
{
    return orvan::ackDataCopy(__GAckTable, kAckRows, __GAckSync, ucCmd, ucMode, ucBuf, ucDatLen);
}

INT8U AckTable::answerFile(const COMMFORAT& comInfo)
{
    if (orvan::ackAnswerFile(__GAckTable, kAckRows, __GAckSync, comInfo) != TRUE) return FALSE;
    // Sequentially consistent with the waiter's count and look: either this
    // load sees the waiter, or the waiter's sleep sees the new count.
    filings_.fetch_add(1);
    if (filingWaiters_.load() > 0) wordWakeAll(filings_);
    return TRUE;
}

void AckTable::filingWait(std::uint32_t seen, std::chrono::microseconds timeout)
{
    // A deadline of now + a huge duration would overflow the clock.
    constexpr std::chrono::microseconds kLongest = std::chrono::hours(24);
    if (timeout > kLongest) timeout = kLongest;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    filingWaiters_.fetch_add(1);
    // A sleep may end early (a signal): slept on again until the deadline.
    while (filings_.load() == seen) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        wordWait(filings_, seen, std::chrono::ceil<std::chrono::microseconds>(deadline - now));
    }
    filingWaiters_.fetch_sub(1);
}

}  // namespace quillon
