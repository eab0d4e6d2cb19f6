/* SPDX-License-Identifier: MIT */
// The tool's acknowledge table: 27 rows, filed by a receiver thread and
// taken by the test thread and the window's thread. Each station owns one.
#ifndef QUILLON_ACKTABLETOOL_H
#define QUILLON_ACKTABLETOOL_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <utility>

#include "ackSyncHost.h"
#include "ackTable.h"
#include "commandCatalogue.h"
#include "uartComm.h"

namespace quillon {

constexpr unsigned kAckRows = 27;

// One table: its constant rows, its status bytes, its data areas and its
// lock, and the count of the answers filed into it with a wait for the
// next. A fresh table has every status 0xFF and every data area zero.
class AckTable {
public:
    AckTable();
    AckTable(const AckTable&) = delete;
    AckTable& operator=(const AckTable&) = delete;

    // Takes the status of the row for (ucCmd, ucMode) and leaves 0xFF in
    // it: 0 answered, 1 answered with the module's error flag, 0xFF no
    // answer since the last take or no such row.
    INT8U statusTake(INT8U ucCmd, INT8U ucMode);
    // Copies min(row length, ucDatLen) bytes of the row's data into ucBuf
    // and returns that count; 0 when no row matches (ucBuf untouched).
    INT8U dataCopy(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen);
    // Files a decoded answer; TRUE when a row matched (and the filing count
    // has moved on).
    INT8U answerFile(const COMMFORAT& comInfo);

    // Count of the answers filed so far, and a wait for the next: returns
    // when the count differs from `seen` or after `timeout`. Lets a waiter
    // take an answer as soon as it is filed.
    std::uint32_t filings() const { return filings_.load(std::memory_order_acquire); }
    void filingWait(std::uint32_t seen, std::chrono::microseconds timeout);

    // Back to the start state, under the table's lock. For tests of the
    // window's station's table (ackTableReset).
    void reset();

private:
    template <std::size_t... I>
    AckTable(std::index_sequence<I...>);

    INT8U __GucStaBuf[kAckRows];
    INT8U __GucGenBuf[orvan::generalSize(kAckRows)];  // every row's data area but the output buffer's
    INT8U __GucDatBuf[MAXDATLEN];
    orvan::HostSync __GAckSync;
    const ACKCMD __GAckTable[kAckRows];

    // The filing count is also the word the filing waits sleep on; a filing
    // wakes them only while one waits.
    std::atomic<std::uint32_t> filings_{0};
    std::atomic<std::uint32_t> filingWaiters_{0};
};

// The table operations on the table of the window's station (defined by
// the station adapter, tool/engine/stationAdapter.cpp).
INT8U ackStatusGet(INT8U ucCmd, INT8U ucMode);
INT8U ackDataGet(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen);
INT8U cmdCodeFind(COMMFORAT comInfo);

// Puts every row of that table back to its start state (status 0xFF, data
// zero). Only for tests of the window's station; a test of a station of its
// own makes a fresh one instead.
void ackTableReset();

}  // namespace quillon

#endif  // QUILLON_ACKTABLETOOL_H
