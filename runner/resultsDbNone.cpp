// SPDX-License-Identifier: MIT
// The results database on a build without SQLite (Windows: Debian has no
// SQLite for mingw-w64 to link).
#include "resultsDb.h"

namespace quillon {

std::unique_ptr<ResultsDb> ResultsDb::open(const std::string&, bool, std::string& error)
{
    error = "the results database is not available in this build of quillon-run (no SQLite on Windows)";
    return nullptr;
}

}  // namespace quillon
