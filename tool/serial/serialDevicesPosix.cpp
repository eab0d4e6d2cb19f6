// SPDX-License-Identifier: MIT
// Serial devices on Linux, from sysfs, /dev/serial and /proc.
#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "portMap.h"
#include "serialDevices.h"
#include "uartLinkPort.h"

namespace quillon {
namespace {

// Answers questions about serial devices from the file system: which ports exist, which stable
// links name them, who holds one, what access it takes and why an open failed.
// serialDevicesListUnder builds the list from a tty class directory and a device directory, and
// openFailureOf combines that list with the permission and holder queries into a reason and a
// text. Nothing is cached, so each answer is a snapshot that may be out of date once returned. The
// helpers report a missing file or directory as an empty string or list, which their callers take
// as "not known" rather than as an error.
std::vector<std::string> dirNames(const std::string& dir)
{
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    // readdir promises no order. Sorting keeps the device list stable between calls; it goes by
    // characters, so ttyS10 comes before ttyS2.
    std::sort(names.begin(), names.end());
    return names;
}

// First line of a small sysfs file, "" when there is none.
std::string firstLine(const std::string& file)
{
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

bool hasPrefix(const std::string& s, const char* prefix)
{
    // With position 0, rfind can match only at the start and does not search the rest of the
    // string.
    return s.rfind(prefix, 0) == 0;
}

// ttyS ports exist for every UART slot the driver has; only those whose type
// is known (not 0, PORT_UNKNOWN) have a UART behind them.
bool isSerialPort(const std::string& ttys, const std::string& name)
{
    if (hasPrefix(name, "ttyUSB") || hasPrefix(name, "ttyACM")) return true;
    if (!hasPrefix(name, "ttyS")) return false;
    const std::string type = firstLine(ttys + "/" + name + "/type");
    // A slot without a type file reads as "" and is dropped like an unknown one.
    return !type.empty() && type != "0";
}

// The USB device above a tty's interface: the first parent directory with a
// vendor id.
void usbFill(SerialDevice& dev, const std::string& ttys, const std::string& name)
{
    char real[PATH_MAX];
    // The class entry is a symbolic link. It must be resolved first, since the loop climbs by
    // cutting the path text and needs the real parents in the device tree. A tty without a device
    // leaves the USB fields empty.
    if (realpath((ttys + "/" + name + "/device").c_str(), real) == nullptr) return;
    // Each step cuts the last component: .../1-2/1-2:1.0/ttyUSB0, then .../1-2/1-2:1.0, then
    // .../1-2, where idVendor is found. From "/sys" the cut leaves "", which ends the loop for a
    // port that is not on USB.
    for (std::string dir = real; dir.size() > 1; dir = dir.substr(0, dir.rfind('/'))) {
        const std::string vendor = firstLine(dir + "/idVendor");
        if (vendor.empty()) continue;
        dev.usbVendorId = vendor;
        dev.usbProductId = firstLine(dir + "/idProduct");
        dev.usbManufacturer = firstLine(dir + "/manufacturer");
        dev.usbProduct = firstLine(dir + "/product");
        dev.usbSerial = firstLine(dir + "/serial");
        return;
    }
}

// The driver entry links to the driver's own directory, so the last component of the resolved path
// is its name: .../drivers/ftdi_sio gives "ftdi_sio". The result is "" when no driver is bound.
std::string driverOf(const std::string& ttys, const std::string& name)
{
    char real[PATH_MAX];
    if (realpath((ttys + "/" + name + "/device/driver").c_str(), real) == nullptr) return "";
    const std::string path = real;
    return path.substr(path.rfind('/') + 1);
}

// Looks up the real user id rather than $USER, which may be unset or changed. An id without a
// passwd entry gives "".
std::string userName()
{
    const passwd* pw = getpwuid(getuid());
    return pw != nullptr ? pw->pw_name : std::string();
}

std::string ownerName(uid_t uid)
{
    const passwd* pw = getpwuid(uid);
    return pw != nullptr ? pw->pw_name : "uid " + std::to_string(uid);
}

std::string joined(const std::vector<std::string>& items)
{
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : ", ") + s;
    return out;
}

// What a path that is no terminal names, for the refusal.
std::string fileKindOf(const std::string& path)
{
    struct stat st {};
    // stat follows symbolic links, so a link to an image file is reported as a regular file.
    if (stat(path.c_str(), &st) != 0) return std::strerror(errno);
    if (S_ISREG(st.st_mode)) return "regular file";
    if (S_ISBLK(st.st_mode)) return "block device";
    if (S_ISFIFO(st.st_mode)) return "FIFO";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISDIR(st.st_mode)) return "directory";
    // Character devices end here too, for example /dev/null.
    return "not a terminal";
}

}  // namespace

// A path that cannot be resolved comes back unchanged, so a dangling link matches no device in the
// list.
std::string deviceResolved(const std::string& path)
{
    char real[PATH_MAX];
    return realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

std::vector<SerialDevice> serialDevicesList()
{
    return serialDevicesListUnder("/sys/class/tty", "/dev");
}

// dev must itself be free of symbolic links: link targets come back fully resolved and are
// compared as text with dev + "/" + name.
std::vector<SerialDevice> serialDevicesListUnder(const std::string& ttys, const std::string& dev)
{
    std::vector<SerialDevice> devices;
    for (const std::string& name : dirNames(ttys)) {
        if (!isSerialPort(ttys, name)) continue;
        SerialDevice d;
        d.path = dev + "/" + name;
        struct stat st {};
        // Only existence matters here. A tty that sysfs still shows but that has no device node is
        // left out.
        if (stat(d.path.c_str(), &st) != 0) continue;
        d.driver = driverOf(ttys, name);
        usbFill(d, ttys, name);
        devices.push_back(std::move(d));
    }
    const std::string byId = dev + "/serial/by-id";
    for (const std::string& link : dirNames(byId)) {
        const std::string path = byId + "/" + link;
        const std::string target = deviceResolved(path);
        for (SerialDevice& d : devices) {
            if (d.path == target) d.links.push_back(path);
        }
    }
    return devices;
}

// Judges by the mode bits alone and does not test whether this user is refused, so it is meant for
// use after a refusal. Mode 0660 names the group; 0640 lacks group write and names the owner.
std::string devicePermissionNeed(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "";
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP)) {
        const group* gr = getgrgid(st.st_gid);
        if (gr == nullptr) return "group " + std::to_string(st.st_gid);
        const std::string name = gr->gr_name;
        const std::string me = userName();
        // gr_mem holds the members from the group database, while a session keeps the groups it
        // got at login. A user found here therefore needs a new login, not another usermod.
        for (char** m = gr->gr_mem; m != nullptr && *m != nullptr; ++m) {
            if (!me.empty() && me == *m)
                return "group " + name + " (the user is in it, but this session is not: log in again)";
        }
        return "group " + name + " (sudo usermod -aG " + name + " " + (me.empty() ? "$USER" : me) +
               ", then log in again)";
    }
    return "user " + ownerName(st.st_uid) + " only";
}

std::string deviceAccessText(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return "not present";
    if (!S_ISCHR(st.st_mode)) return "not a serial port: " + fileKindOf(path);
    // access checks with the real user id, the same one userName looks up.
    if (access(path.c_str(), R_OK | W_OK) != 0) {
        const std::string need = devicePermissionNeed(path);
        return "no permission" + (need.empty() ? std::string() : ": it takes " + need);
    }
    const std::vector<std::string> holders = deviceHolders(path);
    return holders.empty() ? "may open" : "may open; in use by " + joined(holders);
}

// Compares device numbers instead of paths, so a process that opened the port through a link is
// found as well. Processes whose fd directory may not be read give no names, so an empty result
// does not prove that the port is free.
std::vector<std::string> deviceHolders(const std::string& path)
{
    std::vector<std::string> holders;
    struct stat dev {};
    if (stat(path.c_str(), &dev) != 0 || !S_ISCHR(dev.st_mode)) return holders;
    const std::string self = std::to_string(getpid());
    for (const std::string& pid : dirNames("/proc")) {
        if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
        const std::string fdDir = "/proc/" + pid + "/fd";
        for (const std::string& fd : dirNames(fdDir)) {
            struct stat st {};
            // Follows the descriptor to what it has open. It may have been closed since the
            // directory was read, and is then skipped.
            if (stat((fdDir + "/" + fd).c_str(), &st) != 0) continue;
            if (!S_ISCHR(st.st_mode) || st.st_rdev != dev.st_rdev) continue;
            holders.push_back("PID " + pid + " (" + firstLine("/proc/" + pid + "/comm") + ")");
            // One match is enough: a process with several descriptors on the port is listed once.
            break;
        }
    }
    return holders;
}

// An empty device is decided before the error code is looked at. Error 0 with a device given
// stands for a path that was too long, as no system call has failed then.
OpenFailure openFailureOf(const std::string& device, int error)
{
    OpenFailure f;
    f.error = error;
    if (device.empty()) {
        f.reason = OpenFailure::Reason::noDevice;
        f.detail = "no device for this port number";
        return f;
    }
    if (error == 0) {
        f.reason = OpenFailure::Reason::noDevice;
        f.detail = "the device path is too long";
        return f;
    }
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV: {
            f.reason = OpenFailure::Reason::notPresent;
            std::vector<std::string> present;
            for (const SerialDevice& d : serialDevicesList()) present.push_back(d.path);
            f.detail = "not present; serial devices present: " + (present.empty() ? "none" : joined(present));
            return f;
        }
        case EACCES:
        case EPERM: {
            f.reason = OpenFailure::Reason::permission;
            const std::string need = devicePermissionNeed(device);
            f.detail = "permission denied" + (need.empty() ? std::string() : "; it takes " + need);
            return f;
        }
        case EBUSY:
        // flock with LOCK_NB reports a lock held elsewhere as EWOULDBLOCK, while a terminal in
        // exclusive mode refuses the open with EBUSY.
        case EWOULDBLOCK: {
            f.reason = OpenFailure::Reason::busy;
            std::vector<std::string> holders = deviceHolders(device);
            // The lock is asked for separately from the open descriptors, so one program can
            // appear twice, once by each.
            if (const std::string lock = linkcore::portLockHolder(device); !lock.empty())
                holders.push_back(lock);
            f.detail = "held by another program" + (holders.empty() ? std::string() : ": " + joined(holders));
            return f;
        }
        case ENOTTY:
            f.reason = OpenFailure::Reason::notSerial;
            f.detail = "not a serial port: " + fileKindOf(device);
            return f;
        default:
            f.reason = OpenFailure::Reason::other;
            f.detail = std::strerror(error);
            return f;
    }
}

}  // namespace quillon
