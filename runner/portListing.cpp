// SPDX-License-Identifier: MIT
#include "portListing.h"

#include <cstdlib>
#include <map>

#include "portMap.h"
#include "serialDevices.h"

namespace quillon {
namespace {

// Builds the text that shows which serial devices are present and which port numbers lead to them.
// One pass over the numbers 1 to 255 settles each number's device and the source that named it.
// That table is then printed from both sides, first device by device with the numbers that reach
// it, then number by number, and a line on the port map file ends the listing. The helpers only
// shape text, and joined() gives "" for an empty list.
std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// Without a vendor id the result is "", which leaves the USB part out of the device's facts; the
// other fields are added only where they are filled.
std::string usbText(const SerialDevice& d)
{
    if (d.usbVendorId.empty()) return "";
    std::string text = "USB " + d.usbVendorId + ":" + d.usbProductId;
    if (!d.usbManufacturer.empty()) text += " " + d.usbManufacturer;
    if (!d.usbProduct.empty()) text += " " + d.usbProduct;
    if (!d.usbSerial.empty()) text += ", serial " + d.usbSerial;
    return text;
}

}  // namespace

std::string portListing()
{
    const std::vector<SerialDevice> devices = serialDevicesList();
    const PortMap map = portMapLoad();

    // Every port number something names: the environment, the map, and the
    // default device of a port that is present.
    struct Mapping {
        std::string device;
        std::string source;
    };
    std::map<int, Mapping> ports;
    for (int n = 1; n <= 255; ++n) {
        const INT8U port = static_cast<INT8U>(n);
        // The first source that names a device wins: environment, then port map, then default. A
        // variable set to "" counts as not set.
        const char* env = std::getenv(portEnvName(port).c_str());
        if (env != nullptr && env[0] != '\0') {
            ports[n] = {env, portEnvName(port)};
        } else if (const std::string mapped = map.deviceOf(port); !mapped.empty()) {
            for (const PortMapEntry& e : map.entries) {
                if (e.port == port) ports[n] = {mapped, map.file + ":" + std::to_string(e.line)};
            }
        } else {
            const std::string fallback = portDefaultDevice(port);
            // A default counts only while its device is present; otherwise nearly empty numbers
            // would fill the list.
            for (const SerialDevice& d : devices) {
                if (d.path == fallback) ports[n] = {fallback, "default"};
            }
        }
    }

    std::string out = "Serial devices:\n";
    if (devices.empty()) out += "  none\n";
    for (const SerialDevice& d : devices) {
        std::vector<std::string> coms;
        for (const auto& [n, m] : ports) {
            // Compared after resolving, so a number mapped to a link is shown at the device behind
            // it.
            if (deviceResolved(m.device) == d.path) coms.push_back("COM" + std::to_string(n));
        }
        out += "  " + d.path;
        if (!coms.empty()) out += " (" + joined(coms) + ")";
        std::vector<std::string> facts;
        if (const std::string usb = usbText(d); !usb.empty()) facts.push_back(usb);
        if (!d.driver.empty()) facts.push_back("driver " + d.driver);
        facts.push_back(deviceAccessText(d.path));
        out += "  " + joined(facts) + "\n";
        for (const std::string& link : d.links) out += "      " + link + "\n";
    }

    out += "Port numbers:\n";
    if (ports.empty()) out += "  none mapped\n";
    for (const auto& [n, m] : ports) {
        out += "  COM" + std::to_string(n) + " = " + m.device;
        if (portDeviceRemote(m.device)) {
            // Not connected to for a listing: a connection can reset the
            // far port's settings.
            out += "  (" + m.source + ")  on another machine, not looked at\n";
            continue;
        }
        const std::string real = deviceResolved(m.device);
        if (real != m.device) out += " -> " + real;
        out += "  (" + m.source + ")  " + deviceAccessText(m.device) + "\n";
    }
    // Without a loaded map, the path where one would be looked for is shown, marked as not
    // present.
    const std::string file = map.file.empty() ? portMapFile() : map.file;
    out += "Port map: " + (file.empty() ? std::string("none (no HOME)") : file) +
           (!map.unreadable.empty() ? " (cannot be read: " + map.unreadable + ")"
            : map.file.empty()      ? " (not present)"
                                    : "") +
           "\n";
    return out;
}

}  // namespace quillon
