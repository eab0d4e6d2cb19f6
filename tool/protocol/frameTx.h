/* SPDX-License-Identifier: MIT */
// Transmit path: one command frame per call, written whole by the link.
#ifndef QUILLON_FRAMETX_H
#define QUILLON_FRAMETX_H

#include "uartComm.h"

namespace quillon {

class Receiver;

// Builds the single-segment frame (segment byte 0x11) of cmd, mode and the
// len - 1 data bytes and writes it. len counts the mode byte (1 .. 128);
// other lengths are refused. 1 when the port write reported a non-zero
// count, otherwise 0. data may be null when len is 1.
// On the window's station (defined by the station adapter).
int cmdFrameSend(const INT8U* data, INT8U cmd, INT8U mode, INT32U len);
// The same for the station whose receiver is `rx`: the receiver and its
// trace are told of the frame once it has gone out whole.
int commandSend(Receiver& rx, const INT8U* data, INT8U cmd, INT8U mode, INT32U len);

// Encodes the record (not changed) and writes it on the receiver's link
// (Link::write; call it without holding the link's commLock); the count the write reported, 0 on failure or a
// length the record cannot carry.
// On the window's station.
INT32U uartFrameWrite(const COMMFORAT& frame);
INT32U frameWrite(Receiver& rx, const COMMFORAT& frame);

}  // namespace quillon

#endif  // QUILLON_FRAMETX_H
