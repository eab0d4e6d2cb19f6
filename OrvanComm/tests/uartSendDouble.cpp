// SPDX-License-Identifier: MIT
#include "uartSendDouble.h"

namespace {
uartSendDouble::Call lastCall{};
int nextResult = 0;
}  // namespace

extern "C" int uartSendCmdDat(INT8U ucCmd, INT8U ucMode, INT8U ucUart, INT8U* ucDat, INT32U ucLen)
{
    // Keeps the pointer, not the bytes, so dat may be read only while the caller's buffer lives.
    lastCall = {lastCall.count + 1, ucCmd, ucMode, ucUart, ucDat, ucLen};
    return nextResult;
}

namespace uartSendDouble {

void reset(int result)
{
    lastCall = {};
    nextResult = result;
}

// The reference follows later calls and resets; copy the record to keep one.
const Call& last()
{
    return lastCall;
}

}  // namespace uartSendDouble
