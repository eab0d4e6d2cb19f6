// SPDX-License-Identifier: MIT
// The free functions of the port link, the acknowledge table, the receive
// and transmit paths and the engine, as the window calls them: each acts on
// the window's station.
#include "ackTableTool.h"
#include "engine.h"
#include "frameRx.h"
#include "frameTx.h"
#include "station.h"
#include "uartLink.h"

namespace quillon {

Station& windowStation()
{
    // Never destroyed: the window's threads may still use it while the
    // process ends.
    static Station* const station = new Station(waitDivisorFromEnvironment());
    return *station;
}

namespace {

AckTable& table()
{
    return windowStation().table();
}

Receiver& receiver()
{
    return windowStation().receiver();
}

Engine& engine()
{
    return windowStation().engine();
}

Link& link()
{
    return windowStation().link();
}

}  // namespace

// The port link (its lock, port number and read buffer by their old names:
// linkGlobals.cpp).

void linkEventsSet(LinkEvents* events)
{
    link().eventsSet(events);
}

bool uartPortOpen(INT8U port, INT32U rate)
{
    return link().portOpen(port, rate);
}

bool uartDeviceOpen(INT8U port, const std::string& device, INT32U rate)
{
    return link().deviceOpen(port, device, rate);
}

void uartPortClose()
{
    link().close();
}

void uartLockLeave()
{
    link().lockLeave();
}

INT32U uartDatRead()
{
    return link().read();
}

INT32U uartPortWrite(const INT8U* bytes, std::size_t n, FrameWritten written, void* context)
{
    return link().write(bytes, n, written, context);
}

bool uartWaitFor(std::chrono::microseconds timeout, WaitFor what)
{
    return link().waitFor(timeout, what);
}

bool uartWaitReadable(int timeoutMs)
{
    return link().waitReadable(timeoutMs);
}

void uartWaitWake()
{
    link().waitWake();
}

void uartAlarmSet(std::chrono::steady_clock::time_point at)
{
    link().alarmSet(at);
}

bool uartPortIsOpen()
{
    return link().isOpen();
}

INT32U uartPortRate()
{
    return link().rate();
}

// The acknowledge table.

INT8U ackStatusGet(INT8U ucCmd, INT8U ucMode)
{
    return table().statusTake(ucCmd, ucMode);
}

INT8U ackDataGet(INT8U ucCmd, INT8U ucMode, INT8U* ucBuf, INT8U ucDatLen)
{
    return table().dataCopy(ucCmd, ucMode, ucBuf, ucDatLen);
}

INT8U cmdCodeFind(COMMFORAT comInfo)
{
    return table().answerFile(comInfo);
}

void ackTableReset()
{
    table().reset();
}

std::uint32_t filingCount()
{
    return table().filings();
}

void filingWait(std::uint32_t seen, std::chrono::microseconds timeout)
{
    table().filingWait(seen, timeout);
}

// The receive path.

int uartRecvPoll()
{
    return receiver().poll();
}

unsigned recvLastRead()
{
    return receiver().lastRead();
}

int frameAnalyse()
{
    return receiver().analyse();
}

bool recvBytesFeed(const INT8U* bytes, unsigned n, RecvClock::time_point at)
{
    return receiver().feed(bytes, n, at);
}

bool recvQuietCheck(RecvClock::time_point now)
{
    return receiver().quietCheck(now);
}

RecvClock::time_point recvGiveUpAt()
{
    return receiver().giveUpAt();
}

RecvClock::time_point recvNearlyCompleteAt()
{
    return receiver().nearlyCompleteAt();
}

void recvFrameSent(const INT8U* bytes, unsigned n)
{
    receiver().frameSent(bytes, n, RecvClock::now());
}

RecvClock::time_point recvAlarmAwaitedUntil(RecvClock::time_point now)
{
    return receiver().alarmAwaitedUntil(now);
}

bool recvAlarmRang()
{
    return receiver().alarmRang();
}

bool recvAlarmInUse()
{
    return receiver().alarmInUse();
}

void recvPacingReset()
{
    receiver().pacingReset();
}

void recvLineRateSet(INT32U rate)
{
    receiver().lineRateSet(rate);
}

unsigned recvPending()
{
    return receiver().pending();
}

const INT8U* recvPendingBytes()
{
    return receiver().pendingBytes();
}

void recvReset()
{
    receiver().reset();
}

void recvEventsSet(RecvEvents* events)
{
    receiver().eventsSet(events);
}

void frameTraceSet(FrameTrace* trace)
{
    receiver().traceSet(trace);
}

FrameTrace* frameTraceGet()
{
    return receiver().trace();
}

// The transmit path.

int cmdFrameSend(const INT8U* data, INT8U cmd, INT8U mode, INT32U len)
{
    return commandSend(receiver(), data, cmd, mode, len);
}

INT32U uartFrameWrite(const COMMFORAT& frame)
{
    return frameWrite(receiver(), frame);
}

// The engine.

bool testRunStart(TestWindow* window, INT8U portNumber, INT32U rate)
{
    return engine().runStart(window, portNumber, rate);
}

void testRunStop()
{
    engine().runStop();
}

void testRunStopAfterExchange()
{
    engine().runStopAfterExchange();
}

bool testRunActive()
{
    return engine().runActive();
}

bool testRunWait(std::chrono::milliseconds timeout)
{
    return engine().runWait(timeout);
}

INT8U ackWait(INT8U cmd, INT8U mode, INT32U limit)
{
    return engine().ackWait(cmd, mode, limit);
}

void timeoutLogWrite(TestWindow* window, const std::string& message)
{
    engine().timeoutLogWrite(window, message);
}

void recvThreadProc()
{
    engine().recvThreadProc();
}

void testThreadProc(TestWindow* window)
{
    engine().testThreadProc(window);
}

void devInfoRead()
{
    engine().devInfoRead();
}

void nodeStateRead()
{
    engine().nodeStateRead();
}

void outputBufRead()
{
    engine().outputBufRead();
}

void inputBufWrite()
{
    engine().inputBufWrite();
}

void netTimeRead()
{
    engine().netTimeRead();
}

ReceiveHold::ReceiveHold() : ReceiveHold(engine()) {}

ReceiveHold::ReceiveHold(Engine& engine) : engine_(engine)
{
    engine_.receiveHoldBegin(receiver_);
}

ReceiveHold::~ReceiveHold()
{
    engine_.receiveHoldEnd(receiver_);
}

void runObserverSet(RunObserver* observer)
{
    engine().observerSet(observer);
}

void logClockSet(LogClock clock)
{
    engine().logClockSet(clock);
}

void waitDivisorSet(unsigned divisor)
{
    engine().waitDivisorSet(divisor);
}

unsigned waitDivisor()
{
    return engine().waitDivisor();
}

}  // namespace quillon
