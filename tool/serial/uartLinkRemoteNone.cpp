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

// The remote port of a link: refuses every open.
class NoRemotePort final : public Port {
public:
    explicit NoRemotePort(Core& link) : link_(link) {}

    long readSome(INT8U*, std::size_t) override { return kGone; }
    long writeSome(const INT8U*, std::size_t) override { return kGone; }
    void writeDiscard() override {}
    int roomWaitBegin() override { return -1; }
    bool roomWait(int) override { return false; }
    WatchBegin watchBegin(PortWatch&) override { return WatchBegin::none; }
    WatchEnd watchWait(PortWatch&, Clock::time_point) override { return WatchEnd::ended; }
    bool hungUp() override { return true; }
    bool handleOpen(const char*, INT32U, bool, int& error) override
    {
        error = 0;
        return false;
    }
    void handleRelease() override { link_.openCountBump(); }
    bool handleValid() override { return false; }
    bool deviceRetryable(const char*) override { return false; }
    OpenFailure failureOf(const std::string& device, int) override
    {
        OpenFailure f;
        f.reason = OpenFailure::Reason::notPresent;
        f.detail = device + ": " + kNotHere;
        return f;
    }

private:
    Core& link_;
};

}  // namespace

std::unique_ptr<Port> linkcore::remotePortMake(Core& link)
{
    return std::make_unique<NoRemotePort>(link);
}

std::string linkcore::remoteDeviceProblem(const std::string& device)
{
    return device + ": " + kNotHere;
}

}  // namespace quillon
