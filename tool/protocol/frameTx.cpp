// Transmit path: a command is built into a record, encoded with the shared
// codec into a frame buffer of its own call and written in one write under
// commLock, so frames of two threads never interleave on the line.
#include "frameTx.h"

#include <mutex>

#include "frameCodec.h"
#include "frameRx.h"
#include "uartLink.h"

namespace quillon {

int cmdFrameSend(const INT8U* data, INT8U cmd, INT8U mode, INT32U len)
{
    // The record carries 1 .. MAXDATLEN payload bytes, the mode byte among them.
    if (len == 0 || len > MAXDATLEN) return 0;
    if (len > 1 && data == nullptr) return 0;
    COMMFORAT rec{};
    if (!orvan::commandBuild(rec, cmd, mode, data, len)) return 0;
    return uartFrameWrite(rec) != 0 ? 1 : 0;
}

INT32U uartFrameWrite(const COMMFORAT& frame)
{
    INT8U wire[orvan::kFrameMax];
    const std::size_t n = orvan::frameEncode(frame, wire, sizeof wire);
    if (n == 0) return 0;
    std::lock_guard<std::recursive_mutex> hold(commLock);
    const INT32U written = uartPortWrite(wire, n);
    // Reported while the lock is still held: the answer to this frame cannot
    // be read (under the same lock) before its frame has been reported.
    if (written != 0) {
        if (FrameTrace* trace = frameTraceGet()) trace->frameSent(wire, static_cast<unsigned>(n));
    }
    return written;
}

}  // namespace quillon
