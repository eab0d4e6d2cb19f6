#include <signal.h>
#include <unistd.h>

#include <cstdlib>

#include "runPlatform.h"

namespace quillon {
namespace {

sigset_t stopSignals;

}  // namespace

void portDeviceMap(INT8U com, const std::string& device)
{
    const std::string var = "QUILLON_COM" + std::to_string(com);
    setenv(var.c_str(), device.c_str(), 1);
}

void stopRequestsCatch()
{
    // The run's threads inherit this mask: the signals are taken here only.
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

bool stopRequestTake()
{
    const timespec now{0, 0};
    const int sig = sigtimedwait(&stopSignals, nullptr, &now);
    return sig == SIGINT || sig == SIGTERM;
}

bool stdoutIsTerminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

std::string hostName()
{
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    return name;
}

}  // namespace quillon
