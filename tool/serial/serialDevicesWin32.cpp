// SPDX-License-Identifier: MIT
// Serial devices on Windows: the COM names the system's device namespace
// knows. Windows does not say which process holds a port.
#include <windows.h>

#include <cstdio>

#include "portMap.h"
#include "serialDevices.h"

namespace quillon {
namespace {

// Finds serial ports by asking Windows for each name from COM1 to COM255, and turns a system error
// code into a reason and a text. comPresent is the one probe behind both the list and the access
// text; openFailureOf adds the list when a port is missing and fileKindOf when the name is no
// serial port. The permission and holder queries have nothing to report here and return empty
// results.
std::string comName(unsigned n)
{
    return "COM" + std::to_string(n);
}

// Sets target only when the name exists. The buffer can receive several strings, each ended by a
// zero; the assignment takes the first, which is the current mapping.
bool comPresent(const std::string& name, std::string& target)
{
    char buf[1024];
    if (QueryDosDeviceA(name.c_str(), buf, sizeof buf) == 0) return false;
    target = buf;
    return true;
}

// "COM3" of "\\.\COM3"; any other name as it is.
std::string comOf(const std::string& device)
{
    // The escaped literal is four characters long: two backslashes, a dot and a backslash.
    // QueryDosDevice wants the name without them.
    const std::string prefix = "\\\\.\\";
    return device.rfind(prefix, 0) == 0 ? device.substr(prefix.size()) : device;
}

std::string systemText(int error)
{
    char buf[512] = {};
    // System messages can contain placeholders such as %1. Without the ignore flag the call would
    // look for arguments, and none are passed.
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                   static_cast<DWORD>(error), 0, buf, sizeof buf, nullptr);
    std::string text(buf, n);
    // System texts end in a full stop and a line break, so "Access is denied." with its line end
    // becomes "Access is denied" and fits into a longer message. If no text was found, the number
    // is shown instead.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : text;
}

// What a name that is no COM port names, for the refusal. Looked at with a
// handle that may neither read nor write.
std::string fileKindOf(const std::string& device)
{
    // The backup flag is what lets CreateFile open a directory, and the share flags let the handle
    // exist beside those of other programs.
    HANDLE h = CreateFileA(device.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "not a COM port";
    std::string kind = "not a COM port";
    switch (GetFileType(h)) {
        case FILE_TYPE_DISK: {
            BY_HANDLE_FILE_INFORMATION info{};
            kind = GetFileInformationByHandle(h, &info) &&
                           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                       ? "directory"
                       : "regular file";
            break;
        }
        case FILE_TYPE_PIPE:
            kind = "pipe";
            break;
        default:
            break;
    }
    CloseHandle(h);
    return kind;
}

}  // namespace

std::string deviceResolved(const std::string& path)
{
    return path;
}

std::vector<SerialDevice> serialDevicesList()
{
    std::vector<SerialDevice> devices;
    // The counter is wider than the port number on purpose: an 8-bit one would wrap from 255 to 0
    // and the loop would not end.
    for (unsigned n = 1; n <= 255; ++n) {
        std::string target;
        if (!comPresent(comName(n), target)) continue;
        SerialDevice dev;
        dev.path = portDefaultDevice(static_cast<INT8U>(n));
        // This is the device object the COM name maps to, not the name of a driver file.
        dev.driver = target;
        devices.push_back(dev);
    }
    return devices;
}

std::string devicePermissionNeed(const std::string&)
{
    return "";
}

// Tells presence only and opens nothing, so a port in use also reads "present". Takes the name
// with or without the device prefix.
std::string deviceAccessText(const std::string& path)
{
    std::string target;
    return comPresent(comOf(path), target) ? "present" : "not present";
}

std::vector<std::string> deviceHolders(const std::string&)
{
    return {};
}

// The missing device and the zero error are handled before the switch, and an empty device wins
// when both apply. Codes without a case of their own keep the system's text.
OpenFailure openFailureOf(const std::string& device, int error)
{
    OpenFailure f;
    f.error = error;
    if (device.empty() || error == 0) {
        f.reason = OpenFailure::Reason::noDevice;
        f.detail = device.empty() ? "no device for this port number" : "the device path is too long";
        return f;
    }
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: {
            f.reason = OpenFailure::Reason::notPresent;
            std::string present;
            for (const SerialDevice& d : serialDevicesList())
                present += (present.empty() ? "" : ", ") + d.path;
            f.detail = "not present; serial devices present: " + (present.empty() ? "none" : present);
            return f;
        }
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // A port another program has open refuses every other open so.
            f.reason = OpenFailure::Reason::busy;
            f.detail = "held by another program";
            return f;
        case ERROR_BAD_DEVICE:
            f.reason = OpenFailure::Reason::notSerial;
            f.detail = "not a serial port: " + fileKindOf(device);
            return f;
        default:
            f.reason = OpenFailure::Reason::other;
            f.detail = systemText(error);
            return f;
    }
}

}  // namespace quillon
