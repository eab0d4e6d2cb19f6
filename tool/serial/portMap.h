/* SPDX-License-Identifier: MIT */
// Port numbers to devices. COMn is, in this order of precedence: the device
// named by the environment variable QUILLON_COM<n>, the device the user's
// port map gives it, or the platform's default device of that number.
//
// The port map is a text file, $XDG_CONFIG_HOME/quillon/ports (by default
// ~/.config/quillon/ports), of lines
//     COM<n> = <absolute device path>
// or COM<n> = rfc2217://HOST:PORT (tcp://HOST:PORT) for a port on another
// machine (remoteAddress.h), with n from 1 to 255; on Windows the device is a COM name, "COM7" or
// "\\.\COM7". Blank lines and lines whose first non-blank character
// is '#' are comments, and so is the rest of a line from a '#' that follows a
// blank. A missing map is no error: the defaults apply. One that cannot be
// read (no permission, a folder, a link loop, no regular file, more than
// kPortMapMaxBytes) is said among the problems, and the defaults apply. A
// malformed line is reported with its file and line number and ignored; the
// other lines still apply. The map is read at every look-up, so an edit takes
// effect at the next open.
#ifndef QUILLON_PORTMAP_H
#define QUILLON_PORTMAP_H

#include <cstddef>
#include <string>
#include <vector>

#include "kvTypes.h"

namespace quillon {

struct PortMapEntry {
    INT8U port = 0;
    std::string device;
    int line = 0;  // line of the map that gave it, from 1
};

struct PortMap {
    std::string file;                   // where it was read from ("" none)
    std::vector<PortMapEntry> entries;  // in the order of the file
    std::vector<std::string> problems;  // "FILE:LINE: what is wrong", one per bad line
    std::string unreadable;             // why the map could not be read ("" it was, or is not there)
    // The mapped device of port n, "" when the map does not name one.
    std::string deviceOf(INT8U port) const;
};

// Parses the text of a map; `file` names it in the problems.
PortMap portMapParse(const std::string& text, const std::string& file);

// Path of the user's map from the environment ("" when neither
// XDG_CONFIG_HOME nor HOME gives an absolute directory).
std::string portMapFile();

constexpr std::size_t kPortMapMaxBytes = 1 << 20;

// Reads and parses the user's map.
PortMap portMapLoad();

// The device of port n that an open uses ("" for port 0).
std::string portDevicePath(INT8U port);
// The device an open of port n with `given` uses: `given` in the
// platform's form (a COM name on Windows becomes \\.\COM<m>), or with
// none given, portDevicePath(n).
std::string portDevicePath(INT8U port, const std::string& given);

// Whether `device` is a port on another machine (rfc2217://HOST:PORT,
// tcp://HOST:PORT), which no local look-up applies to.
bool portDeviceRemote(const std::string& device);

// The environment variable that maps port n ("QUILLON_COM<n>").
std::string portEnvName(INT8U port);

// The platform's device for port n when nothing maps it ("" for port 0).
std::string portDefaultDevice(INT8U port);

}  // namespace quillon

#endif  // QUILLON_PORTMAP_H
