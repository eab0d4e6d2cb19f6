// SPDX-License-Identifier: MIT
// quillon_console_probe FILE: writes the output code page of the console it
// runs in to FILE (0 without a console). For the tests under wine that show
// what a program leaves the operator's console in.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) return 2;
    std::FILE* out = std::fopen(argv[1], "wb");
    if (out == nullptr) return 1;
    std::fprintf(out, "%u\n", GetConsoleOutputCP());
    return std::fclose(out) == 0 ? 0 : 1;
}
