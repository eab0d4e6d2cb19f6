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

INT8U identityWrite(Station& station, int row, const INT8U* field)
{
    const INT8U mode = identityWriteMode(row);
    const bool name = row == kIdentityNameRow;
    // The frame's payload count: the mode byte and the field's bytes.
    const INT32U len = name ? 1 + kIdentityNameBytes : 5;
    // The module's answer is filed also when no run is going.
    const ReceiveHold filing(station.engine());
    station.engine().frameSend(field, orvan::kCmdIdentityWrite, mode, len);
    return station.engine().ackWait(
        orvan::kCmdIdentityWrite, mode,
        orvan::waitPolls(orvan::kCatalogue[orvan::catalogueRowOf(orvan::kCmdIdentityWrite, mode)]));
}

INT8U identityWrite(int row, const INT8U* field)
{
    return identityWrite(windowStation(), row, field);
}

INT8U identityRead(Station& station, TestWindow* window, int row, INT8U field[kIdentityNameBytes])
{
    return station.engine().identityFieldRead(window, identityReadRow(row), field);
}

INT8U identityRead(TestWindow* window, int row, INT8U field[kIdentityNameBytes])
{
    return identityRead(windowStation(), window, row, field);
}

bool emergencyCodeSend(Station& station, const std::array<INT8U, 5>& code)
{
    return station.engine().frameSend(code.data(), orvan::kCmdEmergency, 0, 6) == 1;
}

bool emergencyCodeSend(const std::array<INT8U, 5>& code)
{
    return emergencyCodeSend(windowStation(), code);
}

BaudChangeResult baudChange(Station& station, TestWindow* window, INT8U index, INT8U port, INT32U rate)
{
    constexpr const orvan::CommandRow& r = orvan::catalogueRow<orvan::kCmdBaudChange, 0>();
    Engine& engine = station.engine();
    BaudChangeResult result;
    {
        // The module's answer is filed also when no run is going: a timeout
        // is logged only for an answer that did not come.
        const ReceiveHold filing(engine);
        engine.frameSend(&index, r.cmd, r.mode, 2);
        result.status = engine.ackWait(r.cmd, r.mode, orvan::waitPolls(r));
    }
    if (result.status == orvan::kNoAnswer) engine.timeoutLogWrite(window, r.timeout);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The device the station's runs open (the port's own unless one was
    // given), as a start opens it.
    result.reopened = station.link().deviceOpen(port, engine.device(), rate);
    return result;
}

BaudChangeResult baudChange(TestWindow* window, INT8U index, INT8U port, INT32U rate)
{
    return baudChange(windowStation(), window, index, port, rate);
}

}  // namespace quillon
