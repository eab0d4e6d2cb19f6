// SPDX-License-Identifier: MIT
#include "remoteAddress.h"

#include "portMap.h"
#include "uartLinkPort.h"

namespace quillon {

// Takes a remote device name apart into scheme, host and port, and tells such names from local
// ones. remoteAddressParse stops at the first problem. Host and port are stored only once every
// check has passed, but control is set as soon as the scheme is known, so a failed parse can
// change it.
std::string RemoteAddress::where() const
{
    return host + " port " + std::to_string(port);
}

bool remoteAddressParse(const std::string& device, RemoteAddress& address, std::string& problem)
{
    problem.clear();
    std::string rest;
    if (device.rfind("rfc2217://", 0) == 0) {
        address.control = true;
        rest = device.substr(10);
    } else if (device.rfind("tcp://", 0) == 0) {
        address.control = false;
        rest = device.substr(6);
    } else {
        return false;
    }
    const auto bad = [&](const std::string& what) {
        problem = device + ": " + what;
        return false;
    };
    std::string host;
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string::npos) return bad("an IPv6 address needs its closing ']'");
        // For "[::1]:3003" close is 4: the host is "::1" and the port starts at index 6.
        host = rest.substr(1, close - 1);
        if (close + 1 >= rest.size() || rest[close + 1] != ':') return bad("no :PORT after the host");
        port = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return bad("no :PORT after the host");
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        // In "::1:3003" the last colon leaves "::1" as the host, which is refused because the
        // split would be a guess.
        if (host.find(':') != std::string::npos) return bad("an IPv6 address is written in brackets, [::1]");
    }
    if (host.empty()) return bad("no host");
    for (const char c : host) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '.' || c == ':' || c == '_' || c == '%';
        if (!ok) return bad("the host \"" + host + "\" has a character no host name has");
    }
    // Five digits keep n at 99999 or less; "70000" gets past this and fails the range test below.
    if (port.empty() || port.size() > 5) return bad("the port must be a number from 1 to 65535");
    unsigned n = 0;
    for (const char c : port) {
        if (c < '0' || c > '9') return bad("the port must be a number from 1 to 65535");
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n == 0 || n > 65535) return bad("the port must be a number from 1 to 65535");
    address.host = host;
    address.port = n;
    return true;
}

bool linkcore::remoteDeviceIs(const std::string& device)
{
    return device.rfind("rfc2217://", 0) == 0 || device.rfind("tcp://", 0) == 0;
}

bool portDeviceRemote(const std::string& device)
{
    return linkcore::remoteDeviceIs(device);
}

}  // namespace quillon
