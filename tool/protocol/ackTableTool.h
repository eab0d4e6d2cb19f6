/* SPDX-License-Identifier: MIT */
// The tool's acknowledge table: 27 rows, filed by the receiver thread and
// taken by the test thread and the window's thread.
#ifndef QUILLON_ACKTABLETOOL_H
#define QUILLON_ACKTABLETOOL_H

#include "uartComm.h"

namespace quillon {

constexpr unsigned kAckRows = 27;

// Takes the status of the row for (ucCmd, ucMode) and leaves 0xFF in it:
// 0 answered, 1 answered with the module's error flag, 0xFF no answer since
// the last take or no such row.
INT8U ackStatusGet(INT8U ucCmd, INT8U ucMode);

// Copies min(row length, ucDatLen) bytes of the row's data into ucBuf and
// returns that count; 0 when no row matches (ucBuf untouched).
INT8U ackDataGet(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen);

// Files a decoded answer; TRUE when a row matched.
INT8U cmdCodeFind(COMMFORAT comInfo);

// Puts every row back to its start state (status 0xFF, data zero). Only for
// tests that need a fresh table inside one process.
void ackTableReset();

}  // namespace quillon

#endif  // QUILLON_ACKTABLETOOL_H
