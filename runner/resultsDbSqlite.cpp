// SPDX-License-Identifier: MIT
// The results database in SQLite (Debian's libsqlite3).
#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "resultsDb.h"
#include "runReport.h"

namespace quillon {

namespace {

// Step k takes a database of schema version k to version k + 1; a new
// version appends its step and never changes an earlier one.
constexpr const char* kMigrations[] = {
    R"sql(
CREATE TABLE runs (
    id INTEGER PRIMARY KEY,
    host TEXT NOT NULL,
    port TEXT NOT NULL,
    device TEXT NOT NULL,
    rate INTEGER NOT NULL,
    started TEXT NOT NULL,
    started_utc TEXT NOT NULL,
    ended TEXT NOT NULL,
    seconds REAL NOT NULL,
    verdict TEXT NOT NULL CHECK (verdict IN ('passed', 'failed')),
    exit_status INTEGER NOT NULL,
    reasons TEXT NOT NULL,
    interrupted INTEGER NOT NULL,
    cycles INTEGER NOT NULL,
    exchanges INTEGER NOT NULL,
    unanswered INTEGER NOT NULL,
    error_answers INTEGER NOT NULL,
    misfit_answers INTEGER NOT NULL,
    logged_timeouts INTEGER NOT NULL,
    serial_number TEXT,
    device_type TEXT,
    hardware_version TEXT,
    software_version TEXT,
    product_code TEXT,
    revision TEXT,
    name TEXT,
    node_id TEXT,
    program_version TEXT NOT NULL,
    junit_path TEXT,
    report_path TEXT,
    metrics_path TEXT,
    trace_path TEXT,
    log_path TEXT
);
CREATE INDEX runs_by_serial ON runs (serial_number, started_utc);
CREATE INDEX runs_by_station ON runs (host, port, started_utc);
CREATE TABLE actions (
    run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    position INTEGER NOT NULL,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    field TEXT,
    written TEXT NOT NULL,
    read_back TEXT,
    outcome TEXT NOT NULL CHECK (outcome IN ('passed', 'failed', 'not run', 'pending')),
    detail TEXT NOT NULL,
    at_cycle INTEGER,
    seconds REAL NOT NULL,
    PRIMARY KEY (run_id, position)
);
CREATE TABLE commands (
    run_id INTEGER NOT NULL REFERENCES runs (id) ON DELETE CASCADE,
    command INTEGER NOT NULL,
    mode INTEGER NOT NULL,
    name TEXT,
    exchanges INTEGER NOT NULL,
    unanswered INTEGER NOT NULL,
    error_answers INTEGER NOT NULL,
    misfit_answers INTEGER NOT NULL,
    logged_timeouts INTEGER NOT NULL,
    min_ms REAL,
    median_ms REAL,
    p99_ms REAL,
    max_ms REAL,
    PRIMARY KEY (run_id, command, mode)
);
)sql",
};
// Ties the number of steps to the schema version: open() indexes kMigrations up to kSchemaVersion
// - 1, so a step added without raising the version, or the reverse, stops the build.
static_assert(sizeof kMigrations / sizeof kMigrations[0] == ResultsDb::kSchemaVersion);

// A prepared statement for as long as it lives.
class Statement {
public:
    // A failed prepare shows only in ok(), which is to be tested before anything is bound; the
    // reason stays in the connection for reasonOf().
    Statement(sqlite3* db, const char* sql)
    {
        ok_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) == SQLITE_OK;
    }
    // Finalizing the null statement of a failed prepare does nothing. A statement has to be gone
    // before sqlite3_close(), which refuses a connection that still has one.
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return ok_; }
    sqlite3_stmt* get() const { return stmt_; }
    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so a
    // temporary string may be passed; the length -1 means up to the terminating NUL.
    void text(int i, const std::string& v) { sqlite3_bind_text(stmt_, i, v.c_str(), -1, SQLITE_TRANSIENT); }
    // "" as NULL: a value that was not read.
    void textOrNull(int i, const std::string& v)
    {
        if (v.empty())
            sqlite3_bind_null(stmt_, i);
        else
            text(i, v);
    }
    void integer(int i, long long v) { sqlite3_bind_int64(stmt_, i, v); }
    void real(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
    void null(int i) { sqlite3_bind_null(stmt_, i); }
    int step() { return sqlite3_step(stmt_); }
    // Columns count from 0, unlike parameters. NULL becomes "", and the text is copied because
    // SQLite's pointer holds only until the next step or the finalizing.
    std::string column(int i) const
    {
        const unsigned char* t = sqlite3_column_text(stmt_, i);
        return t ? reinterpret_cast<const char*>(t) : "";
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
    bool ok_ = false;
};

// To be called right after the failure: the next call on the connection can replace the code and
// the message read here.
std::string reasonOf(sqlite3* db)
{
    const int code = sqlite3_errcode(db);
    std::string why = sqlite3_errmsg(db);
    if (code == SQLITE_BUSY || code == SQLITE_LOCKED)
        why += " (another program held it for more than " + std::to_string(ResultsDb::kBusySeconds) + " s)";
    return why;
}

// Runs one or several statements, as a migration step has them, and stops at the first that fails.
// `error` is written only on failure.
bool exec(sqlite3* db, const char* sql, std::string& error)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : reasonOf(db);
    // SQLite's own message does not tell how long was waited, so a busy database gets the text of
    // reasonOf() instead.
    if (sqlite3_errcode(db) == SQLITE_BUSY) error = reasonOf(db);
    sqlite3_free(message);
    return false;
}

// The file's schema version and how many objects its schema has, both of
// one snapshot (one statement): read apart, another station's making of the
// schema between them would look like a version 0 with tables, a database
// of another program. False with the reason.
bool schemaRead(sqlite3* db, long long& version, long long& objects, std::string& error)
{
    Statement s(
        db, "SELECT (SELECT user_version FROM pragma_user_version), (SELECT count(*) FROM sqlite_master)");
    // The select always yields one row, so anything else is a failure. A file that is no database
    // fails here and not at opening, since SQLite reads the file only when a statement needs it.
    if (!s.ok() || s.step() != SQLITE_ROW) {
        error = reasonOf(db);
        return false;
    }
    version = sqlite3_column_int64(s.get(), 0);
    objects = sqlite3_column_int64(s.get(), 1);
    return true;
}

// Year first, fixed width and UTC, so that text order is time order; runsList() sorts by
// started_utc on that ground. Fractions of a second are not kept, so two runs can have the same
// text.
std::string utcTimestamp(std::chrono::system_clock::time_point t)
{
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm utc{};
    gmtime_r(&s, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The identity list's form of a serial number given as a number.
std::string serialKey(const std::string& given)
{
    // "0x" alone does not count as hexadecimal; its x then fails the test for decimal digits and
    // the text is returned as given.
    const bool hex = given.size() > 2 && given[0] == '0' && (given[1] == 'x' || given[1] == 'X');
    const std::string digits = hex ? given.substr(2) : given;
    if (digits.empty() || digits.size() > (hex ? 8u : 10u) ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return given;
    // The limits of 8 hexadecimal or 10 decimal digits keep strtoull from overflowing. Ten decimal
    // digits can still exceed 32 bits: 4294967295 is converted, 4294967296 stays text.
    const unsigned long long v = std::strtoull(digits.c_str(), nullptr, hex ? 16 : 10);
    if (v > 0xFFFFFFFFull) return given;
    char text[16];
    // Eight lower-case digits with leading zeros, because the query compares text for equality:
    // 123456 and 0x1E240 both become "0x0001e240".
    std::snprintf(text, sizeof text, "0x%08llx", v);
    return text;
}

// These texts are stored in actions.kind; a changed one would no longer match the rows already
// written.
const char* kindText(ActionStep::Kind kind)
{
    switch (kind) {
        case ActionStep::Kind::identityWrite:
            return "identity write";
        case ActionStep::Kind::emergency:
            return "emergency code";
        case ActionStep::Kind::baudChange:
            return "baud change";
    }
    return "";
}

// Owns the connection that open() hands over and closes it at its end. Statements are locals of
// the methods, so none is left when the connection closes.
class SqliteDb : public ResultsDb {
public:
    SqliteDb(sqlite3* db, bool empty) : db_(db), empty_(empty) {}
    ~SqliteDb() override { sqlite3_close(db_); }

    bool runAdd(const RunRecord::Snapshot& run, const Verdict& verdict, const RunFiles& files,
                std::string& error) override
    {
        // IMMEDIATE takes the write lock at once, so the wait for another station comes here and
        // not halfway through the rows.
        if (!exec(db_, "BEGIN IMMEDIATE", error)) return false;
        // The statements of rowsAdd() are finalized when it returns, and its reason is already in
        // `error`; the rollback's own message goes to `ignored` so as not to replace it.
        if (!rowsAdd(run, verdict, files, error)) {
            std::string ignored;
            exec(db_, "ROLLBACK", ignored);
            return false;
        }
        // A commit that fails, for instance on a busy database, can leave the transaction open.
        // Rolling back ends it, so that a later BEGIN does not fail inside an old transaction.
        if (exec(db_, "COMMIT", error)) return true;
        std::string ignored;
        exec(db_, "ROLLBACK", ignored);
        return false;
    }

    bool runsList(const RunQuery& q, std::string& text, std::string& error) override
    {
        text =
            "started\tverdict\thost\tport\tdevice\tserial number\tname\tcycles\texchanges\tfailed\t"
            "actions passed\tversion\n";
        // The header is already in place, so a file without the schema gives an empty list; the
        // select would fail there for want of its tables.
        if (empty_) return true;
        // Each numbered parameter is used twice but bound once, and an empty one switches its
        // condition off. Runs started in the same second are ordered by id, the later added first.
        // The failures are summed, so 2 unanswered, 1 error answer and 0 misfits show as 3; 3
        // passed actions of 4 show as "3/4".
        Statement s(
            db_,
            "SELECT started, verdict, host, port, device, ifnull(serial_number, ''), ifnull(name, ''), "
            "cycles, exchanges, unanswered + error_answers + misfit_answers, "
            "(SELECT count(*) FROM actions a WHERE a.run_id = r.id AND a.outcome = 'passed') || '/' || "
            "(SELECT count(*) FROM actions a WHERE a.run_id = r.id), program_version "
            "FROM runs r WHERE (?1 = '' OR serial_number = ?1) AND (?2 = '' OR host = ?2) "
            "AND (?3 = '' OR port = ?3) ORDER BY started_utc DESC, id DESC LIMIT ?4");
        if (!s.ok()) {
            error = reasonOf(db_);
            return false;
        }
        s.text(1, q.serial.empty() ? "" : serialKey(q.serial));
        s.text(2, q.host);
        s.text(3, q.port);
        // SQLite takes a negative LIMIT as no limit, whereas LIMIT 0 would give no rows at all.
        s.integer(4, q.limit > 0 ? q.limit : -1);
        int rc;
        while ((rc = s.step()) == SQLITE_ROW) {
            // The 12 has to agree with the columns of the select and with the names in the header
            // line.
            for (int i = 0; i < 12; ++i) text += (i ? "\t" : "") + s.column(i);
            text += "\n";
        }
        // The loop also ends on an error, and only SQLITE_DONE means that all rows were read. On
        // failure `text` may already hold some of them.
        if (rc != SQLITE_DONE) {
            error = reasonOf(db_);
            return false;
        }
        return true;
    }

private:
    // Writes the run's row first, as the others need its id, then its actions and its commands. It
    // relies on the transaction of runAdd(): a false return can leave part of the rows behind,
    // which the caller rolls back.
    bool rowsAdd(const RunRecord::Snapshot& run, const Verdict& verdict, const RunFiles& files,
                 std::string& error)
    {
        Statement r(
            db_,
            "INSERT INTO runs (host, port, device, rate, started, started_utc, ended, seconds, verdict, "
            "exit_status, reasons, interrupted, cycles, exchanges, unanswered, error_answers, "
            "misfit_answers, logged_timeouts, serial_number, device_type, hardware_version, "
            "software_version, product_code, revision, name, node_id, program_version, junit_path, "
            "report_path, metrics_path, trace_path, log_path) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, "
            "?28, ?29, ?30, ?31, ?32)");
        if (!r.ok()) {
            error = reasonOf(db_);
            return false;
        }
        std::string reasons;
        for (const std::string& why : verdict.reasons) reasons += (reasons.empty() ? "" : "\n") + why;
        // The length is a fractional number of seconds, which does not convert to the clock's
        // ticks by itself, hence the explicit cast. A run of 12.5 s ends 12.5 s after its start.
        const auto ended = run.facts.start + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                                 std::chrono::duration<double>(run.seconds));
        const ModuleIdentity& id = run.identity;
        // The numbers follow the column list of the insert; a new column needs its place in the
        // list, its parameter and its bind together.
        r.text(1, run.facts.host);
        r.text(2, run.facts.port);
        r.text(3, run.facts.device);
        r.integer(4, run.facts.rate);
        r.text(5, localTimestamp(run.facts.start));
        r.text(6, utcTimestamp(run.facts.start));
        r.text(7, localTimestamp(ended));
        r.real(8, run.seconds);
        r.text(9, verdict.passed ? "passed" : "failed");
        r.integer(10, verdict.exitStatus);
        r.text(11, reasons);
        r.integer(12, run.interrupted ? 1 : 0);
        r.integer(13, run.cycles);
        r.integer(14, static_cast<long long>(run.exchanges()));
        r.integer(15, static_cast<long long>(run.unanswered()));
        r.integer(16, static_cast<long long>(run.errors()));
        r.integer(17, static_cast<long long>(run.misfits()));
        r.integer(18, static_cast<long long>(run.logged()));
        // An identity value that was not read is stored as NULL and not as "", and so are the
        // paths of files not written.
        r.textOrNull(19, id.serialNumber);
        r.textOrNull(20, id.deviceType);
        r.textOrNull(21, id.hardwareVersion);
        r.textOrNull(22, id.softwareVersion);
        r.textOrNull(23, id.productCode);
        r.textOrNull(24, id.revision);
        r.textOrNull(25, id.name);
        r.textOrNull(26, id.nodeId);
        r.text(27, run.facts.version);
        r.textOrNull(28, files.junit);
        r.textOrNull(29, files.report);
        r.textOrNull(30, files.metrics);
        r.textOrNull(31, files.trace);
        r.textOrNull(32, files.log);
        if (r.step() != SQLITE_DONE) {
            error = reasonOf(db_);
            return false;
        }
        // runs.id is an INTEGER PRIMARY KEY and so the rowid itself. It has to be fetched before
        // the inserts below, which set the last rowid anew.
        const long long runId = sqlite3_last_insert_rowid(db_);

        Statement a(db_,
                    "INSERT INTO actions (run_id, position, kind, name, field, written, read_back, outcome, "
                    "detail, at_cycle, seconds) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
        if (!a.ok()) {
            error = reasonOf(db_);
            return false;
        }
        for (std::size_t i = 0; i < run.actions.size(); ++i) {
            const ActionStep& step = run.actions[i];
            // A statement that has been stepped must be reset before it is bound again. The reset
            // keeps the old bindings, so every parameter is bound anew in each round.
            sqlite3_reset(a.get());
            a.integer(1, runId);
            // Positions start at 1 and keep the order of the run's actions; together with the
            // run's id they are the primary key.
            a.integer(2, static_cast<long long>(i + 1));
            a.text(3, kindText(step.kind));
            a.text(4, step.name);
            a.textOrNull(5, step.field);
            a.text(6, step.written);
            a.textOrNull(7, step.readBack);
            a.text(8, actionOutcomeText(step.outcome));
            a.text(9, step.detail);
            // NULL has to be bound explicitly: after an action at cycle 50, one without a cycle
            // would otherwise inherit the 50.
            if (step.cycle > 0)
                a.integer(10, step.cycle);
            else
                a.null(10);
            a.real(11, step.seconds);
            if (a.step() != SQLITE_DONE) {
                error = reasonOf(db_);
                return false;
            }
        }

        Statement c(
            db_,
            "INSERT INTO commands (run_id, command, mode, name, exchanges, unanswered, error_answers, "
            "misfit_answers, logged_timeouts, min_ms, median_ms, p99_ms, max_ms) VALUES (?1, ?2, ?3, ?4, "
            "?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        if (!c.ok()) {
            error = reasonOf(db_);
            return false;
        }
        // The primary key allows one row per command and mode within a run; a second one would
        // fail the insert, and with it the whole run.
        for (const RunRecord::Command& cmd : run.commands) {
            sqlite3_reset(c.get());
            c.integer(1, runId);
            c.integer(2, cmd.cmd);
            c.integer(3, cmd.mode);
            c.textOrNull(4, cmd.name);
            c.integer(5, static_cast<long long>(cmd.exchanges));
            c.integer(6, static_cast<long long>(cmd.unanswered));
            c.integer(7, static_cast<long long>(cmd.errors));
            c.integer(8, static_cast<long long>(cmd.misfits));
            c.integer(9, static_cast<long long>(cmd.logged));
            // Without an answer there are no times, and NULL keeps a 0 from passing for a measured
            // one. With answers, microseconds become milliseconds: 12500 is stored as 12.5.
            const bool answered = cmd.times.count() > 0;
            const std::int64_t us[4] = {cmd.minUs, cmd.medianUs, cmd.p99Us, cmd.maxUs};
            for (int k = 0; k < 4; ++k) {
                if (answered)
                    c.real(10 + k, static_cast<double>(us[k]) / 1000.0);
                else
                    c.null(10 + k);
            }
            if (c.step() != SQLITE_DONE) {
                error = reasonOf(db_);
                return false;
            }
        }
        return true;
    }

    sqlite3* db_;
    bool empty_;  // a query of a file without the schema: nothing to find
};

// Puts the journal into WAL mode, waiting out other writers as a write does.
bool walSet(sqlite3* db, std::string& error)
{
    // A steady clock, so that setting the system time neither shortens nor prolongs the wait.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(ResultsDb::kBusySeconds);
    for (;;) {
        Statement s(db, "PRAGMA journal_mode = WAL");
        const int rc = s.ok() ? s.step() : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            if (s.column(0) == "wal") return true;
            error = "the journal cannot be a write-ahead log (" + s.column(0) + ")";
            return false;
        }
        const int code = sqlite3_errcode(db);
        // Only a lock held by somebody else is worth another try; other errors end the loop at
        // once.
        if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || std::chrono::steady_clock::now() >= until) {
            error = reasonOf(db);
            return false;
        }
        // SQLite can report busy for a change of the journal mode without going through the busy
        // timeout, hence a wait of its own in short steps.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace

std::unique_ptr<ResultsDb> ResultsDb::open(const std::string& path, bool readOnly, std::string& error)
{
    struct stat st {};
    // A reader may come through a link, so stat() follows it; a writer looks at the link itself,
    // which is then no regular file. A missing file is an error for a reader only, as a writer
    // creates it.
    if ((readOnly ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) == 0) {
        if (!S_ISREG(st.st_mode)) {
            error = "not a regular file";
            return nullptr;
        }
    } else if (errno != ENOENT || readOnly) {
        error = std::strerror(errno);
        return nullptr;
    }
    sqlite3* raw = nullptr;
    // A writer's path has been checked as an output: a link planted at it
    // since is not followed.
    const int flags =
        readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
        // A failed open usually still gives a handle, which carries the message and has to be
        // closed; it is null only when there was no memory for one.
        error = raw ? sqlite3_errmsg(raw) : "out of memory";
        sqlite3_close(raw);
        return nullptr;
    }
    // Closes the connection on every early return below. Setting db to null hands it over to the
    // SqliteDb, so that it is closed once.
    struct Closer {
        sqlite3* db;
        ~Closer() { sqlite3_close(db); }
    } closer{raw};
    sqlite3_busy_timeout(raw, kBusySeconds * 1000);

    // Read before anything is written: a file that is no database, or
    // another program's, is left as it was.
    long long version = 0, tables = 0;
    if (!schemaRead(raw, version, tables, error)) return nullptr;
    if (version > kSchemaVersion) {
        error = "made by a newer quillon-run (schema version " + std::to_string(version) +
                ", this one knows " + std::to_string(kSchemaVersion) + ")";
        return nullptr;
    }
    // Version 0 is what SQLite gives a file that never set one: with tables it belongs to somebody
    // else, without any it is new or empty.
    if (version == 0 && tables > 0) {
        error = "a database of another program (tables without quillon-run's schema version)";
        return nullptr;
    }
    if (readOnly) {
        closer.db = nullptr;
        // A reader creates no schema; version 0 makes runsList() stop at its header.
        return std::make_unique<SqliteDb>(raw, version == 0);
    }
    // Before the transaction, since the journal cannot be switched to WAL inside one.
    if (!walSet(raw, error)) return nullptr;
    if (version < kSchemaVersion) {
        if (!exec(raw, "BEGIN IMMEDIATE", error)) return nullptr;
        // Another station may have made it meanwhile.
        bool done = schemaRead(raw, version, tables, error);
        if (done && version == 0 && tables > 0) {
            error = "a database of another program (tables without quillon-run's schema version)";
            done = false;
        }
        // Starts from the version read under the write lock. If another station has just brought
        // the file to version 1, no step runs and an empty transaction is committed.
        for (long long v = version; done && v < kSchemaVersion; ++v) done = exec(raw, kMigrations[v], error);
        if (done && version < kSchemaVersion) {
            const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
            done = exec(raw, set.c_str(), error);
        }
        if (done) done = exec(raw, "COMMIT", error);
        if (!done) {
            std::string ignored;
            exec(raw, "ROLLBACK", ignored);
            return nullptr;
        }
    }
    closer.db = nullptr;
    return std::make_unique<SqliteDb>(raw, false);
}

}  // namespace quillon
