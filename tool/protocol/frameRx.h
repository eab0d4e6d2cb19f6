// Receive path: reassembly of the bytes read from the port into verified
// frames, each filed into the tool's acknowledge table. Runs on the receiver
// thread alone.
#ifndef QUILLON_FRAMERX_H
#define QUILLON_FRAMERX_H

#include <chrono>
#include <cstdint>

#include "uartComm.h"

namespace quillon {

constexpr unsigned kRecvBufSize = 200;

// One read of the port into the reassembly buffer, then every complete frame
// in it parsed and filed. 1 when a frame at the front was taken.
int uartRecvPoll();

// Verifies and takes the frame at the front of the buffer (whose first byte
// is the start byte). 1 when a frame was taken.
int frameAnalyse();

// Feeds bytes as if read from the port (tests and fuzzing); same as the part
// of uartRecvPoll after its read.
int recvBytesFeed(const INT8U* bytes, unsigned n);

// Bytes waiting in the reassembly buffer, the first of them, and a reset to
// empty (tests and fuzzing; receiver thread only).
unsigned recvPending();
const INT8U* recvPendingBytes();
void recvReset();

// Count of answers filed so far, and a wait for the next: returns when the
// count differs from `seen` or after `timeout`. Lets a waiter take an answer
// as soon as it is filed instead of at its next poll tick.
std::uint32_t filingCount();
void filingWait(std::uint32_t seen, std::chrono::microseconds timeout);

// Observer of every frame put on the line or verified off it.
class FrameTrace {
public:
    virtual ~FrameTrace() = default;
    virtual void frameSent(const INT8U* bytes, unsigned n) = 0;
    virtual void frameReceived(const INT8U* bytes, unsigned n) = 0;
};
// Null: none. The observer is called on the sending or receiving thread:
// frameSent while commLock is held (so a frame is reported before its answer
// can be read), frameReceived for every verified frame, after its filing.
void frameTraceSet(FrameTrace* trace);
FrameTrace* frameTraceGet();

}  // namespace quillon

#endif  // QUILLON_FRAMERX_H
