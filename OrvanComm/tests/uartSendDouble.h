/* SPDX-License-Identifier: MIT */
// Test double of the firmware UART layer's uartSendCmdDat: records the last
// call and returns a chosen result.
#ifndef ORVAN_UARTSENDDOUBLE_H
#define ORVAN_UARTSENDDOUBLE_H

#include "Pellmod.h"

namespace uartSendDouble {

struct Call {
    unsigned count;
    INT8U cmd;
    INT8U mode;
    INT8U uart;
    INT8U* dat;
    INT32U len;
};

void reset(int result);
const Call& last();

}  // namespace uartSendDouble

#endif  // ORVAN_UARTSENDDOUBLE_H
