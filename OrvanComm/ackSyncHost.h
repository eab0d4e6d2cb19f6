/* SPDX-License-Identifier: MIT */
// Sync primitives of the acknowledge table on a hosted platform (the tool,
// and host builds of the firmware table for tests and fuzzing): a mutex per
// table around a filing or a copy, the status byte taken and published with
// atomic builtins on the plain byte.
#ifndef ORVAN_ACKSYNCHOST_H
#define ORVAN_ACKSYNCHOST_H

#include <cstring>
#include <mutex>

#include "ackTable.h"

namespace orvan {

class HostSync {
public:
    static INT8U take(INT8U* status) { return __atomic_exchange_n(status, kNoAnswer, __ATOMIC_ACQ_REL); }
    static void publish(INT8U* status, INT8U value) { __atomic_store_n(status, value, __ATOMIC_RELEASE); }
    void fileBegin() { lock_.lock(); }
    void fileEnd() { lock_.unlock(); }
    void copy(INT8U* dst, const INT8U* src, unsigned n)
    {
        if (n == 0) return;  // dst may be null then
        std::lock_guard<std::mutex> hold(lock_);
        std::memcpy(dst, src, n);
    }

private:
    std::mutex lock_;
};

}  // namespace orvan

#endif  // ORVAN_ACKSYNCHOST_H
