/* SPDX-License-Identifier: MIT */
// The address of a serial port on another machine, as a device name:
// "rfc2217://HOST:PORT" (telnet with COM-port control, as Debian's ser2net
// serves its ports: the far port's rate is set from here) or
// "tcp://HOST:PORT" (the raw byte stream, no control). HOST is a name, an
// IPv4 address or an IPv6 address in brackets ("[::1]"); PORT is 1 to 65535.
#ifndef QUILLON_REMOTEADDRESS_H
#define QUILLON_REMOTEADDRESS_H

#include <string>

namespace quillon {

struct RemoteAddress {
    bool control = false;  // rfc2217:// (true) or tcp:// (false)
    std::string host;      // without brackets
    unsigned port = 0;
    // "bench-7 port 3003", for messages.
    std::string where() const;
};

// Parses `device`; false with what is wrong in `problem` ("" when it is no
// remote name at all: no rfc2217:// or tcp:// in front).
bool remoteAddressParse(const std::string& device, RemoteAddress& address, std::string& problem);

}  // namespace quillon

#endif  // QUILLON_REMOTEADDRESS_H
