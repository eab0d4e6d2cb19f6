/* SPDX-License-Identifier: MIT */
// The simulated Orvan-LK420's application: its identity, node and process
// data state, and the answer it gives to each command of the catalogue. No
// I/O here: the line, the faults and the pacing live in the main loop.
#ifndef ORVAN_SIM_MODULE_H
#define ORVAN_SIM_MODULE_H

#include <stddef.h>

#include <cstdint>

#include "uartComm.h"

namespace orvan::sim {

// Size of the module's input and output buffers: the most a single answer
// can carry after its mode byte.
constexpr size_t kProcessBufSize = MAXDATLEN - 1;
constexpr size_t kNameSize = 11;
constexpr unsigned kBaudIndexMax = 7;

enum class Verdict {
    answer,       // ans holds the answer to send
    unknownCmd,   // command code not in the catalogue
    unknownMode,  // mode byte not valid for the command
    badLength,    // payload length wrong for the command and mode
};

const char* verdictText(Verdict v);

// Network time as CANopen TIME_OF_DAY: milliseconds since midnight and days
// since 1 January 1984, both UTC.
struct TimeOfDay {
    std::uint32_t ms;
    std::uint16_t days;
};
// From seconds and nanoseconds since the Unix epoch (non-negative).
TimeOfDay timeOfDayFromUnix(std::int64_t sec, std::int64_t nsec);

class SimModule {
public:
    SimModule();

    // Works out the answer to a verified command frame. refuse makes the
    // module answer with its error flag set and change nothing (the injected
    // error). now is the host clock for the network time.
    Verdict handle(const COMMFORAT& req, bool refuse, const TimeOfDay& now, COMMFORAT& ans);

    // The fault of a module that acknowledges an identity write and keeps
    // the value it had.
    void ignoreWritesSet(bool ignore) { ignoreWrites_ = ignore; }

    // Last emergency code received (valid once emergencyCount() > 0).
    const INT8U* lastEmergency() const { return emergency_; }
    unsigned emergencyCount() const { return emergencyCount_; }

private:
    void answerBuild(COMMFORAT& ans, const COMMFORAT& req, bool err, const INT8U* data, size_t n) const;

    std::uint32_t ident_[7];  // modes 1..6 of command 0x01 (index 1..6 used)
    INT8U name_[kNameSize];
    INT8U nodeState_;
    INT8U nodeId_;
    INT8U bitRateIndex_;
    std::uint32_t bitRateValue_;
    INT8U baudIndex_;
    INT8U input_[kProcessBufSize];
    INT8U output_[kProcessBufSize];
    INT8U emergency_[5];
    unsigned emergencyCount_;
    bool ignoreWrites_ = false;
};

}  // namespace orvan::sim

#endif  // ORVAN_SIM_MODULE_H
