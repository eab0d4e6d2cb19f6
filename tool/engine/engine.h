/* SPDX-License-Identifier: MIT */
// The test engine: a run's two threads, the five steps of the cycle, the
// acknowledge wait and the timeout log. Depends on no toolkit.
#ifndef QUILLON_ENGINE_H
#define QUILLON_ENGINE_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>

#include "commandCatalogue.h"
#include "exchangeResult.h"
#include "frameRx.h"
#include "kvTypes.h"
#include "testWindow.h"

namespace quillon {

class AckTable;
class Link;
class Receiver;

// The free functions below act on the engine of the window's station
// (station.h; defined by the station adapter). A station of its own has its
// Engine, with the same operations.
//
// testRunStart and testRunWait belong to the one thread that owns the runs
// (the window's thread, the runner's main thread): it holds the run's thread
// objects and must have waited for a run to end before the program ends.
// testRunStop and testRunActive may be called from any thread.
//
// Starts a run on `window`: opens the port, resets the log position, starts
// the receiver thread and, 1 ms later, the test thread. False, doing nothing,
// while a thread of an earlier run has not ended, and while another start is
// still under way (one asked for from within this start's port open, as a
// box of the open-failure notice handles the window's events).
bool testRunStart(TestWindow* window, INT8U portNumber, INT32U rate);
// Asks the run to end at the end of the cycle in progress; returns at once.
void testRunStop();
// Asks the run to end after the exchange in progress (its wait ends as it
// would, its answer is shown), skipping the rest of the cycle; returns at
// once. The cycle is then not finished: no cycleDone for it.
void testRunStopAfterExchange();
// True while either thread of the last run has not ended.
bool testRunActive();
// Waits up to `timeout` for both threads to end; true when they have (and
// have been joined). Never holds a lock the display operations need.
bool testRunWait(std::chrono::milliseconds timeout);

// Keeps answers filed while it lives, for an exchange of the owner's thread
// outside the test cycle (the window's baud change and identity write): the
// receiver thread of a run goes on until the hold ends, also once its run's
// test thread has ended, and with no receiver thread running one is started
// for the hold and ended with it. A start is refused while a hold's own
// receiver runs. Owner's thread; no further hold while one lives.
// A hold made without an engine is on the window's station's.
class Engine;
class ReceiveHold {
public:
    ReceiveHold();
    explicit ReceiveHold(Engine& engine);
    ~ReceiveHold();
    ReceiveHold(const ReceiveHold&) = delete;
    ReceiveHold& operator=(const ReceiveHold&) = delete;

private:
    Engine& engine_;
    // The receiver started for this hold; not joinable when a run's
    // receiver files the answers (or no thread could be started).
    std::thread receiver_;
};

// Waits for the answer to (cmd, mode): its status, or 0xFF once limit x 5 ms
// (the time of limit + 1 polls 5 ms apart; divided by waitDivisor()) have
// passed without one. The steps and the window take the limit from the
// command catalogue (waitPolls). The row
// is not cleared first: an answer that came after an earlier wait gave up is
// taken at once. The status is taken at the start, at every filing of an
// answer and at the end; the wait sleeps in between.
INT8U ackWait(INT8U cmd, INT8U mode, INT32U limit);

// Answer waits shortened, for tests of whole programs: every wait lasts
// 1/divisor of its time (divisor 1 to 1000; 1, the default, as the command
// catalogue says). A shortened wait can only fail more exchanges, never pass
// one. The window's station takes the divisor from the environment variable
// QUILLON_TEST_WAIT_DIVISOR (a decimal number; unset, not a number or out of
// range: 1) when it is made; waitDivisorSet changes it. For tests only: a
// shortened wait no longer says what the module does in the time the tool
// allows it.
constexpr const char* kWaitDivisorVariable = "QUILLON_TEST_WAIT_DIVISOR";
void waitDivisorSet(unsigned divisor);
unsigned waitDivisor();
unsigned waitDivisorFromEnvironment();

// Counts a timeout, shows the count and appends a record to testCOM<n>.txt.
// `message` is UTF-8; the record holds it in GBK.
void timeoutLogWrite(TestWindow* window, const std::string& message);

// The timeout log of port `port`: testCOM<port>.txt in `logDir`, or in the
// working directory when `logDir` is empty.
std::string timeoutLogPath(const std::string& logDir, int port);

// The text (GBK, without the line end) the identity list shows for a field
// of catalogue row `row` whose data is `data`: "0x" and the number, most
// significant digit first, or the name up to its first zero byte, at most
// 10 bytes.
std::string identityText(const orvan::CommandRow& row, const INT8U* data);
// The text the node list shows for catalogue row `row` whose data is
// `data`: a four-byte field as one number ("0x" and eight digits, the last
// byte first), else its first byte ("0x" and two digits).
std::string nodeText(const orvan::CommandRow& row, const INT8U* data);
// The text the input and output lists show for one byte: "0x" and two
// lower-case hex digits.
std::string bufferByteText(INT8U b);

// Thread bodies and cycle steps.
void recvThreadProc();
void testThreadProc(TestWindow* window);
void devInfoRead();
void nodeStateRead();
void outputBufRead();
void inputBufWrite();
void netTimeRead();

// The network time field's text (UTF-8) of a 6-byte answer: milliseconds
// since midnight, then days since 1 January 1984, both least significant
// byte first.
std::string netTimeText(const INT8U data[6]);

// Observer of a run (the headless runner). Set it before a start; null: none.
// While one is set, the test thread ends each cycle (and the run) only once
// every exchange of it is decided: a wait that took an answer older than its
// request lets the cycle go on as the window's does, and the cycle's end
// waits until that request's own answer came or its time is up.
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // On the test thread as it starts, before the first cycle: what the
    // runner sends before the cycles goes from here, with the receiver
    // filing the answers. A testRunStopAfterExchange from here ends the run
    // before any cycle.
    virtual void runBegun() {}
    // After each finished cycle, on the test thread, before the stop check,
    // once every exchange of the cycle has been handed out: a testRunStop
    // from here ends the run after this cycle.
    virtual void cycleDone() = 0;
    // Each exchange as decided (exchangeResult.h: once, and once more with
    // status late when its answer came after its wait gave up). On the
    // waiting thread, the sending thread or the receiver's.
    virtual void exchangeDone(const ExchangeResult& /*result*/) {}
    // After each ackWait, on the waiting thread: what the wait took from the
    // acknowledge table (0xFF: nothing in time), as the window counts it;
    // latency counts from the start of the wait (right after the send).
    virtual void waitDone(INT8U /*cmd*/, INT8U /*mode*/, INT8U /*status*/,
                          std::chrono::microseconds /*latency*/)
    {
    }
    // A timeout is being counted and logged with `message` (UTF-8): called
    // after the count is shown, before the record is written, on the thread
    // whose wait timed out, right after that wait's waitDone.
    virtual void timeoutLogged(const std::string& /*message*/) {}
    // A verified frame came in place of an answer (one that fits no row, or
    // of a command no row has); it was not filed. (cmd, mode) are those of
    // the request that waited for an answer, or the frame's own when none
    // did. On the receiver thread.
    virtual void answerMisfit(INT8U /*cmd*/, INT8U /*mode*/) {}
    // An answer that fits row `row` of the catalogue came when no request of
    // that row waited for one. On the receiver thread.
    virtual void answerUnasked(unsigned /*row*/) {}
    // The line carries back what is sent (several frames sent in a row came
    // back byte for byte). On the receiver thread, once a run.
    virtual void echoHeard() {}
    // The line's own faults: a frame whose check byte was wrong, bytes
    // thrown away outside any frame. On the receiver thread.
    virtual void badFrameSeen() {}
    virtual void junkDropped(unsigned /*n*/) {}
    // A timeout log record could not be written: the log's path and the
    // system's reason. On the thread that wrote it, once a run.
    virtual void logWriteFailed(const std::string& /*path*/, const std::string& /*reason*/) {}
    // The record of the timeout just counted was not written (every time,
    // after timeoutLogged and, the first time, logWriteFailed).
    virtual void logRecordLost() {}
};
void runObserverSet(RunObserver* observer);

// Clock of the log stamps: fills in the local time of now. Null restores the
// default (localtime_r of the system clock). For tests.
using LogClock = void (*)(std::tm* now);
void logClockSet(LogClock clock);

// One station's test engine: the receiver thread and the test thread of
// its runs, their stop flags, the test window, the log lock, the run's
// observer, and the answer waits on its acknowledge table. It sends through
// its receiver (which the link tells of each frame) on the process's port
// link. The operations are those of the free functions above.
class Engine {
public:
    // Runs on `link`, which `receiver` reads; all three outlive it.
    Engine(AckTable& table, Receiver& receiver, Link& link) : table_(table), receiver_(receiver), link_(link)
    {
    }
    // A run still going is stopped after the exchange in progress and
    // waited for.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    bool runStart(TestWindow* window, INT8U portNumber, INT32U rate);
    void runStop();
    void runStopAfterExchange();
    bool runActive();
    bool runWait(std::chrono::milliseconds timeout);

    INT8U ackWait(INT8U cmd, INT8U mode, INT32U limit);
    void timeoutLogWrite(TestWindow* window, const std::string& message);
    // A command frame on this station's line (cmdFrameSend).
    int frameSend(const INT8U* data, INT8U cmd, INT8U mode, INT32U len);

    void recvThreadProc();
    void testThreadProc(TestWindow* window);
    void devInfoRead();
    void nodeStateRead();
    void outputBufRead();
    void inputBufWrite();
    void netTimeRead();
    // One exchange of a catalogue row that sends no data, as the cycle makes
    // it: send, wait, log the row's timeout message on `window` (null: no
    // log), then copy up to `count` bytes of the row's data into `buf`,
    // after a timeout too. ackWait's status.
    INT8U rowExchange(TestWindow* window, const orvan::CommandRow& row, INT8U* buf, INT8U count);
    // One field of the cycle's identity read (a row shown in the identity
    // list): its exchange, the row's answerLen bytes copied into `data` and
    // their text shown in the field's row of `window`'s identity list.
    INT8U identityFieldRead(TestWindow* window, const orvan::CommandRow& row, INT8U* data);

    // The device the opens of this station's runs take instead of the one
    // their port number maps to; empty (the default): the port's own. Set
    // by the owner's thread before a start.
    void deviceSet(const std::string& device) { device_ = device; }
    const std::string& device() const { return device_; }

    void observerSet(RunObserver* observer) { observer_.store(observer); }
    void logClockSet(LogClock clock) { logClock_.store(clock); }
    // 1 (the default): the waits the catalogue gives; see waitDivisorSet.
    void waitDivisorSet(unsigned divisor);
    unsigned waitDivisor() const { return waitDivisor_.load(); }

private:
    friend class ReceiveHold;
    // What the receive path reports, passed on to the ledger, the run's
    // observer and window: every request sent and answer before it is
    // filed, every misfit, an echoing line once a run, the line's faults.
    // Receiver thread, but for requestSent (the sender's). The receiver is
    // given it before its thread starts, so that nothing sent from the
    // run's start on goes unrecorded.
    class RecvEventsOfRun : public RecvEvents {
    public:
        explicit RecvEventsOfRun(Engine& engine) : engine_(engine) {}
        // A new run: its echo is yet to be told. Owner's thread, with no
        // receiver thread running.
        void runBegins() { echoSaid_.store(false); }
        void requestSent(unsigned key, RecvClock::time_point at) override;
        void answerFiled(unsigned row, const COMMFORAT& rec, RecvClock::time_point at) override;
        void answerMisfit(INT8U cmd, INT8U mode, bool known, RecvClock::time_point at) override;
        void echoSuspect(INT8U cmd, INT8U mode, RecvClock::time_point at) override;
        void echoHeard() override;
        void badFrameSeen() override;
        void junkDropped(unsigned n) override;

    private:
        Engine& engine_;
        std::atomic<bool> echoSaid_{false};
    };
    // Hands what the ledger decides to the run's observer.
    class LedgerSink : public ExchangeSink {
    public:
        explicit LedgerSink(Engine& engine) : engine_(engine) {}
        void exchangeDone(const ExchangeResult& result) override;
        void answerUnasked(unsigned row) override;
        void misfitHeard(INT8U cmd, INT8U mode) override;

    private:
        Engine& engine_;
    };
    // With an observer, every exchange of the cycle is decided before it
    // ends.
    void exchangesSettle();

    bool receiverMayEnd();
    void receiveHoldBegin(std::thread& receiver);
    void receiveHoldEnd(std::thread& receiver);

    bool stopNow() const { return testStopNow_.load(); }
    void cellShow(int listId, int row, const std::string& text);
    void plainExchange(const orvan::CommandRow& r, INT8U* buf, INT8U count);
    void runThreadEnded();
    void runThreadsJoin();

    AckTable& table_;
    Receiver& receiver_;
    Link& link_;

    // Stop requests: testStop from the window to the test thread, recvStop
    // from the test thread to the receiver thread; testStopNow from
    // runStopAfterExchange to the test thread: no further exchange.
    std::atomic<INT32S> testStop_{0};
    std::atomic<INT32S> recvStop_{0};
    std::atomic<bool> testStopNow_{false};
    // The window the steps show their results in; set by the test thread.
    std::atomic<TestWindow*> testWindow_{nullptr};
    // Serialises the log records and guards the window's logOffset.
    std::mutex logLock_;
    // The threads of the current run. The std::thread objects belong to the
    // thread that starts and waits for runs; the count of threads not yet
    // ended is shared with the threads themselves under runLock_.
    std::thread recvThread_;
    std::thread testThread_;
    std::mutex runLock_;
    std::condition_variable runEnded_;
    int runThreads_ = 0;
    // A receiver thread runs and has not yet decided to end; the holds that
    // keep it on (ReceiveHold). Under runLock_.
    bool recvRunning_ = false;
    int recvHolds_ = 0;
    // A start is between its check and its threads: the port's open may
    // show a box whose event loop lets the owner's thread ask for a start
    // again.
    bool runStarting_ = false;

    std::atomic<RunObserver*> observer_{nullptr};
    // The requests of the run and what came for them.
    LedgerSink ledgerSink_{*this};
    ExchangeLedger ledger_{ledgerSink_};
    RecvEventsOfRun recvEvents_{*this};
    std::atomic<LogClock> logClock_{nullptr};
    std::atomic<unsigned> waitDivisor_{1};
    std::string device_;
};

// Calendar date of a CANopen day count (days since 1 January 1984):
// year << 16 | month << 8 | day.
INT32U dayToDate(INT16U days);

}  // namespace quillon

#endif  // QUILLON_ENGINE_H
