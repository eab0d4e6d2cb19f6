/* SPDX-License-Identifier: MIT */
// The commands the operator gives the module besides the test cycle: the
// identity write, the emergency code and the baud change, each as the window
// sends it, and the identity read of one field as the cycle makes it. The
// window's handlers and the runner's actions both send through these.
//
// Each call sends on the link and waits on the thread that calls it; the
// writes and the baud change keep answers filed for their waits
// (ReceiveHold), also when no run is going.
#ifndef QUILLON_MODULECOMMANDS_H
#define QUILLON_MODULECOMMANDS_H

#include <array>
#include <cstddef>

#include "ackTable.h"
#include "commandCatalogue.h"
#include "kvTypes.h"
#include "testWindow.h"

namespace quillon {

// The identity list's row of the name; rows 0 .. kIdentityNameRow exist.
constexpr int kIdentityNameRow = orvan::catalogueRow<orvan::kCmdIdentityRead, 7>().shownRow;
// The bytes an identity write of the name carries.
constexpr std::size_t kIdentityNameBytes = orvan::catalogueRow<orvan::kCmdIdentityRead, 7>().answerLen;

// The mode an identity write of identity-list row `row` is sent in: that of
// the identity read shown in the row, so that each row writes the field it
// shows. `row` must be 0 .. kIdentityNameRow.
INT8U identityWriteMode(int row);

// Writes identity-list row `row`: command 0x02 in the row's mode with the
// field's bytes (4, the value least significant byte first, or the name's
// 11), then waits for the answer. `field` holds at least those bytes.
// ackWait's status: 0, 1 (the error flag) or 0xFF (no answer in time).
INT8U identityWrite(int row, const INT8U* field);

// The cycle's identity read of the field shown in identity-list row `row`
// (identityFieldRead): the exchange, its timeout logged on `window`, the
// row's bytes (4 or 11) copied into `field` and shown in the row of
// `window`'s identity list. ackWait's status.
INT8U identityRead(TestWindow* window, int row, INT8U field[kIdentityNameBytes]);

// Sends the five bytes of an emergency code (command 0x15); nothing answers.
// True when the port took the frame.
bool emergencyCodeSend(const std::array<INT8U, 5>& code);

// The baud change: command 0x18 with the rate's index byte, the wait for its
// answer (a timeout logged on `window`), 50 ms, then the port `port` reopened
// at `rate` whether or not the module answered (on the device the station's
// runs open: the port's own unless one was given).
struct BaudChangeResult {
    INT8U status = orvan::kNoAnswer;  // of the wait
    bool reopened = false;            // the port opened at the new rate
};
BaudChangeResult baudChange(TestWindow* window, INT8U index, INT8U port, INT32U rate);

// The same on a station of one's own (the ones above are on the window's).
class Station;
INT8U identityWrite(Station& station, int row, const INT8U* field);
INT8U identityRead(Station& station, TestWindow* window, int row, INT8U field[kIdentityNameBytes]);
bool emergencyCodeSend(Station& station, const std::array<INT8U, 5>& code);
BaudChangeResult baudChange(Station& station, TestWindow* window, INT8U index, INT8U port, INT32U rate);

}  // namespace quillon

#endif  // QUILLON_MODULECOMMANDS_H
