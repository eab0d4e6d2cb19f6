/* SPDX-License-Identifier: MIT */
// The test engine: a run's two threads, the five steps of the cycle, the
// acknowledge wait and the timeout log. Depends on no toolkit.
#ifndef QUILLON_ENGINE_H
#define QUILLON_ENGINE_H

#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "commandCatalogue.h"
#include "kvTypes.h"
#include "testWindow.h"

namespace quillon {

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
class ReceiveHold {
public:
    ReceiveHold();
    ~ReceiveHold();
    ReceiveHold(const ReceiveHold&) = delete;
    ReceiveHold& operator=(const ReceiveHold&) = delete;

private:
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
// one. The divisor is read from the environment variable
// QUILLON_TEST_WAIT_DIVISOR (a decimal number; unset, not a number or out of
// range: 1) the first time a wait needs it, unless waitDivisorSet came
// first. For tests only: a shortened wait no longer says what the module
// does in the time the tool allows it.
constexpr const char* kWaitDivisorVariable = "QUILLON_TEST_WAIT_DIVISOR";
void waitDivisorSet(unsigned divisor);
unsigned waitDivisor();
unsigned waitDivisorFromEnvironment();

// Counts a timeout, shows the count and appends a record to testCOM<n>.txt.
// `message` is UTF-8; the record holds it in GBK.
void timeoutLogWrite(TestWindow* window, const std::string& message);

// One exchange of a catalogue row that sends no data, as the cycle makes
// it: send, wait, log the row's timeout message on `window` (null: no log),
// then copy up to `count` bytes of the row's data into `buf`, after a
// timeout too. ackWait's status.
INT8U rowExchange(TestWindow* window, const orvan::CommandRow& row, INT8U* buf, INT8U count);

// One field of the cycle's identity read (a row of the catalogue shown in
// the identity list): the exchange, its timeout logged on `window`, the
// row's answerLen bytes copied into `data` and their text shown in the
// field's row of the window's identity list. ackWait's status.
INT8U identityFieldRead(TestWindow* window, const orvan::CommandRow& row, INT8U* data);
// The text (GBK, without the line end) the identity list shows for a field
// of row `row` whose data is `data`: "0x" and the number, most significant
// digit first, or the name up to its first zero byte, at most 10 bytes.
std::string identityText(const orvan::CommandRow& row, const INT8U* data);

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
class RunObserver {
public:
    virtual ~RunObserver() = default;
    // On the test thread as it starts, before the first cycle: what the
    // runner sends before the cycles goes from here, with the receiver
    // filing the answers. A testRunStopAfterExchange from here ends the run
    // before any cycle.
    virtual void runBegun() {}
    // After each finished cycle, on the test thread, before the stop check:
    // a testRunStop from here ends the run after this cycle.
    virtual void cycleDone() = 0;
    // After each ackWait, on the waiting thread: status 0xFF is a time-out;
    // latency counts from the start of the wait (right after the send).
    virtual void waitDone(INT8U cmd, INT8U mode, INT8U status, std::chrono::microseconds latency) = 0;
    // A timeout is being counted and logged with `message` (UTF-8): called
    // after the count is shown, before the record is written, on the thread
    // whose wait timed out, right after that wait's waitDone.
    virtual void timeoutLogged(const std::string& /*message*/) {}
    // An answer to (cmd, mode) came whose data does not fit its row (too
    // short or too long); it was not filed, so its wait goes on. On the
    // receiver thread.
    virtual void answerMisfit(INT8U /*cmd*/, INT8U /*mode*/) {}
    // A frame came back byte for byte as it was just sent: the line echoes.
    // On the receiver thread, once a run.
    virtual void echoHeard() {}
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

// Calendar date of a CANopen day count (days since 1 January 1984):
// year << 16 | month << 8 | day.
INT32U dayToDate(INT16U days);

}  // namespace quillon

#endif  // QUILLON_ENGINE_H
