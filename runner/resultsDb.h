/* SPDX-License-Identifier: MIT */
// The results database of quillon-run (--results-db): one SQLite file that
// several stations append their runs to, for the traceability of the
// modules tested. A run is one row of `runs`, with a row of `actions` per
// action and a row of `commands` per command's totals; the schema is made
// and migrated by the program (PRAGMA user_version), the journal is a WAL
// and a writer waits up to kBusySeconds for another one. The schema is in
// the README.
//
// On a build without SQLite (Windows) open() says so and fails.
#ifndef QUILLON_RESULTSDB_H
#define QUILLON_RESULTSDB_H

#include <memory>
#include <string>
#include <vector>

#include "runRecord.h"

namespace quillon {

// What a run's row names besides its record: the files it wrote.
struct RunFiles {
    std::string junit, report, metrics, trace, log;  // absolute paths; "" none
};

// The runs a query finds, one line each, newest first, under a header line.
struct RunQuery {
    // The runs of the module with this serial number ("" any): a number (0x
    // and hexadecimal digits, or decimal) as the identity list shows it
    // ("0x0001e240"), other text as it is.
    std::string serial;
    std::string host;  // of this station; "" any
    std::string port;  // of this port; "" any
    long limit = 0;    // at most this many; 0 all
};

class ResultsDb {
public:
    // How long a writer waits for another one before it gives up.
    static constexpr int kBusySeconds = 10;
    // The schema's version this program makes (user_version).
    static constexpr int kSchemaVersion = 1;

    virtual ~ResultsDb() = default;

    // Opens `path`, making it when it is not there, and makes or migrates its
    // schema. Null with the reason in `error` when the file is no database
    // of this program's (it is then left as it was), is not a regular file,
    // is of a newer schema, or stays locked longer than the busy timeout.
    // `readOnly` (the queries) makes nothing and changes nothing; a writer
    // follows no link at `path` (the caller has checked it as an output).
    static std::unique_ptr<ResultsDb> open(const std::string& path, bool readOnly, std::string& error);

    // Adds the run in one transaction; false with the reason.
    virtual bool runAdd(const RunRecord::Snapshot& run, const Verdict& verdict, const RunFiles& files,
                        std::string& error) = 0;
    // The runs the query finds as text; false with the reason.
    virtual bool runsList(const RunQuery& query, std::string& text, std::string& error) = 0;
};

}  // namespace quillon

#endif  // QUILLON_RESULTSDB_H
