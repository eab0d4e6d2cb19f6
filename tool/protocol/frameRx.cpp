// Receive path. The reassembly buffer holds the bytes read and not yet
// consumed; each read parses everything in it that can be decided (the rule
// is in the header), so after a read the buffer is either empty or starts
// with the start byte of a frame whose length is plausible and whose bytes
// have not all arrived.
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

static_assert(orvan::kFrameMax < kRecvBufSize, "a waiting frame leaves room for a read");

// Receiver thread only.
INT8U recvBuf[kRecvBufSize];
unsigned recvLen = 0;
COMMFORAT decodeRec;
// When the last read that brought bytes was made, and the rate the missing
// bytes of a waiting frame are counted at.
RecvClock::time_point lastArrival{};
INT32U lineRate = 0;
unsigned lastRead = 0;

constexpr INT32U kSlowestRate = 1200;
constexpr unsigned kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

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

// Line time of one byte at the port's rate.
RecvClock::duration byteTime()
{
    const INT32U rate = lineRate != 0 ? lineRate : kSlowestRate;
    return std::chrono::duration_cast<RecvClock::duration>(
        std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / rate));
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
        case orvan::DecodeStatus::incomplete:
            return Front::waiting;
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

// Appends one read's bytes and parses. What does not fit behind the frame
// waiting at the front goes in after that frame has been completed and
// judged: a parse leaves fewer than kFrameMax bytes, so room for the rest of
// any frame is always there.
int recvChunkTake(const INT8U* bytes, unsigned n, RecvClock::time_point at)
{
    if (n == 0) return 0;
    lastArrival = at;
    int taken = 0;
    while (n > 0) {
        const unsigned room = kRecvBufSize - recvLen;
        const unsigned piece = n < room ? n : room;
        std::memcpy(recvBuf + recvLen, bytes, piece);
        recvLen += piece;
        if (frameAnalyse()) taken = 1;
        bytes += piece;
        n -= piece;
    }
    return taken;
}

// Bytes the frame waiting at the front still needs: counted against the
// smallest frame while its length byte has not arrived. 0 when none waits.
unsigned frontMissing()
{
    if (recvLen == 0) return 0;
    const unsigned frameLen = recvLen < 3 ? orvan::kFrameOverhead + 1 : recvBuf[2] + orvan::kFrameOverhead;
    return frameLen > recvLen ? frameLen - recvLen : 0;
}

RecvClock::duration missingLineTime()
{
    return byteTime() * frontMissing();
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
    lineRate = uartPortRate();
    // Every byte this read takes was there when it began.
    const RecvClock::time_point now = RecvClock::now();
    const INT32U n = uartDatRead();
    lastRead = n <= kReadMax ? n : kReadMax;
    int taken = 0;
    if (n > 0) taken = recvChunkTake(readBuf, n <= kReadMax ? n : kReadMax, now);
    if (recvQuietCheck(now)) taken = 1;
    return taken;
}

unsigned recvLastRead()
{
    return lastRead;
}

int recvBytesFeed(const INT8U* bytes, unsigned n, RecvClock::time_point at)
{
    if (bytes == nullptr) return 0;
    return recvChunkTake(bytes, n, at);
}

int recvQuietCheck(RecvClock::time_point now)
{
    int taken = 0;
    while (recvLen > 0 && now - lastArrival > missingLineTime() + kQuietMargin) {
        frontDrop(1);
        if (frameAnalyse()) taken = 1;
    }
    return taken;
}

RecvClock::time_point recvNearlyCompleteAt()
{
    if (recvLen == 0) return RecvClock::time_point::max();
    // The last byte the last read took arrived, on average, half a byte
    // before that read; the ones still missing but one follow a byte time
    // apart.
    const unsigned missing = frontMissing();
    return lastArrival + byteTime() * (missing > 0 ? missing - 1 : 0) - byteTime() / 2;
}

RecvClock::time_point recvGiveUpAt()
{
    if (recvLen == 0) return RecvClock::time_point::max();
    return lastArrival + missingLineTime() + kQuietMargin;
}

void recvLineRateSet(INT32U rate)
{
    lineRate = rate;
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
