/* SPDX-License-Identifier: MIT */
// A station: one module on one port. It owns the module's acknowledge
// table, the receiver that files into it and the engine that runs the test
// cycle on them; nothing of it is shared with another station, so a test
// makes a fresh one per case. Its frames go out on the process's port link.
//
// The window uses one station, windowStation(); the free functions of the
// table (ackTableTool.h), the receive and transmit paths (frameRx.h,
// frameTx.h) and the engine (engine.h) act on it (stationAdapter.cpp).
#ifndef QUILLON_STATION_H
#define QUILLON_STATION_H

#include "ackTableTool.h"
#include "engine.h"
#include "frameRx.h"

namespace quillon {

class Station {
public:
    // `waitDivisor` shortens every answer wait (Engine::waitDivisorSet).
    explicit Station(unsigned waitDivisor = 1) : receiver_(table_), engine_(table_, receiver_)
    {
        engine_.waitDivisorSet(waitDivisor);
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    AckTable& table() { return table_; }
    Receiver& receiver() { return receiver_; }
    Engine& engine() { return engine_; }

private:
    // In this order: the engine, made last, ends its run first.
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
