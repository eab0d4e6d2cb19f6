// SPDX-License-Identifier: MIT
// The calendar conversion, the network time text and the timeout log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <thread>

#include "ackTableTool.h"
#include "engineTestSupport.h"
#include "frameRx.h"
#include "gbkConvert.h"
#include "gbkText.h"
#include "station.h"

namespace quillon::test {
namespace {

// Checks the engine's parts without running a cycle or opening a port. Conversions are called
// directly and compared with tables; dates are compared packed, with the year above bit 15, the
// month in bits 8 to 15 and the day below. The wait tests hand frames to a station's receiver,
// which files them in the table that ackWait polls. The log tests write records to a file in a
// temporary working directory under a fixed clock, then compare its bytes and the window's count
// and offset. Process-wide settings that a test changes are put back before the next one.
INT32U packedDate(int year, int month, int day)
{
    return static_cast<INT32U>(year) << 16 | static_cast<INT32U>(month) << 8 | static_cast<INT32U>(day);
}

TEST(DayToDate, MatchesTheCalendarOfTheCLibraryForEveryDay)
{
    // Day 0 is 1 January 1984: tm_year counts from 1900 and tm_mon from 0. The dates are worked
    // out in UTC, where a day is 86400 seconds with no change to summer time, so adding whole days
    // cannot slip into a neighbouring date.
    std::tm epoch{};
    epoch.tm_year = 84;
    epoch.tm_mon = 0;
    epoch.tm_mday = 1;
    const std::time_t base = utcSeconds(&epoch);
    // The counter is an int because a 16-bit one would wrap from 65535 to 0 and the loop would not
    // end.
    for (int d = 0; d <= 65535; ++d) {
        const std::time_t t = base + static_cast<std::time_t>(d) * 86400;
        std::tm cal{};
        utcCalendar(t, &cal);
        const INT32U expected = packedDate(cal.tm_year + 1900, cal.tm_mon + 1, cal.tm_mday);
        ASSERT_EQ(dayToDate(static_cast<INT16U>(d)), expected) << "day " << d;
    }
}

TEST(DayToDate, MonthAndLeapYearBoundaries)
{
    struct Case {
        INT16U days;
        int year, month, day;
        const char* why;
    };
    // Day counts follow from year lengths: 1984 to 1987 have 366 + 3 * 365 = 1461 days, so 1460 is
    // the last day of 1987. The sixteen years to the end of 1999 have 5844 days, and 59 more reach
    // 29 February 2000.
    const Case cases[] = {
        {0, 1984, 1, 1, "the epoch"},
        {58, 1984, 2, 28, "last ordinary day of February"},
        {59, 1984, 2, 29, "leap day of the first year"},
        {60, 1984, 3, 1, "day after a leap day"},
        {365, 1984, 12, 31, "last day of a leap year"},
        {366, 1985, 1, 1, "first day after a leap year"},
        {1460, 1987, 12, 31, "remainder negative: back into December"},
        {1461, 1988, 1, 1, "four years on"},
        {5903, 2000, 2, 29, "2000 is a leap year"},
        {42427, 2100, 2, 28, "2100 is no leap year"},
        {42428, 2100, 3, 1, "... so March follows February 28"},
        {65535, 2163, 6, 6, "the last day the count reaches"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dayToDate(c.days), packedDate(c.year, c.month, c.day)) << c.days << ": " << c.why;
    }
}

TEST(NetTimeText, FormatsDateAndTimeOfDay)
{
    // Bytes 0 to 3 are the milliseconds since midnight and bytes 4 and 5 the day count. In the
    // first row 0x02B32C95 is 45296789 ms, or 12:34:56 with 789 ms dropped, and 0x394D is day
    // 14669. In the last, 4294967295 ms make 1193 hours, 2 minutes and 47 seconds; 1193 is 169
    // modulo 256, which reads as -87 in a signed byte.
    struct Case {
        INT8U bytes[6];
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {{0x95, 0x2C, 0xB3, 0x02, 0x4D, 0x39}, "2024年2月29日,12时34分56秒", "least significant byte first"},
        {{0, 0, 0, 0, 0, 0}, "1984年1月1日,0时0分0秒", "midnight of the epoch"},
        {{0xFF, 0x5B, 0x26, 0x05, 0, 0}, "1984年1月1日,23时59分59秒", "86399999 ms: milliseconds dropped"},
        {{0x00, 0x5C, 0x26, 0x05, 0, 0}, "1984年1月1日,24时0分0秒", "86400000 ms is not rejected"},
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "2163年6月6日,-87时2分47秒",
         "all 32 bits used; the hour wraps as a signed byte"},
    };
    for (const Case& c : cases) EXPECT_EQ(netTimeText(c.bytes), c.text) << c.why;
}

TEST(GbkText, ConvertsToAndFromTheBytesOfTheCharacterSet)
{
    struct Case {
        std::string utf8;
        std::string gbk;
        const char* why;
    };
    // The last GBK text is split into several literals because a hex escape takes in all hex
    // digits after it: the 2 after \xEA would otherwise become part of that escape.
    const Case cases[] = {
        {"0x0007a120", "0x0007a120", "ASCII is itself"},
        {"LK420\n", "LK420\n", "... line feed included"},
        {"读取设备类型超时！", "\xB6\xC1\xC8\xA1\xC9\xE8\xB1\xB8\xC0\xE0\xD0\xCD\xB3\xAC\xCA\xB1\xA3\xA1",
         "a message of the log"},
        {"读取Orvan-LK420输出", "\xB6\xC1\xC8\xA1Orvan-LK420\xCA\xE4\xB3\xF6", "ASCII among the characters"},
        {"2024年2月29日",
         "2024\xC4\xEA"
         "2\xD4\xC2"
         "29\xC8\xD5",
         "the network time"},
    };
    // Each row is converted both ways, so it may hold only text that survives the round trip;
    // lossy input is checked apart, below.
    for (const Case& c : cases) {
        EXPECT_EQ(utf8ToGbk(c.utf8), c.gbk) << c.why;
        EXPECT_EQ(gbkToUtf8(c.gbk), c.utf8) << c.why;
    }
    // A name cut inside a two-byte character: the half is replaced.
    EXPECT_EQ(gbkToUtf8("AB\xB6"), "AB\xEF\xBF\xBD");
    // The literal is split so that B is not read as a third hex digit of \xFF. The bad byte costs
    // one question mark and the text after it is kept.
    EXPECT_EQ(utf8ToGbk("A\xFF"
                        "B"),
              "A?B")
        << "a byte that is no UTF-8";
}

// What the conversions report, in place of standard error.
class TextProblems {
public:
    // The list outlives the object, so reports left by an earlier test are cleared before the
    // receiver is set.
    TextProblems()
    {
        heard().clear();
        textProblemReportSet(hear);
    }
    // Runs even when an ASSERT leaves the test early, so neither the receiver nor a withheld
    // converter carries over into later tests.
    ~TextProblems()
    {
        textProblemReportSet(nullptr);
        gbk::converterWithhold(false);
    }
    // The receiver is a static function with no object to store into, so the list is static too.
    // It has no lock: the tests that use it convert on their own thread.
    static std::vector<std::string>& heard()
    {
        static std::vector<std::string> h;
        return h;
    }

private:
    static void hear(const std::string& problem) { heard().push_back(problem); }
};

TEST(GbkText, ACharacterWithoutAGbkFormIsReportedOncePerText)
{
    TextProblems problems;
    // The four UTF-8 bytes of the one character become a single question mark. The expected side
    // converts only characters that GBK has, so it adds no report of its own.
    EXPECT_EQ(utf8ToGbk("温度\xF0\x9F\x98\x80"), utf8ToGbk("温度") + "?");
    ASSERT_EQ(problems.heard().size(), 1u);
    EXPECT_NE(problems.heard()[0].find("U+1F600"), std::string::npos) << problems.heard()[0];
    EXPECT_EQ(utf8ToGbk("温度\xF0\x9F\x98\x80"), utf8ToGbk("温度") + "?");
    EXPECT_EQ(problems.heard().size(), 1u) << "the same text again";
    // The other direction reports as well, naming the stray byte instead of a code point.
    EXPECT_EQ(gbkToUtf8("LK\xB6"), "LK\xEF\xBF\xBD");
    ASSERT_EQ(problems.heard().size(), 2u);
    EXPECT_NE(problems.heard()[1].find("0xB6"), std::string::npos) << problems.heard()[1];

    // Without a receiver of its own, a problem goes to standard error.
    textProblemReportSet(nullptr);
    testing::internal::CaptureStderr();
    // A different character from the one above: a text already reported would stay silent and
    // leave nothing to capture.
    EXPECT_EQ(utf8ToGbk("\xF0\x9F\x98\x81"), "?");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("U+1F601"), std::string::npos);
}

// The answer frame of (cmd, mode) with `data`, as the module sends it.
std::vector<INT8U> answerFrame(INT8U cmd, INT8U mode, const std::vector<INT8U>& data)
{
    // The length byte counts the mode and the data, hence size + 1; it is one byte, so the data
    // may have at most 254 bytes.
    std::vector<INT8U> f = {0x7E, cmd, static_cast<INT8U>(data.size() + 1), 0x11, mode};
    for (INT8U b : data) f.push_back(b);
    // The check byte is the XOR of everything before it, the leading 0x7E included. For (0x16, 1)
    // with data {5}: 7E ^ 16 ^ 02 ^ 11 ^ 01 ^ 05 = 7F.
    INT8U check = 0;
    for (INT8U b : f) check ^= b;
    f.push_back(check);
    return f;
}

// A station of each case's own: its table, receiver and engine start fresh.
class AckWait : public ::testing::Test {
protected:
    // Passes the whole frame through the receiver, as if it had come from the line, instead of
    // writing to the table. A failed ASSERT here marks the test as failed but returns only from
    // this helper.
    void file(const std::vector<INT8U>& frame)
    {
        ASSERT_TRUE(
            station.receiver().feed(frame.data(), static_cast<unsigned>(frame.size()), RecvClock::now()));
    }
    INT8U ackWait(INT8U cmd, INT8U mode, INT32U limit) { return station.engine().ackWait(cmd, mode, limit); }

    Station station;
};

TEST_F(AckWait, AnAnswerFiledBeforeTheWaitIsTakenByItsFirstPoll)
{
    // limit 0: one poll and no pause. The row was not cleared before.
    file(answerFrame(0x19, 1, {1, 2, 3, 4, 5, 6}));
    // ackWait returns 0 when it took an answer and 0xFF when the wait ran out.
    EXPECT_EQ(ackWait(0x19, 1, 0), 0);
    EXPECT_EQ(ackWait(0x19, 1, 0), 0xFF) << "the take reset the row";
}

TEST_F(AckWait, NoAnswerTimesOutAfterTheWholeLimit)
{
    constexpr INT32U kLimit = 20;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ackWait(0x12, 1, kLimit), 0xFF);
    // 20 pauses of 5 ms make 100 ms. Only the lower bound is checked, since a busy machine may
    // stretch a pause.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, kLimit * std::chrono::milliseconds(5))
        << "limit pauses of 5 ms at the least";
}

// Stations made in one process keep to themselves: an answer one station's
// receiver files ends only that station's wait, and each keeps its own wait
// setting; the window's station sees none of it.
TEST_F(AckWait, EachStationWaitsOnItsOwnTable)
{
    Station first;
    // The constructor's argument is the wait divisor, read back at the end; a station made without
    // one has 1.
    Station second(1000);
    const std::vector<INT8U> frame = answerFrame(0x16, 1, {5});
    ASSERT_TRUE(first.receiver().feed(frame.data(), static_cast<unsigned>(frame.size()), RecvClock::now()));
    // The stations that must see nothing poll first, while the answer still lies in the first
    // one's table. Were the first to take it before them, its row would be reset and a shared
    // table would go unnoticed.
    EXPECT_EQ(second.engine().ackWait(0x16, 1, 0), 0xFF);
    EXPECT_EQ(quillon::ackWait(0x16, 1, 0), 0xFF) << "the window's station";
    EXPECT_EQ(first.engine().ackWait(0x16, 1, 0), 0);
    EXPECT_EQ(first.engine().waitDivisor(), 1u);
    EXPECT_EQ(second.engine().waitDivisor(), 1000u);
}

// Tests of whole programs shorten the waits from outside: only a whole
// number from 1 to 1000 does, anything else leaves the waits as they are.
TEST(WaitDivisor, IsReadFromTheEnvironmentOnlyWhenItIsAWholeNumberInRange)
{
    // The refused values include ones that a lenient number parser accepts: a sign, a leading
    // blank, trailing letters and a hex prefix. The last is too large for 64 bits and must not
    // wrap into the range.
    const struct {
        const char* value;  // "": unset (on Windows) or empty
        unsigned divisor;
    } cases[] = {
        {"", 1},   {"50", 50}, {"1", 1},  {"1000", 1000}, {"0", 1},    {"1001", 1},
        {"-5", 1}, {"+5", 1},  {" 5", 1}, {"5ms", 1},     {"0x10", 1}, {"99999999999999999999", 1},
    };
    for (const auto& c : cases) {
        envSet(kWaitDivisorVariable, c.value);
        EXPECT_EQ(waitDivisorFromEnvironment(), c.divisor) << c.value;
    }
    // The environment belongs to the whole process; an empty value brings back the divisor 1 for
    // what runs later.
    envSet(kWaitDivisorVariable, "");
}

TEST_F(AckWait, AShortenedWaitStillWaitsItsShareOfTheLimit)
{
    station.engine().waitDivisorSet(10);
    constexpr INT32U kLimit = 100;
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(ackWait(0x12, 1, kLimit), 0xFF);
    // 100 * 5 ms / 10 = 50 ms: the divisor shortens the wait but must not reduce it to a single
    // poll.
    EXPECT_GE(std::chrono::steady_clock::now() - begin, kLimit * std::chrono::milliseconds(5) / 10);
}

TEST_F(AckWait, AnAnswerFiledDuringTheWaitEndsIt)
{
    std::thread receiver([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        file(answerFrame(0x13, 1, {7}));
    });
    // A wait of some 50 s at the most: it must end with the answer.
    EXPECT_EQ(ackWait(0x13, 1, 10000), 0);
    receiver.join();
    INT8U index = 0;
    // Taking the answer resets the row's status but leaves its data, so the caller copies the data
    // after the wait has returned.
    station.table().dataCopy(0x13, 1, &index, 1);
    EXPECT_EQ(index, 7);
}

// The log is named after the port number, so this number and the name below must change together.
constexpr INT8U kLogPort = 7;
constexpr const char* kLogName = "testCOM7.txt";

// 13:07:09 on the 5th.
void fixedClock(std::tm* now)
{
    *now = std::tm{};
    // One-digit values show that the stamp pads with blanks, not zeros: " 5-13: 7. 9".
    now->tm_mday = 5;
    now->tm_hour = 13;
    now->tm_min = 7;
    now->tm_sec = 9;
}

// Log tests on a station whose port is never opened: the log needs only the port's number, which
// SetUp stores in the link. The base class supplies the temporary directory, so relative log names
// start with no file there.
class TimeoutLog : public InTempDir {
protected:
    void SetUp() override
    {
        InTempDir::SetUp();
        station.link().portNumber().store(kLogPort);
        station.engine().logClockSet(fixedClock);
    }
    // The expected bytes use the same converter as the log; the converter's own output is checked
    // against literal bytes in the GbkText tests.
    static std::string record(const std::string& stamp, const std::string& message)
    {
        return stamp + utf8ToGbk(message) + "\r\n";
    }

    // Each case's own station: its engine's log lock, clock and observer.
    Station station;
    FakeWindow window;
};

TEST_F(TimeoutLog, RecordIsStampMessageInGbkAndCrLf)
{
    // With a mask of 0 nothing is taken off the permissions the log is created with, so the mode
    // check at the end sees what the engine asked for. The second write finds the file already
    // there, so the mask can be restored before it.
    const int mask = fileMaskSet(0);
    station.engine().timeoutLogWrite(&window, "读取设备类型超时！");
    fileMaskSet(mask);
    station.engine().timeoutLogWrite(&window, "读取Orvan-LK420输出缓冲区超时！");

    const std::string first = record("   1  5-13: 7. 9 :", "读取设备类型超时！");
    const std::string second = record("   2  5-13: 7. 9 :", "读取Orvan-LK420输出缓冲区超时！");
    EXPECT_EQ(fileBytes(kLogName), first + second);
    // The 20 bytes besides the message are the stamp's 18 and the CR LF.
    EXPECT_EQ(first.size(), utf8ToGbk("读取设备类型超时！").size() + 20);
    EXPECT_EQ(window.timeoutCount.load(), 2);
    EXPECT_EQ(window.shown().timeouts, "2");
    EXPECT_EQ(window.logOffset, first.size() + second.size());
    EXPECT_TRUE(logFileModeRight(kLogName));
}

TEST_F(TimeoutLog, FiveDigitCountIsCutToEighteenCharacters)
{
    window.timeoutCount.store(12344);
    station.engine().timeoutLogWrite(&window, "读取设状态超时！");
    // The count's field is four wide, so 12345 pushes the stamp to 19 characters and its closing
    // colon is cut off. The window's text keeps the whole number.
    EXPECT_EQ(fileBytes(kLogName), record("12345  5-13: 7. 9 ", "读取设状态超时！"));
    EXPECT_EQ(window.shown().timeouts, "12345");
    EXPECT_EQ(window.logOffset, utf8ToGbk("读取设状态超时！").size() + 20);
}

TEST_F(TimeoutLog, NewRunAppendsAfterTheRecordsOfEarlierRuns)
{
    {
        // The inner block closes the stream, so its bytes are in the file before the engine
        // appends.
        std::ofstream earlier(kLogName, std::ios::binary);
        earlier << "an earlier log\r\n";
    }
    station.engine().timeoutLogWrite(&window, "读取设备SN超时！");
    station.engine().timeoutLogWrite(&window, "读取设备名称超时！");
    window.logOffset = 0;  // as a new start does
    station.engine().timeoutLogWrite(&window, "读取节点ID超时！");

    EXPECT_EQ(fileBytes(kLogName), "an earlier log\r\n" + record("   1  5-13: 7. 9 :", "读取设备SN超时！") +
                                       record("   2  5-13: 7. 9 :", "读取设备名称超时！") +
                                       record("   3  5-13: 7. 9 :", "读取节点ID超时！"));
    // The offset counts the bytes of the current run, not the position in the file: after the
    // reset it is one record long although three records and the earlier text lie before its end.
    // The timeout count was not reset, so the number goes on to 3.
    EXPECT_EQ(window.logOffset, record("   3  5-13: 7. 9 :", "读取节点ID超时！").size());
}

TEST_F(TimeoutLog, LogDeletedDuringARunStartsAgainAtItsFirstByte)
{
    station.engine().timeoutLogWrite(&window, "读取设备类型超时！");
    ASSERT_TRUE(std::filesystem::remove(kLogName));
    station.engine().timeoutLogWrite(&window, "读取波特率值超时！");
    // The offset was already past the first record when the file went. Writing at that offset
    // would leave a gap of zero bytes in the new file; the record must start at byte 0.
    EXPECT_EQ(fileBytes(kLogName), record("   2  5-13: 7. 9 :", "读取波特率值超时！"));
}

TEST_F(TimeoutLog, UnwritableLogLosesTheRecordButCountsAndGoesOn)
{
    // A folder with the log's name makes the open fail whatever rights the user has, which a
    // read-only file would not do for root.
    ASSERT_TRUE(std::filesystem::create_directory(kLogName));
    station.engine().timeoutLogWrite(&window, "读取波特率索引超时！");
    EXPECT_EQ(window.timeoutCount.load(), 1);
    EXPECT_EQ(window.shown().timeouts, "1");
    EXPECT_EQ(window.logOffset, 0u);

    ASSERT_TRUE(std::filesystem::remove(kLogName));
    station.engine().timeoutLogWrite(&window, "读取波特率索引超时！");
    // The lost record is not written later: the log begins with number 2, and the offset counts
    // only what reached the file.
    EXPECT_EQ(fileBytes(kLogName), record("   2  5-13: 7. 9 :", "读取波特率索引超时！"));
    EXPECT_EQ(window.logOffset, record("   2  5-13: 7. 9 :", "读取波特率索引超时！").size());
}

TEST_F(TimeoutLog, ARecordThatCannotBeWrittenIsToldOnceWithThePathAndTheSystemsReason)
{
    struct Case {
        const char* logDir;
        bool folderInItsPlace;
        const char* reason;  // the system's text of the error; null: any
        const char* why;
    };
    // Kept in a variable for the whole test because the cases hold pointers into its text.
    const std::string noSuchFile = std::generic_category().message(ENOENT);
    const Case cases[] = {
        {"", true, nullptr, "a folder where the log should be"},
        {"missing", false, noSuchFile.c_str(), "a log folder that does not exist"},
        {"missing/deeper", false, noSuchFile.c_str(), "... nor its parent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::error_code ec;
        // Removes the folder an earlier case put in the log's place; the error code keeps a
        // failure from throwing.
        std::filesystem::remove_all(kLogName, ec);
        if (c.folderInItsPlace) {
            ASSERT_TRUE(std::filesystem::create_directory(kLogName));
        }
        // A new window for each case starts with no count, offset or notices, while the station is
        // kept.
        FakeWindow fresh;
        fresh.logDir = c.logDir;
        LogFailureObserver observer;
        station.engine().observerSet(&observer);
        station.engine().timeoutLogWrite(&fresh, "读取设备类型超时！");
        station.engine().timeoutLogWrite(&fresh, "读取设备名称超时！");
        // The observer lives only for this pass of the loop, so the engine must let go of it
        // before the pass ends.
        station.engine().observerSet(nullptr);

        EXPECT_EQ(fresh.timeoutCount.load(), 2) << "the count goes on";
        EXPECT_EQ(fresh.shown().timeouts, "2");
        EXPECT_EQ(fresh.logOffset, 0u);
        // The notice gives the full path even for a relative folder. Normalizing makes the empty
        // folder of the first case vanish from it.
        const std::filesystem::path where = std::filesystem::current_path() / c.logDir / kLogName;
        const std::vector<std::string> told = fresh.logFailures();
        ASSERT_EQ(told.size(), 1u) << "once, not once a record";
        const std::string prefix = where.lexically_normal().string() + ": ";
        ASSERT_EQ(told[0].rfind(prefix, 0), 0u) << told[0];
        if (c.reason != nullptr) {
            EXPECT_EQ(told[0].substr(prefix.size()), c.reason);
        }
        EXPECT_GT(told[0].size(), prefix.size()) << "a reason is given";
        EXPECT_EQ(observer.heard(), told) << "the run observer hears the same";
    }
}

TEST_F(TimeoutLog, ALogFolderTakesTheRecordsInsteadOfTheWorkingDirectory)
{
    // The folder has to exist beforehand: the engine does not create it, as the cases with a
    // missing folder show.
    ASSERT_TRUE(std::filesystem::create_directory("logs"));
    window.logDir = "logs";
    station.engine().timeoutLogWrite(&window, "读取设备SN超时！");
    EXPECT_EQ(fileBytes("logs/testCOM7.txt"), record("   1  5-13: 7. 9 :", "读取设备SN超时！"));
    EXPECT_FALSE(std::filesystem::exists(kLogName));
    EXPECT_TRUE(window.logFailures().empty());
}

TEST_F(TimeoutLog, ARecordWaitsWhileAnotherProgramWritesToTheLog)
{
    // Another program, in the middle of its record: it holds the log's lock.
    LockedAppender other(kLogName);
    ASSERT_TRUE(other.lock());
    ASSERT_TRUE(other.append("other "));
    std::thread writer([&] { station.engine().timeoutLogWrite(&window, "读取节点状态超时！"); });
    // Gives the writer time to reach the lock. The 6 bytes checked next are "other " alone; a
    // writer that ignored the lock would have made the file longer.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(std::filesystem::file_size(kLogName), 6u) << "nothing written into another program's record";
    ASSERT_TRUE(other.append("record\r\n"));
    ASSERT_TRUE(other.unlock());
    writer.join();
    // The record must go to the end as it is once the lock is had: a position taken before the
    // wait, byte 6, would fall on the other program's "record".
    EXPECT_EQ(fileBytes(kLogName), "other record\r\n" + record("   1  5-13: 7. 9 :", "读取节点状态超时！"));
}

TEST_F(TimeoutLog, WithoutAGbkConverterTheRecordKeepsItsMessageAndTheLossIsReportedOnce)
{
    TextProblems problems;
    // Comes after the TextProblems object, whose destructor gives the converter back.
    gbk::converterWithhold(true);
    station.engine().timeoutLogWrite(&window, "读取设备类型超时！");
    station.engine().timeoutLogWrite(&window, "读取Orvan-LK420输出缓冲区超时！");
    EXPECT_EQ(gbkToUtf8("\xB6\xC1LK"), "\xEF\xBF\xBDLK");
    // One question mark stands for each character, not each byte: nine for the first message, and
    // two and eight around the ASCII part of the second, which is kept as it is.
    EXPECT_EQ(fileBytes(kLogName),
              "   1  5-13: 7. 9 :?????????\r\n   2  5-13: 7. 9 :??Orvan-LK420????????\r\n");
    // Three conversions lost characters, in both directions, yet the missing converter is told
    // once.
    ASSERT_EQ(problems.heard().size(), 1u);
    EXPECT_NE(problems.heard()[0].find("no converter"), std::string::npos) << problems.heard()[0];
}

TEST_F(TimeoutLog, DefaultClockStampsTheLocalTime)
{
    // A null clock puts the engine's own clock back in place of the fixture's fixed one.
    station.engine().logClockSet(nullptr);
    const std::time_t before = std::time(nullptr);
    station.engine().timeoutLogWrite(&window, "x");
    const std::time_t after = std::time(nullptr);
    const std::string bytes = fileBytes(kLogName);
    // 18 bytes of stamp, the one-byte message and CR LF.
    ASSERT_EQ(bytes.size(), 21u);
    // The record's stamp matches the local time of one of the seconds the
    // call spanned.
    bool matched = false;
    // The second may turn between the two readings, so a stamp is built for each second from
    // before to after and one match is enough.
    for (std::time_t t = before; t <= after && !matched; ++t) {
        std::tm local{};
        localCalendar(t, &local);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%4d %2d-%2d:%2d.%2d :", 1, local.tm_mday, local.tm_hour,
                      local.tm_min, local.tm_sec);
        matched = bytes.compare(0, 18, stamp) == 0;
    }
    EXPECT_TRUE(matched) << bytes;
}

}  // namespace
}  // namespace quillon::test
