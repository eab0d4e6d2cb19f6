// SPDX-License-Identifier: MIT
// The port map: its lines, its place, and its rank between QUILLON_COM<n>
// and the default devices.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "portMap.h"

using namespace quillon;

namespace {

// One map text and what parsing it must give. Both vectors are compared whole, so order and count
// matter as well as content; `why` only labels a failure.
struct MapCase {
    const char* why;
    const char* text;
    std::vector<std::pair<int, std::string>> entries;  // port, device
    std::vector<std::string> problems;                 // exact, with file and line
};

TEST(PortMap, LinesOfTheMap)
{
    const std::vector<MapCase> cases = {
        {"a plain line", "COM3 = /dev/ttyUSB0\n", {{3, "/dev/ttyUSB0"}}, {}},
        {"blanks around, no blanks, lower case, CRLF",
         "  COM1=/dev/ttyS0\t\ncom12 =   /dev/serial/by-id/usb-FTDI_X-if00-port0  \r\n",
         {{1, "/dev/ttyS0"}, {12, "/dev/serial/by-id/usb-FTDI_X-if00-port0"}},
         {}},
        {"comments: whole lines, after a blank, '#' inside a name is kept",
         "# bench 2\n\n   # indented\nCOM2 = /dev/ttyACM0 # the modem\nCOM4 = /dev/odd#name\n",
         {{2, "/dev/ttyACM0"}, {4, "/dev/odd#name"}},
         {}},
        {"no '=': reported, the next line still applies",
         "COM1 /dev/ttyS0\nCOM2 = /dev/ttyS1\n",
         {{2, "/dev/ttyS1"}},
         {"ports:1: expected COM<n> = <device>, found no '=': COM1 /dev/ttyS0"}},
        {"unknown port numbers and names",
         "COM0 = /dev/a\nCOM256 = /dev/b\nCOM01 = /dev/c\nPORT1 = /dev/d\nCOM = /dev/e\nCOM255 = /dev/f\n",
         {{255, "/dev/f"}},
         {"ports:1: unknown port \"COM0\" (COM1 to COM255)",
          "ports:2: unknown port \"COM256\" (COM1 to COM255)",
          "ports:3: unknown port \"COM01\" (COM1 to COM255)",
          "ports:4: unknown port \"PORT1\" (COM1 to COM255)",
          "ports:5: unknown port \"COM\" (COM1 to COM255)"}},
        {"a relative path, no device",
         "COM1 = ttyUSB0\nCOM2 = ./dev/x\nCOM3 =\nCOM4 = # nothing\n",
         {},
         {"ports:1: COM1: the device must be an absolute path, not ttyUSB0",
          "ports:2: COM2: the device must be an absolute path, not ./dev/x", "ports:3: COM3 names no device",
          "ports:4: COM4 names no device"}},
        {"a port mapped twice: the first line holds",
         "COM5 = /dev/ttyUSB0\nCOM5 = /dev/ttyUSB1\n",
         {{5, "/dev/ttyUSB0"}},
         {"ports:2: COM5 is already mapped on line 1; this line is ignored"}},
        {"a last line without its line end", "COM7 = /dev/ttyUSB3", {{7, "/dev/ttyUSB3"}}, {}},
    };
    for (const MapCase& c : cases) {
        const PortMap map = portMapParse(c.text, "ports");
        std::vector<std::pair<int, std::string>> entries;
        for (const PortMapEntry& e : map.entries) entries.emplace_back(e.port, e.device);
        // Non-fatal checks, so one failing case does not hide the ones after it.
        EXPECT_EQ(entries, c.entries) << c.why;
        EXPECT_EQ(map.problems, c.problems) << c.why;
    }
}

// Runs with a clean environment for the map and the port variables it sets.
class PortMapFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/quillon-portmap-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "APPDATA", "QUILLON_COM2", "QUILLON_COM3"}) {
            // Copied before the unset, which may invalidate the pointer getenv returned. A
            // variable that was not set is not recorded, so it stays unset afterwards.
            if (const char* v = std::getenv(name)) saved.emplace_back(name, v);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        // Cleared first, then restored: a variable the test set but the caller never had must not
        // leak into later tests.
        for (const char* name : {"XDG_CONFIG_HOME", "HOME", "APPDATA", "QUILLON_COM2", "QUILLON_COM3"})
            unsetenv(name);
        for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
        std::filesystem::remove_all(dir);
    }
    // Replaces the file at `path`, making missing parent directories. The stream is a temporary,
    // closed at the end of its statement, so the text is on file before the caller's next lookup.
    void write(const std::string& path, const std::string& text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }
    std::string dir;
    std::vector<std::pair<std::string, std::string>> saved;
};

// The steps build on each other: HOME stays set from the second one on, so the relative
// XDG_CONFIG_HOME has something to fall back to. No file is ever created here, so the path is
// given whether or not a map exists.
TEST_F(PortMapFile, TheXdgConfigDirectoryElseHome)
{
    EXPECT_EQ(portMapFile(), "") << "no directory to look in";
    setenv("HOME", dir.c_str(), 1);
    EXPECT_EQ(portMapFile(), dir + "/.config/quillon/ports");
    setenv("XDG_CONFIG_HOME", "relative/config", 1);
    EXPECT_EQ(portMapFile(), dir + "/.config/quillon/ports") << "a relative XDG_CONFIG_HOME is ignored";
    setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
    EXPECT_EQ(portMapFile(), dir + "/xdg/quillon/ports");
}

TEST_F(PortMapFile, EnvironmentBeforeMapBeforeDefault)
{
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    // The default is numbered one lower than the port: COM2 gives ttyS1, and COM4 below gives
    // ttyS3.
    EXPECT_EQ(portDevicePath(2), "/dev/ttyS1") << "no map: the default";
    // A missing map is a normal state, not a problem to report.
    EXPECT_TRUE(portMapLoad().problems.empty());

    // Written after a lookup that found no map, so the next lookup must notice the new file. The
    // faulty third line must not spoil the two before it.
    write(dir + "/quillon/ports", "COM2 = /dev/serial/by-id/usb-A\nCOM3 = /dev/serial/by-id/usb-B\nbad\n");
    EXPECT_EQ(portDevicePath(2), "/dev/serial/by-id/usb-A");
    // COM3 now has both a map line and a variable, which makes the rank between them visible.
    setenv("QUILLON_COM3", "/dev/pts/77", 1);
    EXPECT_EQ(portDevicePath(3), "/dev/pts/77") << "the variable keeps precedence";
    EXPECT_EQ(portDevicePath(4), "/dev/ttyS3") << "a port the map leaves out";
    EXPECT_EQ(portDevicePath(0), "");
    EXPECT_EQ(portMapLoad().problems, std::vector<std::string>{dir + "/quillon/ports:3: expected COM<n> = "
                                                                     "<device>, found no '=': bad"});

    // A map that cannot be read (here a directory) maps nothing, and says so.
    std::filesystem::remove(dir + "/quillon/ports");
    // A directory fails to read even for root, whom permission bits would not stop. The regular
    // file has to go first, since a directory cannot be created over it.
    std::filesystem::create_directories(dir + "/quillon/ports");
    // COM2 falls back to its default: nothing of the earlier, readable map is kept.
    EXPECT_EQ(portDevicePath(2), "/dev/ttyS1");
    EXPECT_EQ(portMapLoad().problems,
              std::vector<std::string>{dir + "/quillon/ports: cannot read the port map: Is a directory; no "
                                             "port is mapped by it"});
}

}  // namespace
