/* SPDX-License-Identifier: MIT */
// A station: one module on one port. It owns the module's port link, its
// acknowledge table, the receiver that reads the link and files into the
// table, and the engine that runs the test cycle on them; nothing of it is
// shared with another station, so a process drives as many modules as it
// has stations, and a test makes a fresh one per case.
//
//     Station station;
//     station.link().eventsSet(&events);           // optional
//     station.engine().deviceSet("/dev/ttyUSB0");   // or the port's own
//     station.link().deviceOpen(1, "/dev/ttyUSB0", 115200);
//     station.engine().runStart(&window, 1, 115200);
//     ...
//     station.engine().runStop();
//     station.engine().runWait(...);
//     // destroying it ends its run and closes its port
//
// The window uses one station, windowStation(); the free functions of the
// link (uartLink.h), the table (ackTableTool.h), the receive and transmit
// paths (frameRx.h, frameTx.h) and the engine (engine.h) act on it
// (stationAdapter.cpp).
#ifndef QUILLON_STATION_H
#define QUILLON_STATION_H

#include "ackTableTool.h"
#include "engine.h"
#include "frameRx.h"
#include "uartLink.h"

namespace quillon {

class Station {
public:
    // `waitDivisor` shortens every answer wait (Engine::waitDivisorSet).
    explicit Station(unsigned waitDivisor = 1) : receiver_(table_, link_), engine_(table_, receiver_, link_)
    {
        engine_.waitDivisorSet(waitDivisor);
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    Link& link() { return link_; }
    AckTable& table() { return table_; }
    Receiver& receiver() { return receiver_; }
    Engine& engine() { return engine_; }

private:
    // In this order: the engine, made last, ends its run (its threads) first;
    // the link, made first, closes its port last, once nothing uses it.
    Link link_;
    AckTable table_;
    Receiver receiver_;
    Engine engine_;
};

// The station of the window (and of the free functions): made at its first
// use, with the answer waits QUILLON_TEST_WAIT_DIVISOR may shorten; it
// lives as long as the process.
Station& windowStation();

}  // namespace quillon

#endif  // QUILLON_STATION_H
