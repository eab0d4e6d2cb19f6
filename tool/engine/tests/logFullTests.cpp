// SPDX-License-Identifier: MIT
// The timeout log on a file that can take no more: a file system that fills
// up and a file size limit. A record is in the log whole or not at all.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "engineTestSupport.h"
#include "gbkText.h"

namespace quillon::test {
namespace {

constexpr const char* kMessage = "读取设备类型超时！";

void fixedClock(std::tm* now)
{
    *now = std::tm{};
    now->tm_mday = 5;
    now->tm_hour = 13;
    now->tm_min = 7;
    now->tm_sec = 9;
}

// The record of timeout `count` with kMessage at the fixed clock's time.
std::string recordOf(int count)
{
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%4d  5-13: 7. 9 :", count);
    return stamp + utf8ToGbk(kMessage) + "\r\n";
}

class FullLog : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        commPortNumber.store(7);
        logClockSet(fixedClock);
        runObserverSet(&observer);
    }
    void TearDown() override
    {
        runObserverSet(nullptr);
        logClockSet(nullptr);
        InTempDir::TearDown();
    }
    void write() { timeoutLogWrite(&window, kMessage); }

    FakeWindow window;
    LogFailureObserver observer;
};

TEST_F(FullLog, ARecordASizeLimitCutsShortIsTakenBackAndToldOnce)
{
    write();
    const std::string first = recordOf(1);
    ASSERT_EQ(fileBytes("testCOM7.txt"), first);

    // The file may grow by 10 bytes, less than a record; the signal of the
    // limit would end the test's process.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit was{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit limited = was;
    limited.rlim_cur = first.size() + 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    write();
    write();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    ASSERT_EQ(sigaction(SIGXFSZ, &previous, nullptr), 0);

    EXPECT_EQ(fileBytes("testCOM7.txt"), first) << "no part of a record";
    EXPECT_EQ(window.logOffset, first.size());
    const std::string path = (std::filesystem::current_path() / "testCOM7.txt").string();
    const std::vector<std::string> told = {path + ": " + std::generic_category().message(EFBIG)};
    EXPECT_EQ(window.logFailures(), told);
    EXPECT_EQ(observer.heard(), told);

    write();
    EXPECT_EQ(fileBytes("testCOM7.txt"), first + recordOf(4)) << "the next record follows the last whole one";
}

TEST_F(FullLog, OnAFullFileSystemTheLogHoldsOnlyWholeRecords)
{
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
    ASSERT_TRUE(std::filesystem::create_directory("small"));
    if (mount("tmpfs", "small", "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs: " << std::strerror(errno);
    struct Unmount {
        ~Unmount() { umount2("small", MNT_DETACH); }
    } unmount;

    window.logDir = "small";
    write();
    {
        // The rest of the file system, to the last byte it takes.
        std::ofstream filler("small/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }
    // The log's last block takes records until one no longer fits.
    int count = 1;
    while (window.logFailures().empty() && count < 1000) {
        write();
        ++count;
    }
    ASSERT_EQ(window.logFailures().size(), 1u) << "the file system never filled up";
    write();
    write();
    count += 2;
    EXPECT_EQ(window.logFailures().size(), 1u) << "told once a run";
    EXPECT_NE(window.logFailures()[0].find(std::generic_category().message(ENOSPC)), std::string::npos)
        << window.logFailures()[0];

    const std::string bytes = fileBytes("small/testCOM7.txt");
    const std::size_t size = recordOf(1).size();
    ASSERT_EQ(bytes.size() % size, 0u)
        << "the log ends in a part of a record: " << bytes.substr(bytes.size() / size * size);
    const int whole = static_cast<int>(bytes.size() / size);
    ASSERT_GT(whole, 1);
    std::string expected;
    for (int i = 1; i <= whole; ++i) expected += recordOf(i);
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(window.logOffset, bytes.size());

    // Space again: the next record follows the last whole one.
    ASSERT_TRUE(std::filesystem::remove("small/filler"));
    write();
    ++count;
    EXPECT_EQ(fileBytes("small/testCOM7.txt"), expected + recordOf(count));
}

}  // namespace
}  // namespace quillon::test
