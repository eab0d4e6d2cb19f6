// SPDX-License-Identifier: MIT
#include "ackTableTool.h"

#include <cstring>

namespace quillon {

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
    {
        std::lock_guard<std::mutex> hold(filingMutex_);
        filings_.fetch_add(1, std::memory_order_release);
    }
    filingCv_.notify_all();
    return TRUE;
}

void AckTable::filingWait(std::uint32_t seen, std::chrono::microseconds timeout)
{
    // A deadline of now + a huge duration would overflow the clock.
    constexpr std::chrono::microseconds kLongest = std::chrono::hours(24);
    if (timeout > kLongest) timeout = kLongest;
    std::unique_lock<std::mutex> hold(filingMutex_);
    filingCv_.wait_for(hold, timeout, [&] { return filings_.load(std::memory_order_relaxed) != seen; });
}

}  // namespace quillon
