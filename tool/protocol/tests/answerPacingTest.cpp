// SPDX-License-Identifier: MIT
// The answer pacer, given every moment: when its alarm comes into use, where
// each alarm falls, how what an alarm finds moves the next one, and when the
// receiver goes back to watching the port.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "answerPacing.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

const RecvClock::duration kByte = byteTimeAt(115200);
// The node-state read (6 bytes) and its answer (7 bytes).
const INT8U kCommand[] = {0x7E, 0x16, 0x01, 0x11, 0x01, 0x7F};
const INT8U kAnswer[] = {0x7E, 0x16, 0x02, 0x11, 0x01, 0x05, 0x7F};
const INT8U kOther[] = {0x7E, 0x12, 0x02, 0x11, 0x01, 0x2A, 0x00};
constexpr unsigned kCommandLen = 6;
constexpr unsigned kAnswerLen = 7;

// How one answer comes, against the moment its last byte is due at the
// line's pace after its command.
enum class Came {
    paced,     // at that moment, over two reads
    whole,     // at that moment, in one read
    early,     // three byte times before it, over two reads
    otherCmd,  // paced, but the answer to another command
};

// A pacer and the senders' record of the frame last sent, on a clock of
// the test's own.
struct Line {
    AnswerPacer pacer;
    SentFrame sent;
    RecvClock::time_point now{std::chrono::seconds(1000)};

    void send()
    {
        sent.at = now;
        sent.alarmAt = pacer.alarmFor(kCommand, kCommandLen, now, kByte);
        if (sent.alarmAt == RecvClock::time_point::max()) sent.alarmAt = {};
        ++sent.count;
        sent.length = kCommandLen;
        sent.key = 0x1601;
    }
    RecvClock::time_point due() const { return sent.at + kByte * (kCommandLen + kAnswerLen); }
    void exchange(Came how)
    {
        send();
        RecvClock::time_point at = due();
        unsigned reads = 2;
        if (how == Came::whole) reads = 1;
        if (how == Came::early) at -= 3 * kByte;
        pacer.answerSeen(how == Came::otherCmd ? kOther : kAnswer, kAnswerLen, at, sent, reads, kByte);
        now = at + milliseconds(1);
    }
    void exchanges(Came how, int n)
    {
        for (int i = 0; i < n; ++i) exchange(how);
    }
};

TEST(AnswerPacing, EightAnswersInARowAtTheLinesPaceFewBytesAReadPutTheAlarmInUse)
{
    struct Case {
        const char* what;
        std::vector<std::pair<Came, int>> answers;
        bool inUse;
    };
    const Case cases[] = {
        {"eight paced answers", {{Came::paced, 8}}, true},
        {"seven paced answers", {{Came::paced, 7}}, false},
        {"a whole answer in one read starts the count again",
         {{Came::paced, 7}, {Came::whole, 1}, {Came::paced, 7}},
         false},
        {"... and eight after it count", {{Came::paced, 7}, {Came::whole, 1}, {Came::paced, 8}}, true},
        {"an answer three byte times early starts the count again",
         {{Came::paced, 4}, {Came::early, 1}, {Came::paced, 7}},
         false},
        {"answers to another command than the one sent do not count", {{Came::otherCmd, 8}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        for (const auto& [how, n] : c.answers) line.exchanges(how, n);
        EXPECT_EQ(line.pacer.inUse(), c.inUse);
        line.send();
        if (c.inUse)
            EXPECT_EQ(line.sent.alarmAt, line.due() - kByte * 8 / 16) << "the first alarm: half a byte early";
        else
            EXPECT_EQ(line.sent.alarmAt, RecvClock::time_point{}) << "no alarm set";
    }
}

// What each alarm finds moves the next alarm for that answer, in sixteenths
// of a byte time: found whole 4 earlier (never before 16 early), its last
// byte missing 1 later, more missing 4 later. Two alarms in a row that find
// nothing, or a whole answer at the earliest, give the alarm up.
TEST(AnswerPacing, WhatAnAlarmFindsMovesTheNextAlarm)
{
    enum class Found { whole, lastMissing, twoMissing, nothing };
    struct Case {
        const char* what;
        std::vector<Found> found;
        int lag;  // of the next alarm, in sixteenths of a byte time; 99: not in use
    };
    const Case cases[] = {
        {"found whole", {Found::whole}, -12},
        {"found whole twice", {Found::whole, Found::whole}, -16},
        {"its last byte missing", {Found::lastMissing}, -7},
        {"two bytes missing", {Found::twoMissing}, -4},
        {"whole, whole, last byte missing", {Found::whole, Found::whole, Found::lastMissing}, -15},
        {"found whole at the earliest: once kept", {Found::whole, Found::whole, Found::whole}, -16},
        {"found whole at the earliest twice: given up",
         {Found::whole, Found::whole, Found::whole, Found::whole},
         99},
        {"nothing once: kept", {Found::nothing}, -8},
        {"nothing twice: given up", {Found::nothing, Found::nothing}, 99},
        {"nothing, part of the answer, nothing: kept",
         {Found::nothing, Found::twoMissing, Found::nothing},
         -4},
        {"two bytes missing eleven times: never past 32 late", std::vector<Found>(11, Found::twoMissing), 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Line line;
        line.exchanges(Came::paced, 8);
        ASSERT_TRUE(line.pacer.inUse());
        for (Found f : c.found) {
            line.send();
            ASSERT_TRUE(line.pacer.alarmRang(line.sent));
            EXPECT_TRUE(line.pacer.alarmToJudge());
            const RecvClock::time_point at = line.sent.alarmAt;
            switch (f) {
                case Found::whole:
                    line.pacer.answerSeen(kAnswer, kAnswerLen, at, line.sent, 1, kByte);
                    line.pacer.alarmJudge(true, true, nullptr, 0);
                    break;
                case Found::lastMissing:
                    line.pacer.alarmJudge(true, false, kAnswer, kAnswerLen - 1);
                    break;
                case Found::twoMissing:
                    line.pacer.alarmJudge(true, false, kAnswer, kAnswerLen - 2);
                    break;
                case Found::nothing:
                    line.pacer.alarmJudge(false, false, nullptr, 0);
                    break;
            }
            EXPECT_FALSE(line.pacer.alarmToJudge());
            line.now = at + milliseconds(1);
        }
        line.send();
        if (c.lag == 99) {
            EXPECT_FALSE(line.pacer.inUse());
            EXPECT_EQ(line.sent.alarmAt, RecvClock::time_point{});
        } else {
            EXPECT_TRUE(line.pacer.inUse());
            EXPECT_EQ(line.sent.alarmAt, line.due() + kByte * c.lag / 16);
        }
    }
}

// Until when the receiver sleeps on the alarm, and which alarms it judges.
TEST(AnswerPacing, TheReceiverSleepsUntilTheAlarmOfTheFrameSentAndJudgesOnlyThat)
{
    Line line;
    EXPECT_EQ(line.pacer.awaitedUntil(line.now, false, line.sent), line.now)
        << "not in use: the port is watched";
    line.exchanges(Came::paced, 8);
    const RecvClock::time_point answered = line.now - milliseconds(1);
    EXPECT_EQ(line.pacer.awaitedUntil(line.now, false, line.sent), answered + milliseconds(20))
        << "after an answer: 20 ms on the alarm";
    line.send();
    EXPECT_EQ(line.pacer.awaitedUntil(line.now, false, line.sent), line.sent.alarmAt + milliseconds(20))
        << "a frame sent: until its alarm and 20 ms after";
    EXPECT_EQ(line.pacer.awaitedUntil(line.now, true, line.sent), line.now)
        << "a frame begun: the port is watched";
    EXPECT_TRUE(line.pacer.alarmRang(line.sent));
    EXPECT_FALSE(line.pacer.alarmRang(line.sent)) << "its alarm rings once";
    line.pacer.alarmJudge(true, false, kAnswer, 3);
    // The answer is taken from the port; an alarm that fell meanwhile is
    // stale, as is one that rings after the answer.
    line.pacer.answerSeen(kAnswer, kAnswerLen, line.due(), line.sent, 2, kByte);
    EXPECT_FALSE(line.pacer.alarmRang(line.sent));
    line.pacer.reset(line.sent);
    EXPECT_FALSE(line.pacer.inUse());
    EXPECT_EQ(line.pacer.awaitedUntil(line.now, false, line.sent), line.now);
}

}  // namespace
}  // namespace quillon
