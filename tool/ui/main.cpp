#include <cstdio>
#include <cstring>

#include "portMap.h"
#include "quillonApp.h"
#include "quillonVersion.h"

int main(int argc, char** argv)
{
    // The one argument the window knows; it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("quillon %s\n", quillon::kQuillonVersion);
        return 0;
    }
    for (const std::string& problem : quillon::portMapLoad().problems)
        std::fprintf(stderr, "%s\n", problem.c_str());
    quillon::CQuillonApp app(argc, argv);
    return app.InitInstance();
}
