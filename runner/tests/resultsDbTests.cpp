// SPDX-License-Identifier: MIT
// The results database as a station and a reader of it see it: the rows of
// a run, several runners adding theirs at once, a database another program
// holds locked, and files that are no database of the runner's.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runnerTest.h"
#include "simProcess.h"

namespace quillon::test {
namespace {

using namespace std::chrono_literals;
using ResultsDb = RunnerTest;

// Longer than the more than 10 s a runner may spend waiting for a locked database.
constexpr auto kLong = 60s;

// A connection of the test's own to the database.
class Db {
public:
    explicit Db(const std::string& path)
    {
        // Opened without SQLITE_OPEN_CREATE, so a database the runner did not make is an error and
        // not a new empty file. The error is not reported here: the first query fails to prepare,
        // and rows() returns its text.
        sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
    }
    // Closing needs all statements finalized, which rows() sees to before it returns. A
    // transaction still open, as after a failed check in the lock test, is rolled back by it.
    ~Db() { sqlite3_close(db_); }
    // A copy would close the same handle a second time.
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;
    // The rows of a query, their columns joined by '|'.
    std::vector<std::string> rows(const std::string& sql)
    {
        std::vector<std::string> out;
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            // An error comes back as a row of its own, so that the caller's comparison fails and
            // prints SQLite's message.
            out.push_back("error: " + std::string(sqlite3_errmsg(db_)));
            return out;
        }
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                // SQL's NULL comes as a null pointer and is written as "NULL", apart from an empty
                // text. The pointer is good only until the next step, so the text is copied into
                // the row at once.
                const unsigned char* t = sqlite3_column_text(s, i);
                row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
            }
            out.push_back(row);
        }
        sqlite3_finalize(s);
        return out;
    }
    std::string one(const std::string& sql)
    {
        const std::vector<std::string> r = rows(sql);
        // No row gives "", an SQL NULL gives "NULL".
        return r.empty() ? "" : r.front();
    }
    bool exec(const std::string& sql)
    {
        // sqlite3_exec() takes several statements in one string and stops at the first that fails.
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* db_ = nullptr;
};

std::string hostNameOf()
{
    char name[256] = {};
    // One byte less than the array is offered, so the zero that ends the name stays even if the
    // name is cut short.
    gethostname(name, sizeof name - 1);
    return name;
}

TEST_F(ResultsDb, ARunIsARowWithItsActionsAndTheTotalsOfEachCommand)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // The outputs are given as relative names, and the row is expected to hold them as full paths
    // in the runner's folder.
    RunnerProcess& passed =
        run({sim.devicePath(), "--com", "4", "--results-db", "r.db", "--cycles", "2", "--junit", "r.xml",
             "--write-identity", "serial-number=0x0001e241", "--emergency", "11 22 33 44 55"});
    ASSERT_EQ(passed.wait(kLong), 0) << passed.err() << passed.out();
    {
        // The block closes the connection before the next runner adds to the database.
        Db db(dir + "/r.db");
        EXPECT_EQ(db.one("PRAGMA user_version"), "1");
        // WAL mode is stored in the database file, so this other connection sees what the runner
        // set.
        EXPECT_EQ(db.one("PRAGMA journal_mode"), "wal");
        EXPECT_EQ(
            db.one("SELECT host, port, device, rate, verdict, exit_status, cycles, serial_number, name, "
                   "junit_path, log_path FROM runs"),
            hostNameOf() + "|COM4|" + sim.devicePath() + "|115200|passed|0|2|0x0001e241|LK420-EVB|" + dir +
                "/r.xml|" + dir + "/testCOM4.txt");
        // An emergency code belongs to no identity field and has nothing to read back, so both
        // columns are NULL for it.
        EXPECT_EQ(
            db.rows(
                "SELECT position, kind, field, written, read_back, outcome FROM actions ORDER BY position"),
            (std::vector<std::string>{"1|identity write|serial-number|0x0001e241|0x0001e241|passed",
                                      "2|emergency code|NULL|11 22 33 44 55|NULL|passed"}));
        // The commands' totals add up to the run's, one row a command.
        EXPECT_EQ(
            db.one("SELECT sum(exchanges), count(*) = count(DISTINCT command || '/' || mode) FROM commands"),
            db.one("SELECT exchanges, 1 FROM runs"));
        // Two cycles read the serial number twice, and the identity write reads it once more to
        // compare: three exchanges.
        EXPECT_EQ(db.one("SELECT exchanges, unanswered FROM commands WHERE command = 1 AND mode = 6"), "3|0");
    }
    const std::string summary = passed.out();
    // The summary must show the same 3. The spaces are part of the text searched for, so a change
    // of the table's column widths changes this line too.
    EXPECT_NE(summary.find("0x01/6   serial number         3"), std::string::npos) << summary;

    // A module that keeps its old serial number: a failed run, with why.
    orvan::simtest::SimProcess keeps;
    ASSERT_TRUE(keeps.start({"--ignore-writes"})) << keeps.errorText();
    // Goes into the same database, which now gets its second row.
    RunnerProcess& failed = run({keeps.devicePath(), "--com", "4", "--results-db", "r.db", "--actions-only",
                                 "--write-identity", "serial-number=0x0001e241"});
    ASSERT_EQ(failed.wait(kLong), 1) << failed.err();
    {
        Db db(dir + "/r.db");
        // The row holds the serial number the module really has, not the one that was to be
        // written. The highest id is the run added last.
        EXPECT_EQ(
            db.one("SELECT verdict, exit_status, serial_number, reasons FROM runs ORDER BY id DESC LIMIT 1"),
            "failed|1|0x0001e240|write serial-number: failed: read back 0x0001e240, written 0x0001e241");
    }

    // The queries: the runs of one module newest first, the last of this station.
    RunnerProcess& history = run({"--results-db", "r.db", "--history", "0x1E241"});
    ASSERT_EQ(history.wait(kLong), 0) << history.err();
    std::vector<std::string> lines;
    std::istringstream in(history.out());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // A heading and one run. The failed run is stored under 0x0001e240 and so does not belong to
    // this module's history.
    ASSERT_EQ(lines.size(), 2u) << history.out();
    EXPECT_EQ(lines[0].rfind("started\tverdict\thost\tport\tdevice\tserial number", 0), 0u);
    EXPECT_NE(lines[1].find("\tpassed\t" + hostNameOf() + "\tCOM4\t"), std::string::npos) << lines[1];
    RunnerProcess& last = run({"--results-db", "r.db", "--last", "1"});
    ASSERT_EQ(last.wait(kLong), 0) << last.err();
    EXPECT_NE(
        last.out().find("\tfailed\t" + hostNameOf() + "\tCOM4\t" + keeps.devicePath() + "\t0x0001e240\t"),
        std::string::npos)
        << last.out();
    const std::string lastText = last.out();
    // Again a heading and one run, each line with its line break at the end.
    EXPECT_EQ(std::count(lastText.begin(), lastText.end(), '\n'), 2) << lastText;
    EXPECT_TRUE(sim.stop());
    EXPECT_TRUE(keeps.stop());
}

TEST_F(ResultsDb, SeveralRunnersAddTheirRunsAtOnce)
{
    constexpr int kStations = 12;
    std::vector<std::unique_ptr<orvan::simtest::SimProcess>> sims;
    std::vector<std::unique_ptr<RunnerProcess>> runners;
    // All modules are started before the first runner, so their starting time does not pull the
    // runners apart.
    for (int i = 0; i < kStations; ++i) {
        sims.push_back(std::make_unique<orvan::simtest::SimProcess>());
        ASSERT_TRUE(sims.back()->start()) << sims.back()->errorText();
    }
    // The runners started back to back, so that they find the new file at
    // the same moment.
    for (int i = 0; i < kStations; ++i) {
        // Each station its own folder (its standard output and error), port and
        // log; all of them one database, made by whichever comes first.
        const std::string station = dir + "/station" + std::to_string(i + 1);
        ASSERT_TRUE(std::filesystem::create_directory(station));
        // Each runner is made here and not with run(), to give it a folder of its own; the
        // configuration folder is the same for all.
        runners.push_back(std::make_unique<RunnerProcess>(
            station, std::vector<std::pair<std::string, std::string>>{{"XDG_CONFIG_HOME", dir + "/config"}}));
        // The database's path is relative to the station's folder, so ../r.db is one file for all
        // twelve. The serial numbers 1000 to 1011 differ, which lets the count below show that no
        // run is missing or doubled.
        ASSERT_TRUE(runners.back()->start({sims[i]->devicePath(), "--com", std::to_string(i + 1), "--cycles",
                                           "3", "--results-db", "../r.db", "--write-identity",
                                           "serial-number=" + std::to_string(1000 + i)}));
    }
    for (int i = 0; i < kStations; ++i) {
        EXPECT_EQ(runners[i]->wait(kLong), 0) << runners[i]->err();
        // In a build with ThreadSanitizer a reported data race prints this name to the standard
        // error; in other builds the check has nothing to find.
        EXPECT_EQ(runners[i]->err().find("ThreadSanitizer"), std::string::npos);
    }
    Db db(dir + "/r.db");
    EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    // Twelve rows with twelve ports and twelve serial numbers: each station's run is there once.
    EXPECT_EQ(db.one("SELECT count(*), count(DISTINCT port), count(DISTINCT serial_number) FROM runs"),
              "12|12|12");
    EXPECT_EQ(db.one("SELECT count(*) FROM actions WHERE outcome = 'passed'"), "12");
    // Every run with all its commands: the cycle's 14 and the identity write.
    EXPECT_EQ(db.rows("SELECT count(*) FROM commands GROUP BY run_id HAVING count(*) != 15"),
              std::vector<std::string>{});
    for (auto& sim : sims) EXPECT_TRUE(sim->stop());
}

TEST_F(ResultsDb, ADatabaseAnotherProgramHoldsIsWaitedForThenGivenUpWithWhy)
{
    orvan::simtest::SimProcess sim;
    ASSERT_TRUE(sim.start()) << sim.errorText();
    // Makes the database with its tables and a first row; the holder below can neither create the
    // file nor insert without them.
    RunnerProcess& first = run({sim.devicePath(), "--results-db", "r.db", "--cycles", "1"});
    ASSERT_EQ(first.wait(kLong), 0) << first.err();

    struct Case {
        std::chrono::seconds held;
        int status;
        // The number of runs afterwards. It is 2 both times: the first case adds one to the one
        // that is there, the second gives up and adds none.
        const char* rows;
    };
    // A hold of 2 s is shorter than the runner's 10 s of patience. One of 14 s outlasts it, with 4
    // s to spare for the start and the one cycle that come before the waiting.
    for (const Case& c : {Case{2s, 0, "2"}, Case{14s, 5, "2"}}) {
        Db holder(dir + "/r.db");
        // Takes the write lock at once and not with the first change, so the database is held
        // before the runner starts.
        ASSERT_TRUE(holder.exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE(
            holder.exec("INSERT INTO runs (host, port, device, rate, started, started_utc, ended, seconds, "
                        "verdict, exit_status, reasons, interrupted, cycles, exchanges, unanswered, "
                        "error_answers, misfit_answers, logged_timeouts, program_version) VALUES ('other', "
                        "'COM9', '', 0, '', '', '', 0, 'failed', 1, '', 0, 0, 0, 0, 0, 0, 0, '')"));
        const auto begun = std::chrono::steady_clock::now();
        RunnerProcess& p = run({sim.devicePath(), "--results-db", "r.db", "--cycles", "1"});
        std::this_thread::sleep_for(c.held);
        // Releases the lock and drops the inserted row, so the run of 'other' does not show in the
        // count below.
        ASSERT_TRUE(holder.exec("ROLLBACK"));
        ASSERT_EQ(p.wait(kLong), c.status) << p.err();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        if (c.status == 0) {
            EXPECT_GE(took, 2.0) << "waited for the other program";
            // A wait that ends well is not mentioned on the standard error.
            EXPECT_EQ(p.err(), "");
        } else {
            EXPECT_GE(took, 10.0) << "the busy timeout";
            EXPECT_EQ(p.err(),
                      "quillon-run: cannot add the run to r.db: database is locked (another program held "
                      "it for more than 10 s)\n");
            // The run itself passed. Only the exit status of 5 and the message tell that its row
            // is missing.
            EXPECT_NE(p.out().find("verdict: passed\n"), std::string::npos) << "the summary all the same";
        }
        Db db(dir + "/r.db");
        // Read after the rollback and the runner's exit, so the count holds committed rows alone.
        EXPECT_EQ(db.one("SELECT count(*) FROM runs"), c.rows);
        EXPECT_EQ(db.one("PRAGMA integrity_check"), "ok");
    }
    EXPECT_TRUE(sim.stop());
}

TEST_F(ResultsDb, AFileThatIsNoDatabaseOfTheRunnersIsLeftAsItWas)
{
    struct Case {
        const char* what;
        // Puts the case's file or folder at the path it is given, or leaves the path empty.
        std::function<void(const std::string&)> make;
        // The end of the runner's message, compared in full and not searched for, so the wording
        // here must match it exactly.
        std::string says;
        std::string querySays = "";  // "": as the run says
        std::vector<std::string> more = {};
    };
    const std::vector<Case> cases = {
        {"text",
         [](const std::string& path) {
             // Plain text is no SQLite header, so it is SQLite that refuses the file.
             std::ofstream(path) << "serial,verdict\n0x0001e240,passed\n" << std::string(4096, 'x') << "\n";
         },
         "file is not a database"},
        {"another program's database",
         [](const std::string& path) {
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             // No user_version is set, so it stays at SQLite's default of 0 while the file does
             // have a table.
             sqlite3_exec(db, "CREATE TABLE parts (id INTEGER); INSERT INTO parts VALUES (1)", nullptr,
                          nullptr, nullptr);
             sqlite3_close(db);
         },
         "a database of another program (tables without quillon-run's schema version)"},
        {"a newer runner's",
         [](const std::string& path) {
             sqlite3* db = nullptr;
             sqlite3_open(path.c_str(), &db);
             // The table has the name of one of the runner's own, so it is the version number that
             // must lead to the refusal.
             sqlite3_exec(db, "CREATE TABLE runs (id INTEGER); PRAGMA user_version = 7", nullptr, nullptr,
                          nullptr);
             sqlite3_close(db);
         },
         "made by a newer quillon-run (schema version 7, this one knows 1)"},
        {"a folder", [](const std::string& path) { std::filesystem::create_directory(path); },
         "Is a directory", "not a regular file"},
        {"the JUnit report's file",
         [](const std::string&) {},
         "it is the file of another output, given.db",
         "No such file or directory",
         {"--junit", "given.db"}},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/given.db";
        std::error_code ec;
        // All cases use the same name, so what the last one left is removed, a folder included.
        std::filesystem::remove_all(path, ec);
        c.make(path);
        std::error_code none;
        // For a path that does not exist this sets the error code and returns the smallest time
        // value. The later call does the same, so the comparison holds for the JUnit case as well.
        const auto before = std::filesystem::last_write_time(path, none);
        std::string bytes;
        // A folder or a missing file leaves bytes empty, and the comparison of contents is skipped
        // for it.
        if (std::filesystem::is_regular_file(path)) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        // A module that would answer is offered, so that the count of 0 requests shows the
        // runner's restraint and not a missing device.
        orvan::simtest::SimProcess sim;
        ASSERT_TRUE(sim.start()) << sim.errorText();
        std::vector<std::string> args = {sim.devicePath(), "--results-db", "given.db", "--cycles", "1"};
        args.insert(args.end(), c.more.begin(), c.more.end());
        RunnerProcess& p = run(args);
        EXPECT_EQ(p.wait(kLong), 2) << c.what;
        EXPECT_EQ(p.err(), "quillon-run: cannot use given.db as the results database: " + c.says + "\n")
            << c.what;
        ASSERT_TRUE(sim.stop());
        EXPECT_EQ(sim.count("received"), 0u) << c.what << ": the port is not touched";
        // The content is compared as well as the time, as a rewrite soon after the first could
        // leave the same time on a coarse clock.
        if (!bytes.empty()) {
            std::ifstream in(path, std::ios::binary);
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                      bytes)
                << c.what;
        }
        EXPECT_EQ(std::filesystem::last_write_time(path, none), before) << c.what;
        // Only the JUnit case has extra arguments, and only it starts without a file: there the
        // path must still be empty, in the other cases the file must still exist.
        EXPECT_EQ(std::filesystem::exists(path), c.more.empty()) << c.what << ": nothing made";
        // SQLite puts these files beside a database it works on, so even an attempt to use the
        // file could leave one.
        for (const char* beside : {"-wal", "-shm", "-journal"})
            EXPECT_FALSE(std::filesystem::exists(path + beside)) << c.what << beside;
        // Nor is the query's read-only open any different.
        RunnerProcess& q = run({"--results-db", "given.db", "--last", "3"});
        EXPECT_EQ(q.wait(kLong), 2) << c.what;
        // The query has no --junit option, so in that case it cannot see the clash and reports the
        // missing file instead.
        EXPECT_EQ(q.err(),
                  "quillon-run: cannot read given.db: " + (c.querySays.empty() ? c.says : c.querySays) + "\n")
            << c.what;
    }
}

}  // namespace
}  // namespace quillon::test
