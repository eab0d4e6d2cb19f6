// SPDX-License-Identifier: MIT
// The serial link's port on another machine where the build has no
// libgensio (Windows): no remote port opens, and the reason says so.
#include "remoteAddress.h"
#include "uartLinkPort.h"

namespace quillon {

using namespace linkcore;

namespace {

const char* const kNotHere =
    "remote ports (rfc2217://, tcp://) are not available in the Windows build; open the bench's port "
    "on its own machine, or run quillon-run on Linux";

long noneReadSome(INT8U*, std::size_t)
{
    return kGone;
}

long noneWriteSome(const INT8U*, std::size_t)
{
    return kGone;
}

void noneWriteDiscard() {}

int noneRoomWaitBegin()
{
    return -1;
}

bool noneRoomWait(int)
{
    return false;
}

WatchBegin noneWatchBegin(PortWatch&)
{
    return WatchBegin::none;
}

WatchEnd noneWatchWait(PortWatch&, Clock::time_point)
{
    return WatchEnd::ended;
}

bool noneHungUp()
{
    return true;
}

bool noneHandleOpen(const char*, INT32U, bool, int& error)
{
    error = 0;
    return false;
}

void noneHandleRelease()
{
    openCountBump();
}

bool noneHandleValid()
{
    return false;
}

bool noneDeviceRetryable(const char*)
{
    return false;
}

OpenFailure noneFailureOf(const std::string& device, int)
{
    OpenFailure f;
    f.reason = OpenFailure::Reason::notPresent;
    f.detail = device + ": " + kNotHere;
    return f;
}

}  // namespace

std::string linkcore::remoteDeviceProblem(const std::string& device)
{
    return device + ": " + kNotHere;
}

const linkcore::PortPrimitives linkcore::remotePort = {
    noneReadSome,    noneWriteSome,       noneWriteDiscard, noneRoomWaitBegin, noneRoomWait,
    noneWatchBegin,  noneWatchWait,       noneHungUp,       noneHandleOpen,    noneHandleRelease,
    noneHandleValid, noneDeviceRetryable, noneFailureOf,
};

}  // namespace quillon
