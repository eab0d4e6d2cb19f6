/* SPDX-License-Identifier: MIT */
// The serial devices of this machine, for people choosing a port and for
// explaining why a port did not open. Read-only: nothing here opens a device
// (an open can raise the modem lines and reset what is connected).
#ifndef QUILLON_SERIALDEVICES_H
#define QUILLON_SERIALDEVICES_H

#include <string>
#include <vector>

namespace quillon {

struct SerialDevice {
    std::string path;                // e.g. /dev/ttyUSB0
    std::vector<std::string> links;  // stable names of it, e.g. under /dev/serial/by-id
    std::string driver;              // kernel driver, "" when unknown
    // USB adapters: from the USB device's descriptors ("" otherwise).
    std::string usbVendorId, usbProductId, usbManufacturer, usbProduct, usbSerial;
};

// Why a port did not open, for whoever reports it. The message box of a
// failed open stays as it is; this is what a caller can add to it.
struct OpenFailure {
    enum class Reason {
        noDevice,    // no device for that port number (COM0, a path too long)
        notPresent,  // no such device, or no hardware behind it
        permission,  // the user may not open it
        busy,        // another program (or this one) holds it
        notSerial,   // it is there but no serial port (a file, a disk, /dev/null)
        other,       // anything else the system reported
    };
    Reason reason = Reason::other;
    int error = 0;       // the system's error code (errno, GetLastError), 0 none
    std::string detail;  // one line that explains it to a person
};

// The failure of opening `device` with the system's error code `error`, its
// detail filled in: for a missing device the serial devices that are
// present, for a refused one the group or user it takes, for a held one the
// processes that hold it where the system shows them.
OpenFailure openFailureOf(const std::string& device, int error);

// The serial ports present: on-board and add-on UARTs that have hardware
// behind them, USB serial adapters and USB modems (CDC ACM), sorted by path.
std::vector<SerialDevice> serialDevicesList();
// The same from another sysfs tty class directory and device directory (for
// tests; the list above reads /sys/class/tty and /dev).
std::vector<SerialDevice> serialDevicesListUnder(const std::string& ttys, const std::string& dev);

// The device a path names after following links (itself when it is no link).
std::string deviceResolved(const std::string& path);

// Who may open `path` when this user may not: "group dialout" style advice,
// or the owner when only the owner may. "" when the system cannot tell.
std::string devicePermissionNeed(const std::string& path);

// Whether this user may open `path`, for people: "not present", "no
// permission: it takes ...", "may open" or "may open; in use by ...".
std::string deviceAccessText(const std::string& path);

// Other processes that have `path` open, as "PID 1234 (minicom)" items; empty
// when none can be seen (other users' processes may be hidden).
std::vector<std::string> deviceHolders(const std::string& path);

}  // namespace quillon

#endif  // QUILLON_SERIALDEVICES_H
