// Receive path. The reassembly buffer holds the bytes read and not yet
// consumed; each read parses everything in it that can be decided (the rule
// is in the header), so after a read the buffer is either empty or starts
// with the start byte of a frame whose length is plausible and whose bytes
// have not all arrived.
#include "frameRx.h"

#include <algorithm>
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
// The frame at the front that waited through a quiet line (rule 4): how many
// of its bytes had come before the quiet (0: none waits so), and the count
// of frames sent when it was held.
unsigned heldLen = 0;
unsigned heldSentCount = 0;

constexpr INT32U kSlowestRate = 1200;
constexpr unsigned kBitsPerByte = 10;  // start bit, 8 data bits, stop bit

// Filing counter and its waiters; the counter changes under filingMutex.
std::atomic<std::uint32_t> filings{0};
std::mutex filingMutex;
std::condition_variable filingCv;

std::atomic<FrameTrace*> traceObserver{nullptr};
std::atomic<RecvEvents*> eventsSink{nullptr};

// The frame last sent, byte for byte, for the echo check: written by the
// sender, read by the receiver, under sentFrameLock. And the count the last
// output-buffer read asked for.
constexpr INT8U kCmdOutputRead = 0x11;
constexpr unsigned kOutputAskedFirst = 96;  // the count the tool asks
std::mutex sentFrameLock;
INT8U sentFrame[orvan::kFrameMax];
unsigned sentFrameLen = 0;
std::atomic<unsigned> outputAsked{kOutputAskedFirst};

// Answer pacing (see the header). The frame last sent, written by the sender
// and read by the receiver; what was learned of the answers and whether the
// alarm is in use, written by the receiver and read by the sender. A sender
// and a receiver may see one another's fields of different frames for a
// moment: that costs at most one wake more or one answer judged wrongly.
std::atomic<std::int64_t> sentAtNs{0};
std::atomic<unsigned> sentLen{0};
std::atomic<unsigned> sentKey{0};
std::atomic<bool> alarmInUse{false};
// Counts the frames sent; when the alarm set for the last of them falls (0:
// none set). Written by the sender, read by the receiver.
std::atomic<unsigned> sentCount{0};
std::atomic<std::int64_t> alarmAtNs{0};

// What is known of the answer to one command and mode: its frame length,
// and when its alarm falls, in sixteenths of a byte time after the moment
// all its bytes are due at the line's pace (the module's own delay and the
// scatter of its bytes move it). Kept as key << 16 | (lag + kLagBias) << 8 |
// length in a slot picked by the key; 0 when nothing is known.
//
// The lag is steered so that about one alarm in five finds the answer
// already whole (one wake for it; otherwise the last byte wakes the receiver
// once more): found whole, it moves 4 earlier; one byte missing, 1 later;
// more missing, 4 later. A whole answer waits at the alarm for at most the
// time by which the alarm is later than its last byte, and since that is so
// for fewer than half of the answers, the median time an answer takes is
// that of its last byte.
constexpr int kFirstLag = -8;  // half a byte before the last byte is due
constexpr int kEarliestLag = -16;
constexpr int kLatestLag = 32;
constexpr int kLagBias = 64;
struct AnswerShape {
    unsigned length = 0;
    int lag = kFirstLag;
};
constexpr unsigned kShapeSlots = 256;
std::atomic<std::uint32_t> answerShapes[kShapeSlots];

// Receiver thread only: answers in a row that came at the line's pace, a
// few bytes a read; alarms in a row that found nothing or a whole answer;
// reads since the buffer was last empty; the key of the frame last taken;
// whether the next read follows an alarm; until when the receiver sleeps on
// the alarm.
constexpr unsigned kPacedToUse = 8;
constexpr unsigned kMissesToDrop = 2;
constexpr auto kAlarmIdle = std::chrono::milliseconds(20);
unsigned pacedStreak = 0;
unsigned alarmMisses = 0;
unsigned readsSinceEmpty = 0;
unsigned takenKey = 0;
bool alarmJustRang = false;
RecvClock::time_point alarmAwaitedUntil{};
// The count of the frame sent whose alarm is spent: its answer was taken or
// its alarm rang. An alarm that rings for a spent frame is stale (it fell
// while the receiver was taking the answer from the port) and is not judged.
unsigned spentCount = 0;

// The command code and mode byte of a frame; 0 for a frame too short to
// carry a mode byte.
unsigned frameKey(const INT8U* frame, unsigned n)
{
    return n > 4 ? static_cast<unsigned>(frame[1]) << 8 | frame[4] : 0;
}

std::atomic<std::uint32_t>& shapeSlot(unsigned key)
{
    return answerShapes[(key >> 8 ^ (key & 0xFF) * 37u) % kShapeSlots];
}

AnswerShape shapeOf(unsigned key)
{
    const std::uint32_t e = shapeSlot(key).load(std::memory_order_relaxed);
    if (key == 0 || e >> 16 != key) return AnswerShape{};
    return {e & 0xFF, static_cast<int>(e >> 8 & 0xFF) - kLagBias};
}

void shapeStore(unsigned key, AnswerShape shape)
{
    const int lag = std::clamp(shape.lag, kEarliestLag, kLatestLag);
    shapeSlot(key).store(key << 16 | static_cast<unsigned>(lag + kLagBias) << 8 | (shape.length & 0xFF),
                         std::memory_order_relaxed);
}

// Removes the first n bytes of the buffer.
void frontDrop(unsigned n)
{
    heldLen = 0;  // the frame at the front is no longer the one held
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
        heldLen = 0;
        return false;
    }
    if (hit != recvBuf) frontDrop(static_cast<unsigned>(static_cast<const INT8U*>(hit) - recvBuf));
    return true;
}

RecvClock::duration byteTimeAt(INT32U rate)
{
    if (rate == 0) rate = kSlowestRate;
    return std::chrono::duration_cast<RecvClock::duration>(
        std::chrono::nanoseconds(1'000'000'000LL * kBitsPerByte / rate));
}

// Line time of one byte at the port's rate.
RecvClock::duration byteTime()
{
    return byteTimeAt(lineRate);
}

// A verified frame taken from a read made at `at`: its length is learned,
// and when it answers the frame last sent, how it came decides whether the
// alarm is used.
void answerSeen(const INT8U* frame, unsigned frameLen, RecvClock::time_point at)
{
    const unsigned key = frameKey(frame, frameLen);
    takenKey = key;
    if (key == 0) return;
    AnswerShape shape = shapeOf(key);
    shape.length = frameLen;
    shapeStore(key, shape);
    alarmAwaitedUntil = at + kAlarmIdle;
    if (key != sentKey.load(std::memory_order_relaxed)) return;
    spentCount = sentCount.load(std::memory_order_acquire);
    if (alarmInUse.load(std::memory_order_relaxed)) return;
    // At the line's pace the answer is complete no sooner than the command
    // and the answer have taken on the line; a read a byte or two early is
    // still that pace.
    const RecvClock::time_point sent{RecvClock::duration(sentAtNs.load(std::memory_order_relaxed))};
    const RecvClock::time_point due =
        sent + byteTime() * (sentLen.load(std::memory_order_relaxed) + frameLen);
    const bool paced = at + byteTime() * 2 >= due;
    if (paced && readsSinceEmpty >= 2) {
        if (++pacedStreak >= kPacedToUse) {
            alarmMisses = 0;
            alarmInUse.store(true, std::memory_order_relaxed);
        }
    } else {
        pacedStreak = 0;
    }
}

// After the read that followed an alarm: what it found. Part of the answer
// or all of it is what the alarm is for, and steers that answer's lag;
// nothing at all is a miss, and the port is watched for the answer, as is a
// whole answer at the earliest lag (a peer faster than the line).
void alarmJudge(bool bytesCame, bool frameTaken)
{
    alarmJustRang = false;
    if (!alarmInUse.load(std::memory_order_relaxed)) return;
    bool miss = false;
    if (recvLen > 0) {
        alarmMisses = 0;
        const unsigned key = frameKey(recvBuf, recvLen);
        AnswerShape shape = shapeOf(key);
        const unsigned frameLen = recvBuf[2] + orvan::kFrameOverhead;
        if (key != 0 && frameLen == shape.length && frameLen > recvLen) {
            shape.lag += frameLen == recvLen + 1 ? 1 : 4;
            shapeStore(key, shape);
        }
    } else if (frameTaken) {
        AnswerShape shape = shapeOf(takenKey);
        if (takenKey != 0 && shape.lag > kEarliestLag) {
            alarmMisses = 0;
            shape.lag -= 4;
            shapeStore(takenKey, shape);
        } else {
            miss = true;
        }
    } else {
        miss = !bytesCame;
        alarmAwaitedUntil = RecvClock::time_point{};
    }
    if (miss && ++alarmMisses >= kMissesToDrop) {
        pacedStreak = 0;
        alarmInUse.store(false, std::memory_order_relaxed);
    }
}

void filingNotify()
{
    {
        std::lock_guard<std::mutex> hold(filingMutex);
        filings.fetch_add(1, std::memory_order_release);
    }
    filingCv.notify_all();
}

bool isLastSent(const INT8U* frame, unsigned n)
{
    std::lock_guard<std::mutex> hold(sentFrameLock);
    return n == sentFrameLen && std::memcmp(frame, sentFrame, n) == 0;
}

// Files a verified frame whose segment count is not 0 when it fits its row;
// a frame that does not is reported.
void answerFile(const INT8U* frame, unsigned frameLen)
{
    const INT8U cmd = decodeRec.ucCmd;
    const INT8U mode = decodeRec.ucDatBuf[0];
    const int rowLen = ackRowLength(cmd, mode);
    if (rowLen < 0) return;  // no row expects it: dropped
    const unsigned want =
        cmd == kCmdOutputRead ? outputAsked.load(std::memory_order_relaxed) : static_cast<unsigned>(rowLen);
    if (decodeRec.ucCmdInf.ucPdatLen - 1u == want) {
        if (cmdCodeFind(decodeRec) == TRUE) filingNotify();
        return;
    }
    RecvEvents* events = eventsSink.load(std::memory_order_acquire);
    if (events == nullptr) return;
    if (isLastSent(frame, frameLen))
        events->echoHeard();
    else
        events->answerMisfit(cmd, mode);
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
    // Before the filing, so that the sender's next frame sees what this one
    // taught.
    answerSeen(recvBuf, frameLen, lastArrival);
    // A segment count of 0 describes no transfer: the frame is passed over.
    const bool transfer = decodeRec.ucSegPar.ucAllDatSegSize != 0;
    if (transfer) answerFile(recvBuf, frameLen);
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
    // A quiet that fell before these bytes came is ruled on first.
    const int heldTaken = recvQuietCheck(at);
    lastArrival = at;
    if (recvLen == 0) readsSinceEmpty = 0;
    ++readsSinceEmpty;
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
    return taken | heldTaken;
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

// The moment from which the line counts as quiet for the frame at the front:
// its last byte's arrival; for a held frame, the sending of the tool's next
// frame when that came later (an answer to it is due no sooner).
RecvClock::time_point quietFrom()
{
    if (heldLen == 0) return lastArrival;
    const RecvClock::time_point sent{RecvClock::duration(sentAtNs.load(std::memory_order_relaxed))};
    return std::max(lastArrival, sent);
}

// Whether the held frame may be given up: the tool has sent a frame since.
bool heldMayGoUp()
{
    return sentCount.load(std::memory_order_acquire) != heldSentCount;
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
    // A full read is followed by another at once; the alarm is judged by
    // the last.
    if (alarmJustRang && lastRead < kReadMax) alarmJudge(n > 0, taken != 0);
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
    while (recvLen > 0) {
        if (heldLen > 0 && !heldMayGoUp()) break;
        if (now - quietFrom() <= missingLineTime() + kQuietMargin) break;
        if (heldLen == 0) {
            // Held: what has come of it will never be looked at for frames
            // of its own; the rest may still complete it.
            heldLen = recvLen;
            heldSentCount = sentCount.load(std::memory_order_acquire);
            break;
        }
        // Given up with every byte it had before the quiet; the parse goes
        // on from the first byte that came after.
        frontDrop(heldLen);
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
    if (recvLen == 0 || (heldLen > 0 && !heldMayGoUp())) return RecvClock::time_point::max();
    return quietFrom() + missingLineTime() + kQuietMargin;
}

void recvFrameSent(const INT8U* bytes, unsigned n)
{
    const RecvClock::time_point now = RecvClock::now();
    if (n <= sizeof sentFrame) {
        std::lock_guard<std::mutex> hold(sentFrameLock);
        std::memcpy(sentFrame, bytes, n);
        sentFrameLen = n;
    }
    // 7E 11 02 seg 00 count check: the output-buffer read asks for `count`.
    if (n == orvan::kFrameOverhead + 2 && bytes[1] == kCmdOutputRead)
        outputAsked.store(bytes[5], std::memory_order_relaxed);
    const unsigned key = frameKey(bytes, n);
    sentAtNs.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    sentLen.store(n, std::memory_order_relaxed);
    sentKey.store(key, std::memory_order_relaxed);
    if (!alarmInUse.load(std::memory_order_relaxed)) {
        alarmAtNs.store(0, std::memory_order_relaxed);
        sentCount.fetch_add(1, std::memory_order_release);
        return;
    }
    // The answer is complete once the frame and the answer have taken their
    // time on the line; unknown, the answer is counted as the smallest frame.
    AnswerShape shape = shapeOf(key);
    if (shape.length == 0) shape.length = orvan::kFrameOverhead + 1;
    const RecvClock::duration bt = byteTimeAt(uartPortRate());
    const RecvClock::time_point at = now + bt * (n + shape.length) + bt * shape.lag / 16;
    // Set before the frame is counted: an alarm that fell for the frame
    // before, and rings before this setting replaces it, is then known stale.
    alarmAtNs.store(at.time_since_epoch().count(), std::memory_order_relaxed);
    uartAlarmSet(at);
    sentCount.fetch_add(1, std::memory_order_release);
}

RecvClock::time_point recvAlarmAwaitedUntil(RecvClock::time_point now)
{
    if (recvLen > 0 || !alarmInUse.load(std::memory_order_relaxed)) return now;
    // A frame whose answer is awaited is slept on until its alarm, however
    // long the answer takes on a slow line.
    if (sentCount.load(std::memory_order_acquire) == spentCount) return alarmAwaitedUntil;
    const RecvClock::time_point alarmAt{RecvClock::duration(alarmAtNs.load(std::memory_order_relaxed))};
    if (alarmAt == RecvClock::time_point{}) return alarmAwaitedUntil;
    return std::max(alarmAwaitedUntil, alarmAt + kAlarmIdle);
}

bool recvAlarmRang()
{
    const unsigned sent = sentCount.load(std::memory_order_acquire);
    if (sent == spentCount) return false;
    spentCount = sent;
    alarmJustRang = true;
    return true;
}

bool recvAlarmInUse()
{
    return alarmInUse.load(std::memory_order_relaxed);
}

void recvPacingReset()
{
    alarmInUse.store(false, std::memory_order_relaxed);
    for (auto& e : answerShapes) e.store(0, std::memory_order_relaxed);
    pacedStreak = 0;
    alarmMisses = 0;
    takenKey = 0;
    alarmJustRang = false;
    alarmAwaitedUntil = RecvClock::time_point{};
    spentCount = sentCount.load(std::memory_order_acquire);
    uartAlarmSet(RecvClock::time_point::max());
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
    heldLen = 0;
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

void recvEventsSet(RecvEvents* events)
{
    eventsSink.store(events, std::memory_order_release);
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
