/* SPDX-License-Identifier: MIT */
// One station's run in quillon-run: the module on one port, tested by its
// own station (its table, receiver and engine with the run's threads), with
// its own run record, window, observer, actions and link events. The runner
// makes one for each port it is given; main waits for them and hands their
// records to the outputs.
#ifndef QUILLON_STATIONRUN_H
#define QUILLON_STATIONRUN_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "actions.h"
#include "engine.h"
#include "frameRx.h"
#include "runArgs.h"
#include "runRecord.h"
#include "runReport.h"
#include "station.h"

namespace quillon {

class StationRun {
public:
    using Clock = std::chrono::steady_clock;

    // The run of port `port` on `station` into `record`, with the options
    // of `args`; its lines go to `out`, and what it says on the standard
    // error carries the port's name when `labelled` (a runner of several
    // stations). `start` is the run's.
    StationRun(Station& station, RunRecord& record, const RunArgs& args, const RunPort& port,
               OutputWriter& out, Clock::time_point start, bool labelled);
    // close().
    ~StationRun();
    StationRun(const StationRun&) = delete;
    StationRun& operator=(const StationRun&) = delete;

    // Makes the record's facts, declares the actions and opens the port,
    // with `trace` (null: none) told of every frame. False when the port
    // did not open: 打开失败 and why have been said, and the record holds
    // it and has ended.
    bool open(FrameTrace* trace);
    // Starts the run's threads; false (said, the record ended) when it
    // could not.
    bool start();
    // Waits up to `timeout` for the run to end; true once it has.
    bool wait(std::chrono::milliseconds timeout);
    // Asks the run to end after the exchange in progress, once.
    void stop();
    // Stops the run when its link failed for good or the bound `bound`
    // has come.
    void check(Clock::time_point bound);
    // After the run has ended: the record's end, a link that failed said
    // and recorded, the actions settled.
    void end();
    // Closes the port and lets go of the station's hooks.
    void close();
    // For a process that ends at once: removes the lock file of the
    // station's port (Link::lockLeave), nothing else.
    void lockLeave();

    RunRecord& record() { return record_; }
    const RunRecord& record() const { return record_; }
    // "COM3".
    std::string port() const;
    // "COM3 (/dev/ttyUSB0) 115200 bit/s".
    const std::string& portName() const { return portName_; }
    // The live view of the station as it stands.
    std::string view(double seconds) const;
    // Its one line ("COM3 cycle 12 ..."), as a view of several stations
    // shows it.
    std::string line(double seconds) const;

private:
    class Events;
    class Observer;
    // "COM3: " before what it says of itself on the standard error in a
    // runner of several stations, else "".
    std::string said() const;

    Station& station_;
    const RunArgs& args_;
    const RunPort port_;
    OutputWriter& out_;
    const Clock::time_point start_;
    const bool labelled_;
    std::string portName_;
    RunRecord& record_;
    RunnerWindow window_;
    std::unique_ptr<Events> events_;
    std::unique_ptr<ActionRunner> actions_;
    std::unique_ptr<Observer> observer_;
    bool hooked_ = false;
    bool stopping_ = false;
    bool ended_ = false;
};

}  // namespace quillon

#endif  // QUILLON_STATIONRUN_H
