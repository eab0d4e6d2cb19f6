// SPDX-License-Identifier: MIT
#include "portMap.h"

#include "outputFile.h"
#include "uartLinkPort.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace quillon {
namespace {

// Resolves a port number to the device string an open uses, keeping no state between calls.
// portDevicePath asks the environment first and loads the map only when that gives nothing:
// portMapLoad reads the file, portMapParse turns its text into entries and problem strings, and
// deviceOf searches the entries. A remote name is passed on as written, while a local one goes
// through linkcore::portDeviceNamed. A bad line does not stop a look-up; it just adds no entry.
constexpr int kPortMax = 255;

std::string trimmed(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(" \t\r");
    // An all-blank line has to leave here, as substr throws when it starts at npos.
    if (b == std::string::npos) return std::string();
    const std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e + 1 - b);
}

// The line without its comment: everything from a '#' that begins the line or
// follows a blank.
std::string withoutComment(const std::string& line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        // A '#' inside a word stays: "/dev/a#b" is kept whole, while "/dev/a #b" is cut before the
        // '#'.
        if (line[i] == '#' && (i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t')) return line.substr(0, i);
    }
    return line;
}

// "COM<n>" (any case) with n from 1 to 255; 0 otherwise.
int portNumberOf(const std::string& name)
{
    // At most three digits pass, so n stays below 1000 and cannot overflow.
    if (name.size() < 4 || name.size() > 6) return 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if ((name[i] | 0x20) != "com"[i]) return 0;
    }
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9') return 0;
        n = n * 10 + (name[i] - '0');
    }
    // A leading zero is refused, so "COM07" gives 0, as "COM256" does.
    return name[3] != '0' && n <= kPortMax ? n : 0;
}

// A relative path counts as unset, since it would depend on the current directory.
std::string absoluteDir(const char* value)
{
    if (value == nullptr || value[0] == '\0') return std::string();
    return std::filesystem::path(value).is_absolute() ? std::string(value) : std::string();
}

}  // namespace

std::string PortMap::deviceOf(INT8U port) const
{
    for (const PortMapEntry& e : entries) {
        if (e.port == port) return e.device;
    }
    return std::string();
}

PortMap portMapParse(const std::string& text, const std::string& file)
{
    PortMap map;
    map.file = file;
    std::istringstream in(text);
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        // Counted before blank and comment lines are skipped, so problems carry the line's true
        // place in the file.
        ++lineNo;
        const std::string line = trimmed(withoutComment(raw));
        if (line.empty()) continue;
        const auto problem = [&](const std::string& what) {
            map.problems.push_back(file + ":" + std::to_string(lineNo) + ": " + what);
        };
        // Only the first '=' splits, so a device path may hold another one.
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) {
            problem("expected COM<n> = <device>, found no '=': " + line);
            continue;
        }
        const std::string name = trimmed(line.substr(0, eq));
        const std::string device = trimmed(line.substr(eq + 1));
        const int port = portNumberOf(name);
        if (port == 0) {
            problem("unknown port \"" + name + "\" (COM1 to COM255)");
            continue;
        }
        if (device.empty()) {
            problem(name + " names no device");
            continue;
        }
        // An empty answer from either check lets the line through.
        if (const std::string why = linkcore::remoteDeviceIs(device) ? linkcore::remoteDeviceProblem(device)
                                                                     : linkcore::portDeviceProblem(device);
            !why.empty()) {
            problem(name + ": " + why);
            continue;
        }
        // The first line for a port wins. deviceOf can serve as the test because empty devices
        // were refused above, and the cast keeps the value because port is 1 to 255 here.
        if (const std::string earlier = map.deviceOf(static_cast<INT8U>(port)); !earlier.empty()) {
            int first = 0;
            for (const PortMapEntry& e : map.entries) {
                if (e.port == port) first = e.line;
            }
            problem(name + " is already mapped on line " + std::to_string(first) + "; this line is ignored");
            continue;
        }
        map.entries.push_back({static_cast<INT8U>(port), device, lineNo});
    }
    return map;
}

std::string portMapFile()
{
    std::filesystem::path dir = absoluteDir(std::getenv("XDG_CONFIG_HOME"));
    if (dir.empty()) {
        const std::string home = absoluteDir(std::getenv("HOME"));
        if (!home.empty()) dir = std::filesystem::path(home) / ".config";
    }
    // APPDATA is tried last. With XDG_CONFIG_HOME unset and HOME=/home/me the map is
    // /home/me/.config/quillon/ports.
    if (dir.empty()) dir = absoluteDir(std::getenv("APPDATA"));
    if (dir.empty()) return std::string();
    return (dir / "quillon" / "ports").string();
}

PortMap portMapLoad()
{
    const std::string file = portMapFile();
    if (file.empty()) return PortMap{};
    // A regular file of a bounded size only: a FIFO or /dev/zero in its
    // place neither hangs nor floods the reader.
    std::string text, error;
    switch (regularFileRead(file, kPortMapMaxBytes, text, error)) {
        case FileRead::missing:
            return PortMap{};
        // This map has no entries, so look-ups fall to the default device; unreadable tells the
        // case from a missing file.
        case FileRead::failed: {
            PortMap map;
            map.unreadable = error;
            map.problems.push_back(file + ": cannot read the port map: " + error +
                                   "; no port is mapped by it");
            return map;
        }
        case FileRead::read:
            break;
    }
    return portMapParse(text, file);
}

std::string portEnvName(INT8U port)
{
    return "QUILLON_COM" + std::to_string(port);
}

std::string portDevicePath(INT8U port)
{
    if (port == 0) return std::string();
    const char* mapped = std::getenv(portEnvName(port).c_str());
    // A variable set to nothing counts as unset, and the map is asked.
    if (mapped != nullptr && mapped[0] != '\0')
        return linkcore::remoteDeviceIs(mapped) ? std::string(mapped) : linkcore::portDeviceNamed(mapped);
    const std::string device = portMapLoad().deviceOf(port);
    if (device.empty()) return portDefaultDevice(port);
    return linkcore::remoteDeviceIs(device) ? device : linkcore::portDeviceNamed(device.c_str());
}

std::string portDevicePath(INT8U port, const std::string& given)
{
    // A given device overrides both the environment and the map, and port is then not looked at.
    if (given.empty()) return portDevicePath(port);
    return linkcore::remoteDeviceIs(given) ? given : linkcore::portDeviceNamed(given.c_str());
}

std::string portDefaultDevice(INT8U port)
{
    return port == 0 ? std::string() : linkcore::portDeviceDefault(port);
}

}  // namespace quillon
