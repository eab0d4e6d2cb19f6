// SPDX-License-Identifier: MIT
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "portMap.h"
#include "quillonApp.h"
#include "quillonVersion.h"

namespace {

void usagePrint()
{
    std::printf(
        "Usage: quillon [--help] [--version]\n"
        "The operator's window of the Orvan-LK420 test tool: pick a port and a rate, press 开始测试.\n"
        "\n"
        "Port COM<n> is the device named by the environment variable QUILLON_COM<n>, else the one\n"
        "the port map gives it ($XDG_CONFIG_HOME/quillon/ports, ~/.config/quillon/ports), else\n"
        "/dev/ttyS<n-1>. Timeouts are logged to testCOM<n>.txt in the working directory.\n"
        "\n"
        "  --help     show this help and exit\n"
        "  --version  show the version and exit\n");
}

// Whether the toolkit has a display to open the window on: an X or Wayland
// display, or a platform named outright (offscreen, vnc, ...).
bool displayThere()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    // The arguments the window knows; they need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("quillon %s\n", quillon::kQuillonVersion);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            usagePrint();
            return 0;
        }
        std::fprintf(stderr, "quillon: unknown argument '%s'\nTry 'quillon --help' for more information.\n",
                     argv[i]);
        return 2;
    }
    if (!displayThere()) {
        std::fprintf(
            stderr,
            "quillon: cannot open the window: no display (DISPLAY and WAYLAND_DISPLAY are not set)\n");
        return 1;
    }
    for (const std::string& problem : quillon::portMapLoad().problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    quillon::CQuillonApp app(argc, argv);
    return app.InitInstance();
}
