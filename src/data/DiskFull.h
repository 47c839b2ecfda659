// The places a SQLite database can run out of room, named in its error.
//
// Contract:
// - SqliteTemporaryFolder(env): the folder SQLite's own temporary files go to
//   (temporary tables, sorts, a statement journal): the first of the
//   environment's SQLITE_TMPDIR and TMPDIR, then /var/tmp, /usr/tmp and /tmp,
//   that is a folder; "/tmp" when none is. SQLite takes the same order.
// - DiskFullText(message, databaseFile, env): the engine's message of a
//   statement that found no room ("database or disk is full") followed by
//   both places it may have needed it, with the space left on each: the folder
//   of the database file and SQLite's temporary folder. A place whose space
//   cannot be read is named without it.
#pragma once

#include <string>

namespace kvl {

class Env;

std::string SqliteTemporaryFolder(Env& env);
std::string DiskFullText(const std::string& message, const std::string& databaseFile, Env& env);

}  // namespace kvl
