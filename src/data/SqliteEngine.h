// The embedded SQLite engine: the main database <folder>/<catalog>.db, company
// databases <folder>/<X>.db attached as schema X the first time a statement
// names them. Statements are translated by TSqlTranslator; the SQL functions
// the translation relies on are registered on the connection.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "data/DbEngine.h"

namespace kvl {

// Opens <folder>/<catalog>.db (which must exist); raises EDBEngineError naming
// the file when it cannot. With a `profileFile`, the engine writes there, when
// it closes, every statement it ran with its costs. A statement waits for a
// lock that another connection holds up to `lockWait` (at least 5 s); a run
// asked to stop (platform/Interruption.h) ends its statement as interrupted.
// With `caseInsensitive` every comparison of texts ignores the case of letters
// (the installation's collation; trailing blanks never count).
std::unique_ptr<DbEngine> OpenSqliteEngine(const std::string& folder, const std::string& catalog,
                                           const std::string& profileFile = "",
                                           std::chrono::milliseconds lockWait = {},
                                           bool caseInsensitive = false);

}  // namespace kvl
