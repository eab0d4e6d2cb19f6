// SPDX-License-Identifier: MIT
// The list of serial devices from a sysfs and /dev of the test's making: a
// real machine's are what they are, so the cases are built here as the
// kernel lays them out.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serialDevices.h"

using namespace quillon;
namespace fs = std::filesystem;

namespace {

class SerialDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/quillon-devices-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = fs::canonical(pattern);
    }
    void TearDown() override { fs::remove_all(root); }

    void file(const fs::path& path, const std::string& line)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << line << "\n";
    }
    void link(const fs::path& from, const fs::path& to)
    {
        fs::create_directories(from.parent_path());
        fs::create_symlink(to, from);
    }
    // A tty of the class directory whose device is `device` (under sys/devices).
    void tty(const std::string& name, const std::string& device, bool node = true)
    {
        const fs::path dev = root / "sys/devices" / device;
        fs::create_directories(dev / name);
        link(root / "sys/class/tty" / name / "device", dev);
        if (node) file(root / "dev" / name, "");
    }
    fs::path root;
};

TEST_F(SerialDevices, UartsWithHardwareUsbAdaptersAndModems)
{
    // Two UART slots, one with a 16550A behind it (type 4), one empty (0).
    tty("ttyS0", "platform/serial8250/tty0");
    file(root / "sys/class/tty/ttyS0/type", "4");
    tty("ttyS1", "platform/serial8250/tty1");
    file(root / "sys/class/tty/ttyS1/type", "0");
    // An FTDI adapter: the tty's device is the USB interface, its parent the
    // USB device with the descriptors.
    const std::string usb = "pci0000:00/0000:00:14.0/usb1/1-2";
    tty("ttyUSB0", usb + "/1-2:1.0/ttyUSB0");
    file(root / "sys/devices" / usb / "idVendor", "0403");
    file(root / "sys/devices" / usb / "idProduct", "6001");
    file(root / "sys/devices" / usb / "manufacturer", "FTDI");
    file(root / "sys/devices" / usb / "product", "FT232R USB UART");
    file(root / "sys/devices" / usb / "serial", "A10K1BCD");
    link(root / "sys/devices" / usb / "1-2:1.0/ttyUSB0/driver", root / "sys/bus/usb-serial/drivers/ftdi_sio");
    fs::create_directories(root / "sys/bus/usb-serial/drivers/ftdi_sio");
    link(root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1BCD-if00-port0", "../../ttyUSB0");
    // A modem, and an adapter whose device node is gone (unplugged).
    tty("ttyACM0", "pci0000:00/usb1/1-3/1-3:1.0/tty/ttyACM0");
    tty("ttyUSB1", "pci0000:00/usb1/1-4/1-4:1.0/ttyUSB1", false);
    // Terminals that are no serial ports.
    tty("tty1", "virtual/tty/tty1");
    tty("console", "virtual/tty/console");

    const std::vector<SerialDevice> list =
        serialDevicesListUnder((root / "sys/class/tty").string(), (root / "dev").string());
    std::vector<std::string> paths;
    for (const SerialDevice& d : list) paths.push_back(fs::path(d.path).filename().string());
    EXPECT_EQ(paths, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0"}));
    ASSERT_EQ(list.size(), 3u);

    const SerialDevice& ftdi = list[2];
    EXPECT_EQ(ftdi.usbVendorId, "0403");
    EXPECT_EQ(ftdi.usbProductId, "6001");
    EXPECT_EQ(ftdi.usbManufacturer, "FTDI");
    EXPECT_EQ(ftdi.usbProduct, "FT232R USB UART");
    EXPECT_EQ(ftdi.usbSerial, "A10K1BCD");
    EXPECT_EQ(ftdi.driver, "ftdi_sio");
    EXPECT_EQ(
        ftdi.links,
        (std::vector<std::string>{(root / "dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1BCD-if00-port0")}));
    EXPECT_EQ(list[1].usbVendorId, "") << "an on-board UART has no USB descriptors";
    EXPECT_TRUE(list[1].links.empty());
}

}  // namespace
