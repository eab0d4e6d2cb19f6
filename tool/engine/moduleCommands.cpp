// SPDX-License-Identifier: MIT
#include "moduleCommands.h"

#include <chrono>
#include <thread>

#include "ackTableTool.h"
#include "engine.h"
#include "frameTx.h"
#include "station.h"
#include "uartLink.h"

namespace quillon {

namespace {

const orvan::CommandRow& identityReadRow(int row)
{
    return orvan::kCatalogue[orvan::shownAt(orvan::Shown::identityList, static_cast<unsigned>(row))];
}

}  // namespace

INT8U identityWriteMode(int row)
{
    return identityReadRow(row).mode;
}

INT8U identityWrite(int row, const INT8U* field)
{
    const INT8U mode = identityWriteMode(row);
    const bool name = row == kIdentityNameRow;
    // The frame's payload count: the mode byte and the field's bytes.
    const INT32U len = name ? 1 + kIdentityNameBytes : 5;
    // The module's answer is filed also when no run is going.
    const ReceiveHold filing;
    cmdFrameSend(field, orvan::kCmdIdentityWrite, mode, len);
    return ackWait(
        orvan::kCmdIdentityWrite, mode,
        orvan::waitPolls(orvan::kCatalogue[orvan::catalogueRowOf(orvan::kCmdIdentityWrite, mode)]));
}

INT8U identityRead(TestWindow* window, int row, INT8U field[kIdentityNameBytes])
{
    return windowStation().engine().identityFieldRead(window, identityReadRow(row), field);
}

bool emergencyCodeSend(const std::array<INT8U, 5>& code)
{
    return cmdFrameSend(code.data(), orvan::kCmdEmergency, 0, 6) == 1;
}

BaudChangeResult baudChange(TestWindow* window, INT8U index, INT8U port, INT32U rate)
{
    constexpr const orvan::CommandRow& r = orvan::catalogueRow<orvan::kCmdBaudChange, 0>();
    BaudChangeResult result;
    {
        // The module's answer is filed also when no run is going: a timeout
        // is logged only for an answer that did not come.
        const ReceiveHold filing;
        cmdFrameSend(&index, r.cmd, r.mode, 2);
        result.status = ackWait(r.cmd, r.mode, orvan::waitPolls(r));
    }
    if (result.status == orvan::kNoAnswer) timeoutLogWrite(window, r.timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The device the station's runs open (the port's own unless one was
    // given), as a start opens it.
    result.reopened = uartDeviceOpen(port, windowStation().engine().device(), rate);
    return result;
}

}  // namespace quillon
