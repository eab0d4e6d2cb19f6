// SPDX-License-Identifier: MIT
#include "engine.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "ackTable.h"
#include "ackTableTool.h"
#include "commandCatalogue.h"
#include "frameRx.h"
#include "frameTx.h"
#include "gbkText.h"
#include "logFile.h"
#include "uartLink.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using orvan::kNoAnswer;
constexpr auto kPollPause = std::chrono::milliseconds(orvan::kWaitPollMs);

constexpr unsigned kWaitDivisorMax = 1000;

void localNow(std::tm* now)
{
    localTimeGet(std::time(nullptr), now);
}

// "0x" and two lower-case hex digits a byte, as printf's %02x writes them:
// some two hundred cells a cycle are formatted, and printf would be most of
// the test thread's own work.
constexpr char kHexDigits[] = "0123456789abcdef";

std::string hexByte(INT8U b)
{
    const char text[4] = {'0', 'x', kHexDigits[b >> 4], kHexDigits[b & 0xF]};
    return std::string(text, sizeof text);
}

// The four bytes as one number, the last byte first.
std::string hexWord(const INT8U* b)
{
    char text[10] = {'0', 'x'};
    for (int i = 0; i < 4; ++i) {
        text[2 + 2 * i] = kHexDigits[b[3 - i] >> 4];
        text[3 + 2 * i] = kHexDigits[b[3 - i] & 0xF];
    }
    return std::string(text, sizeof text);
}

}  // namespace

unsigned waitDivisorFromEnvironment()
{
    const char* text = std::getenv(kWaitDivisorVariable);
    if (text == nullptr || *text < '0' || *text > '9') return 1;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (*end != '\0' || value < 1 || value > kWaitDivisorMax) return 1;
    return static_cast<unsigned>(value);
}

void Engine::waitDivisorSet(unsigned divisor)
{
    waitDivisor_.store(std::clamp(divisor, 1u, kWaitDivisorMax));
}

Engine::~Engine()
{
    runStopAfterExchange();
    runStop();
    runWait(std::chrono::hours(24));
}

void Engine::runThreadEnded()
{
    std::lock_guard<std::mutex> hold(runLock_);
    --runThreads_;
    runEnded_.notify_all();
}

// Joins the threads of a run that has ended. Owner's thread only.
void Engine::runThreadsJoin()
{
    if (recvThread_.joinable()) recvThread_.join();
    if (testThread_.joinable()) testThread_.join();
}

void Engine::cellShow(int listId, int row, const std::string& text)
{
    if (TestWindow* window = testWindow_.load()) window->listCellSet(listId, row, text);
}

// One exchange of a catalogue row without request data: send, wait, log the
// row's time-out message, take.
void Engine::plainExchange(const orvan::CommandRow& r, INT8U* buf, INT8U count)
{
    rowExchange(testWindow_.load(), r, buf, count);
}

INT8U Engine::rowExchange(TestWindow* window, const orvan::CommandRow& r, INT8U* buf, INT8U count)
{
    frameSend(nullptr, r.cmd, r.mode, 1);
    const INT8U status = ackWait(r.cmd, r.mode, orvan::waitPolls(r));
    if (status == kNoAnswer) timeoutLogWrite(window, r.timeout);
    table_.dataCopy(r.cmd, r.mode, buf, count);
    return status;
}

std::string identityText(const orvan::CommandRow& r, const INT8U* data)
{
    // The name is shown from the first 10 bytes of its answer, up to the
    // first zero byte; the four-byte fields as a number.
    constexpr std::size_t kNameShown = 10;
    if (r.answerLen == 4) return hexWord(data);
    const char* text = reinterpret_cast<const char*>(data);
    return std::string(text, strnlen(text, kNameShown));
}

std::string nodeText(const orvan::CommandRow& r, const INT8U* data)
{
    return r.answerLen == 4 ? hexWord(data) : hexByte(data[0]);
}

std::string bufferByteText(INT8U b)
{
    return hexByte(b);
}

INT8U Engine::identityFieldRead(TestWindow* window, const orvan::CommandRow& r, INT8U* data)
{
    const INT8U status = rowExchange(window, r, data, r.answerLen);
    if (window) window->listCellSet(IDC_LIST_DEVINFO, r.shownRow, identityText(r, data) + "\n");
    return status;
}

int Engine::frameSend(const INT8U* data, INT8U cmd, INT8U mode, INT32U len)
{
    return commandSend(receiver_, data, cmd, mode, len);
}

void Engine::LedgerSink::exchangeDone(const ExchangeResult& result)
{
    if (RunObserver* observer = engine_.observer_.load()) observer->exchangeDone(result);
}

void Engine::LedgerSink::answerUnasked(unsigned row)
{
    if (RunObserver* observer = engine_.observer_.load()) observer->answerUnasked(row);
}

void Engine::LedgerSink::misfitHeard(INT8U cmd, INT8U mode)
{
    if (RunObserver* observer = engine_.observer_.load()) observer->answerMisfit(cmd, mode);
}

void Engine::exchangesSettle()
{
    if (observer_.load() != nullptr) ledger_.settle(true);
}

void Engine::RecvEventsOfRun::requestSent(unsigned key, RecvClock::time_point at)
{
    const INT8U cmd = static_cast<INT8U>(key >> 8);
    const INT8U mode = static_cast<INT8U>(key & 0xFF);
    const int row = orvan::catalogueRowOf(cmd, mode);
    if (row >= 0) engine_.ledger_.requestSent(static_cast<unsigned>(row), cmd, mode, at);
}

void Engine::RecvEventsOfRun::answerFiled(unsigned row, const COMMFORAT& rec, RecvClock::time_point at)
{
    engine_.ledger_.answerArrived(row, rec, at);
}

void Engine::RecvEventsOfRun::answerMisfit(INT8U cmd, INT8U mode, bool known, RecvClock::time_point at)
{
    engine_.ledger_.misfitArrived(cmd, mode, known, at);
}

void Engine::RecvEventsOfRun::echoSuspect(INT8U cmd, INT8U mode, RecvClock::time_point at)
{
    engine_.ledger_.misfitSuspected(cmd, mode, at);
}

void Engine::RecvEventsOfRun::echoHeard()
{
    if (echoSaid_.exchange(true)) return;
    if (RunObserver* observer = engine_.observer_.load()) observer->echoHeard();
    if (TestWindow* window = engine_.testWindow_.load()) window->lineEchoes();
}

void Engine::RecvEventsOfRun::badFrameSeen()
{
    if (RunObserver* observer = engine_.observer_.load()) observer->badFrameSeen();
}

void Engine::RecvEventsOfRun::junkDropped(unsigned n)
{
    if (RunObserver* observer = engine_.observer_.load()) observer->junkDropped(n);
}

bool Engine::runStart(TestWindow* window, INT8U portNumber, INT32U rate)
{
    if (window == nullptr) return false;
    {
        std::lock_guard<std::mutex> hold(runLock_);
        if (runThreads_ > 0 || runStarting_ || recvRunning_) return false;
        runStarting_ = true;
    }
    // Every way out of this start lets the next one in.
    struct Started {
        Engine& engine;
        ~Started()
        {
            std::lock_guard<std::mutex> hold(engine.runLock_);
            engine.runStarting_ = false;
        }
    } started{*this};
    runThreadsJoin();

    testStop_.store(0);
    recvStop_.store(0);
    testStopNow_.store(false);
    ledger_.reset();
    link_.deviceOpen(portNumber, device_, rate);
    {
        std::lock_guard<std::mutex> hold(logLock_);
        window->logOffset = 0;
        window->logFailTold = false;
    }

    {
        std::lock_guard<std::mutex> hold(runLock_);
        runThreads_ = 1;
        recvRunning_ = true;
    }
    recvEvents_.runBegins();
    receiver_.eventsSet(&recvEvents_);
    try {
        recvThread_ = std::thread([this] {
            recvThreadProc();
            runThreadEnded();
        });
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> hold(runLock_);
        runThreads_ = 0;
        recvRunning_ = false;
        return false;
    }
    std::this_thread::sleep_for(1ms);
    {
        std::lock_guard<std::mutex> hold(runLock_);
        ++runThreads_;
    }
    try {
        testThread_ = std::thread([this, window] {
            testThreadProc(window);
            runThreadEnded();
        });
    } catch (const std::system_error&) {
        runThreadEnded();
        recvStop_.store(1);
        link_.waitWake();
        recvThread_.join();
        return false;
    }
    return true;
}

void Engine::runStop()
{
    testStop_.store(1);
}

void Engine::runStopAfterExchange()
{
    testStopNow_.store(true);
}

bool Engine::runActive()
{
    std::lock_guard<std::mutex> hold(runLock_);
    return runThreads_ > 0;
}

bool Engine::runWait(std::chrono::milliseconds timeout)
{
    {
        std::unique_lock<std::mutex> hold(runLock_);
        if (!runEnded_.wait_for(hold, timeout, [this] { return runThreads_ == 0; })) return false;
    }
    runThreadsJoin();
    return true;
}

void Engine::recvThreadProc()
{
    // A few wakes a frame, not one a byte. With no frame begun, the receiver
    // waits for the port to have bytes. Once a frame has begun, its length
    // byte says how long the rest takes on the line: the receiver sleeps,
    // without looking at the port, until all of it but the last byte is due,
    // reads that in one go and lets the port wake it for the last byte. When
    // the rest is late it waits for the port, at most until the parser would
    // give the frame up. A wait also ends when the port is opened or closed,
    // or the test thread asks the receiver to end (uartWaitWake). The port is
    // read after every wait that saw bytes or slept for a frame, and every
    // few waits in any case, so that nothing is left unread by a wait that
    // returned early (a reopen, a lost device); a wait stays well under the
    // second at which the link retries a lost device from these waits.
    //
    // With no frame begun and the answers coming at the line's pace, the
    // receiver sleeps instead on the alarm the sender sets for about when
    // the answer to its frame is complete, and reads at the alarm; the rest
    // is as above (frameRx.h, answer pacing).
    constexpr unsigned kReadAnyway = 8;
    constexpr auto kWait = 50ms;
    bool readNow = true;
    unsigned idle = 0;
    receiver_.pacingReset();
    receiver_.eventsSet(&recvEvents_);
    for (;;) {
        if (readNow || ++idle >= kReadAnyway || Clock::now() > receiver_.giveUpAt()) {
            // A full read may have left more behind.
            do receiver_.poll();
            while (receiver_.lastRead() == kReadMax);
            idle = 0;
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point due = receiver_.nearlyCompleteAt();
        const Clock::time_point alarmUntil = receiver_.alarmAwaitedUntil(now);
        if (alarmUntil > now) {
            const bool rang = link_.waitFor(std::chrono::ceil<std::chrono::microseconds>(
                                                std::min<Clock::duration>(alarmUntil - now, kWait)),
                                            WaitFor::alarm);
            readNow = rang && receiver_.alarmRang();
        } else if (due != Clock::time_point::max() && now < due) {
            link_.waitFor(
                std::chrono::ceil<std::chrono::microseconds>(std::min<Clock::duration>(due - now, kWait)),
                WaitFor::wakeOnly);
            readNow = true;
        } else {
            auto wait = std::chrono::duration_cast<std::chrono::microseconds>(kWait);
            const Clock::time_point giveUp = receiver_.giveUpAt();
            if (giveUp != Clock::time_point::max()) {
                const auto left = std::chrono::ceil<std::chrono::microseconds>(giveUp - now) + 1us;
                wait = std::clamp(left, std::chrono::microseconds(0), wait);
            }
            readNow = link_.waitFor(wait, WaitFor::bytes);
        }
        if (recvStop_.load() == 1 && receiverMayEnd()) {
            recvStop_.store(0);
            receiver_.suspectsFlush();
            receiver_.eventsSet(nullptr);
            return;
        }
    }
}

// The receiver thread asked to end: whether it may (no hold keeps it on);
// when it may, it counts as ended from here on.
bool Engine::receiverMayEnd()
{
    std::lock_guard<std::mutex> hold(runLock_);
    if (recvHolds_ > 0) return false;
    recvRunning_ = false;
    return true;
}

void Engine::receiveHoldBegin(std::thread& receiver)
{
    {
        std::lock_guard<std::mutex> hold(runLock_);
        ++recvHolds_;
        if (recvRunning_) return;
        recvRunning_ = true;
        recvStop_.store(0);
        try {
            receiver = std::thread([this] { recvThreadProc(); });
        } catch (const std::system_error&) {
            // No receiver: the wait runs out, as with no port.
            recvRunning_ = false;
            return;
        }
    }
    // As at a start: the receiver is under way before the frame goes out.
    std::this_thread::sleep_for(1ms);
}

void Engine::receiveHoldEnd(std::thread& receiver)
{
    {
        std::lock_guard<std::mutex> hold(runLock_);
        --recvHolds_;
        if (receiver.joinable()) recvStop_.store(1);
    }
    // A receiver asked to end while the hold kept it on ends now.
    link_.waitWake();
    if (receiver.joinable()) receiver.join();
}

void Engine::testThreadProc(TestWindow* window)
{
    testWindow_.store(window);
    if (RunObserver* observer = observer_.load()) observer->runBegun();
    constexpr void (Engine::*kSteps[])() = {&Engine::devInfoRead, &Engine::outputBufRead,
                                            &Engine::nodeStateRead, &Engine::inputBufWrite,
                                            &Engine::netTimeRead};
    for (;;) {
        for (const auto step : kSteps) {
            if (!stopNow()) (this->*step)();
        }
        exchangesSettle();
        if (!stopNow()) {
            if (RunObserver* observer = observer_.load()) observer->cycleDone();
            std::this_thread::sleep_for(1ms);
        }
        if (testStop_.load() == 1 || stopNow()) {
            testStop_.store(0);
            recvStop_.store(1);
            link_.waitWake();
            return;
        }
    }
}

INT8U Engine::ackWait(INT8U cmd, INT8U mode, INT32U limit)
{
    const Clock::time_point first = Clock::now();
    // The time limit + 1 polls 5 ms apart take. The status is taken at the
    // start, after every filing of an answer and at the end; nothing else
    // can change it, so the wait sleeps in between instead of waking every
    // 5 ms to look.
    const Clock::time_point end = first + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::microseconds(kPollPause) *
                                              static_cast<std::int64_t>(limit) / waitDivisor_.load());
    const int row = orvan::catalogueRowOf(cmd, mode);
    if (row >= 0) ledger_.waitBegan(static_cast<unsigned>(row), cmd, mode, first, end);
    const auto done = [&](INT8U status) {
        if (row >= 0) ledger_.waitEnded(static_cast<unsigned>(row), status);
        if (RunObserver* observer = observer_.load()) {
            observer->waitDone(cmd, mode, status,
                               std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - first));
        }
        return status;
    };
    for (;;) {
        // The filing count is read before the take, so that an answer filed
        // after the take ends the sleep below.
        const std::uint32_t seen = table_.filings();
        const INT8U status = table_.statusTake(cmd, mode);
        if (status != kNoAnswer) return done(status);
        const Clock::time_point now = Clock::now();
        if (now >= end) return done(kNoAnswer);
        table_.filingWait(seen, std::chrono::ceil<std::chrono::microseconds>(end - now));
    }
}

std::string timeoutLogPath(const std::string& logDir, int port)
{
    const std::string name = "testCOM" + std::to_string(port) + ".txt";
    return logDir.empty() ? name : (std::filesystem::path(logDir) / name).string();
}

void Engine::timeoutLogWrite(TestWindow* window, const std::string& message)
{
    if (window == nullptr) return;
    const std::string path = timeoutLogPath(window->logDir, static_cast<int>(link_.portNumber().load()));

    const INT32S count = window->timeoutCount.fetch_add(1) + 1;
    window->timeoutsTextSet(std::to_string(count));
    RunObserver* observer = observer_.load();
    if (observer != nullptr) observer->timeoutLogged(message);

    std::string failure;
    bool lost = false;
    {
        std::lock_guard<std::mutex> hold(logLock_);
        std::tm now{};
        const LogClock clock = logClock_.load();
        (clock ? clock : localNow)(&now);

        char stamp[64];
        std::snprintf(stamp, sizeof stamp, "%4d %2d-%2d:%2d.%2d :", static_cast<int>(count), now.tm_mday,
                      now.tm_hour, now.tm_min, now.tm_sec);
        std::string record(stamp, 18);
        record += utf8ToGbk(message);
        record += "\r\n";

        // Appended, so that no run writes over the records of an earlier one,
        // and a log deleted meanwhile starts again at its first byte.
        std::string reason;
        if (logRecordAppend(path, record, reason)) {
            window->logOffset += static_cast<INT32U>(record.size());
        } else {
            lost = true;
            if (!window->logFailTold) {
                window->logFailTold = true;
                failure = reason.empty() ? "not written" : reason;
            }
        }
    }
    // Told once a run, with no lock held.
    if (!lost) return;
    if (failure.empty()) {
        if (observer != nullptr) observer->logRecordLost();
        return;
    }
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(path, ec);
    const std::string shown = ec ? path : whole.lexically_normal().string();
    window->logWriteFailed(shown, failure);
    if (observer != nullptr) {
        observer->logWriteFailed(shown, failure);
        observer->logRecordLost();
    }
}

void Engine::devInfoRead()
{
    // In the catalogue's order, each into the row it is shown in.
    for (const orvan::CommandRow& r : orvan::kCatalogue) {
        if (r.shownIn != orvan::Shown::identityList) continue;
        if (stopNow()) return;
        INT8U data[orvan::catalogueRow<orvan::kCmdIdentityRead, 7>().answerLen] = {};
        identityFieldRead(testWindow_.load(), r, data);
    }
}

void Engine::nodeStateRead()
{
    INT8U buf[10] = {};
    // In the order of the list's rows.
    for (unsigned row = 0; row < orvan::kNodeRows; ++row) {
        if (stopNow()) return;
        const orvan::CommandRow& r = orvan::kCatalogue[orvan::shownAt(orvan::Shown::nodeList, row)];
        plainExchange(r, buf, r.answerLen);
        cellShow(IDC_LIST_NODEINFO, static_cast<int>(row), nodeText(r, buf));
    }
}

void Engine::outputBufRead()
{
    constexpr const orvan::CommandRow& r = orvan::catalogueRow<orvan::kCmdOutputRead, 0>();
    const INT8U asked = orvan::kBufferBytes;
    frameSend(&asked, r.cmd, r.mode, 2);
    if (ackWait(r.cmd, r.mode, orvan::waitPolls(r)) == kNoAnswer)
        timeoutLogWrite(testWindow_.load(), r.timeout);
    INT8U buf[orvan::kBufferBytes] = {};
    table_.dataCopy(r.cmd, r.mode, buf, sizeof buf);
    for (unsigned i = 0; i < orvan::kBufferBytes; ++i)
        cellShow(IDC_LIST_OUTPUT, static_cast<int>(i), bufferByteText(buf[i]));
}

void Engine::inputBufWrite()
{
    constexpr const orvan::CommandRow& r = orvan::catalogueRow<orvan::kCmdInputWrite, 0>();
    // rand() is never seeded: the patterns follow the C library's default
    // sequence, one draw per call.
    const INT8U base = static_cast<INT8U>(std::rand() & 0xFF);
    INT8U buf[orvan::kBufferBytes];
    for (unsigned i = 0; i < orvan::kBufferBytes; ++i) {
        buf[i] = static_cast<INT8U>(base + i);
        cellShow(IDC_LIST_INPUT, static_cast<int>(i), bufferByteText(buf[i]));
    }
    frameSend(buf, r.cmd, r.mode, orvan::kBufferBytes + 1);
    if (ackWait(r.cmd, r.mode, orvan::waitPolls(r)) == kNoAnswer)
        timeoutLogWrite(testWindow_.load(), r.timeout);
}

std::string netTimeText(const INT8U data[6])
{
    const INT32U ms = static_cast<INT32U>(data[0]) | static_cast<INT32U>(data[1]) << 8 |
                      static_cast<INT32U>(data[2]) << 16 | static_cast<INT32U>(data[3]) << 24;
    const INT16U days = static_cast<INT16U>(data[4] | data[5] << 8);
    const INT8S hour = static_cast<INT8S>(ms / 3600000);
    const INT8S minute = static_cast<INT8S>((ms % 3600000) / 60000);
    const INT8S second = static_cast<INT8S>((ms % 60000) / 1000);
    const INT32U date = dayToDate(days);
    char text[96];
    std::snprintf(text, sizeof text, "%d年%d月%d日,%d时%d分%d秒", static_cast<int>(date >> 16),
                  static_cast<int>((date >> 8) & 0xFF), static_cast<int>(date & 0xFF), hour, minute, second);
    return text;
}

void Engine::netTimeRead()
{
    constexpr const orvan::CommandRow& r = orvan::catalogueRow<orvan::kCmdNetTime, 1>();
    frameSend(nullptr, r.cmd, r.mode, 1);
    if (ackWait(r.cmd, r.mode, orvan::waitPolls(r)) != 0) return;
    INT8U buf[10] = {};
    table_.dataCopy(r.cmd, r.mode, buf, r.answerLen);
    const std::string text = utf8ToGbk(netTimeText(buf));
    if (TestWindow* window = testWindow_.load()) window->netTimeTextSet(text);
}

INT32U dayToDate(INT16U days)
{
    static constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    const int years = days / 365;
    int r = days % 365;
    for (int y = 1984; y <= 1983 + years; ++y) {
        if (leap(y)) --r;
    }
    int year = 1984 + years;
    int month = 1;
    int day = 1;
    if (r < 0) {
        year = 1983 + years;
        month = 13;
        while (r < 0) {
            --month;
            r += kMonthDays[month - 1];
        }
        day = r + 1;
    } else if (r > 0) {
        if (leap(year) && r == 59) {
            month = 2;
            day = 29;
        } else {
            if (leap(year) && r > 59) --r;
            int m = 0;
            while (r >= kMonthDays[m]) r -= kMonthDays[m++];
            month = m + 1;
            day = r + 1;
        }
    }
    return static_cast<INT32U>(year) << 16 | static_cast<INT32U>(month) << 8 | static_cast<INT32U>(day);
}

}  // namespace quillon
