// SPDX-License-Identifier: MIT
// Transmit path: a command is built into a record, encoded with the shared
// codec into a frame buffer of its own call and written whole by the link,
// which keeps frames of two threads from interleaving on the line.
#include "frameTx.h"

#include "frameCodec.h"
#include "frameRx.h"
#include "uartLink.h"

namespace quillon {

int commandSend(Receiver& rx, const INT8U* data, INT8U cmd, INT8U mode, INT32U len)
{
    // The record carries 1 .. MAXDATLEN payload bytes, the mode byte among them.
    if (len == 0 || len > MAXDATLEN) return 0;
    if (len > 1 && data == nullptr) return 0;
    COMMFORAT rec{};
    if (!orvan::commandBuild(rec, cmd, mode, data, len)) return 0;
    return frameWrite(rx, rec) != 0 ? 1 : 0;
}

INT32U frameWrite(Receiver& rx, const COMMFORAT& frame)
{
    INT8U wire[orvan::kFrameMax];
    const std::size_t n = orvan::frameEncode(frame, wire, sizeof wire);
    if (n == 0) return 0;
    // Reported while the link still holds commLock after the last byte: the
    // answer to this frame cannot be read before its frame has been reported.
    return rx.link().write(
        wire, n,
        [](void* context, const INT8U* bytes, std::size_t count) {
            Receiver& to = *static_cast<Receiver*>(context);
            to.frameSent(bytes, static_cast<unsigned>(count), RecvClock::now());
            if (FrameTrace* trace = to.trace()) trace->frameSent(bytes, static_cast<unsigned>(count));
        },
        &rx);
}

}  // namespace quillon
