// Receive path. The reassembly buffer holds the bytes read and not yet
// consumed; each call parses everything in it that can be decided now, so
// after a call the buffer is either empty or starts with the start byte of a
// frame whose length is plausible and whose bytes have not all arrived.
//
// Resynchronisation rules:
//   - bytes before the first start byte are noise and dropped;
//   - a start byte whose length byte cannot describe a frame of this tool
//     (N = 0, N above MAXDATLEN, or a frame larger than the buffer) is a false
//     start: only that byte is dropped;
//   - a complete frame with a wrong check byte: only its start byte is dropped,
//     and the search for the next start byte goes on at once;
//   - an incomplete frame at the front does not hold back a complete, verified
//     frame behind it: everything before that frame is dropped.
#include "frameRx.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "ackTableTool.h"
#include "frameCodec.h"
#include "uartLink.h"

namespace quillon {
namespace {

static_assert(orvan::kFrameMax <= kRecvBufSize, "the largest frame fits the reassembly buffer");
static_assert(kReadMax <= kRecvBufSize, "one read fits the reassembly buffer");

// Receiver thread only.
INT8U recvBuf[kRecvBufSize];
unsigned recvLen = 0;
COMMFORAT decodeRec;

// Filing counter and its waiters; the counter changes under filingMutex.
std::atomic<std::uint32_t> filings{0};
std::mutex filingMutex;
std::condition_variable filingCv;

std::atomic<FrameTrace*> traceObserver{nullptr};

// Removes the first n bytes of the buffer.
void frontDrop(unsigned n)
{
    if (n >= recvLen) {
        recvLen = 0;
        return;
    }
    std::memmove(recvBuf, recvBuf + n, recvLen - n);
    recvLen -= n;
}

// Drops everything before the first start byte; empties the buffer when
// there is none. True when a start byte is now at the front.
bool frontSync()
{
    const void* hit = std::memchr(recvBuf, FRAMEHEADER, recvLen);
    if (hit == nullptr) {
        recvLen = 0;
        return false;
    }
    frontDrop(static_cast<unsigned>(static_cast<const INT8U*>(hit) - recvBuf));
    return true;
}

// Offset of the first later start byte that begins a complete, verified
// frame; 0 when there is none.
unsigned verifiedFrameAhead()
{
    COMMFORAT scratch;
    for (unsigned q = 1; q < recvLen; ++q) {
        if (recvBuf[q] != FRAMEHEADER) continue;
        if (orvan::frameDecode(recvBuf + q, recvLen - q, scratch).status == orvan::DecodeStatus::ok) return q;
    }
    return 0;
}

void filingNotify()
{
    {
        std::lock_guard<std::mutex> hold(filingMutex);
        filings.fetch_add(1, std::memory_order_release);
    }
    filingCv.notify_all();
}

enum class Front { taken, dropped, waiting };

// Looks at the frame at the front (a start byte is there) and consumes what
// can be decided.
Front frontFrameTake()
{
    const orvan::DecodeResult r = orvan::frameDecode(recvBuf, recvLen, decodeRec);
    switch (r.status) {
        case orvan::DecodeStatus::ok:
            break;
        case orvan::DecodeStatus::incomplete: {
            const unsigned ahead = verifiedFrameAhead();
            if (ahead == 0) return Front::waiting;
            frontDrop(ahead);
            return Front::dropped;
        }
        case orvan::DecodeStatus::badStart:
        case orvan::DecodeStatus::badLength:
        case orvan::DecodeStatus::badCheck:
            frontDrop(1);
            return Front::dropped;
    }

    const unsigned frameLen = static_cast<unsigned>(r.frameLen);
    // A segment count of 0 describes no transfer: the frame is passed over.
    if (decodeRec.ucSegPar.ucAllDatSegSize != 0 && cmdCodeFind(decodeRec) == TRUE) filingNotify();
    if (FrameTrace* trace = traceObserver.load(std::memory_order_acquire))
        trace->frameReceived(recvBuf, frameLen);
    frontDrop(frameLen);
    return Front::taken;
}

// Appends one read's worth of bytes (at most the buffer's size) and parses.
int recvChunkTake(const INT8U* bytes, unsigned n)
{
    if (n == 0) return 0;
    if (recvLen + n > kRecvBufSize) recvLen = 0;
    std::memcpy(recvBuf + recvLen, bytes, n);
    recvLen += n;
    return frameAnalyse();
}

}  // namespace

int frameAnalyse()
{
    int taken = 0;
    while (frontSync()) {
        const Front f = frontFrameTake();
        if (f == Front::taken) taken = 1;
        if (f == Front::waiting) break;
    }
    return taken;
}

int uartRecvPoll()
{
    const INT32U n = uartDatRead();
    if (n == 0) return 0;
    return recvChunkTake(readBuf, n <= kReadMax ? n : kReadMax);
}

int recvBytesFeed(const INT8U* bytes, unsigned n)
{
    if (bytes == nullptr) return 0;
    int taken = 0;
    // More than the buffer holds arrives as several reads, in order.
    while (n > 0) {
        const unsigned piece = n < kRecvBufSize ? n : kRecvBufSize;
        if (recvChunkTake(bytes, piece)) taken = 1;
        bytes += piece;
        n -= piece;
    }
    return taken;
}

unsigned recvPending()
{
    return recvLen;
}

const INT8U* recvPendingBytes()
{
    return recvBuf;
}

void recvReset()
{
    recvLen = 0;
}

std::uint32_t filingCount()
{
    return filings.load(std::memory_order_acquire);
}

void filingWait(std::uint32_t seen, std::chrono::microseconds timeout)
{
    // A deadline of now + a huge duration would overflow the clock.
    constexpr std::chrono::microseconds kLongest = std::chrono::hours(24);
    if (timeout > kLongest) timeout = kLongest;
    std::unique_lock<std::mutex> hold(filingMutex);
    filingCv.wait_for(hold, timeout, [seen] { return filings.load(std::memory_order_relaxed) != seen; });
}

void frameTraceSet(FrameTrace* trace)
{
    traceObserver.store(trace, std::memory_order_release);
}

FrameTrace* frameTraceGet()
{
    return traceObserver.load(std::memory_order_acquire);
}

}  // namespace quillon
