// A fingerprint of a row's values, computed in the database: a statement can
// then find the rows of two sets that differ by comparing one short value per
// row instead of every column, and read whole rows only for those.
//
// Contract:
// - Equal values give equal fingerprints: texts are taken without their
//   trailing blanks; numbers by value (an integer and a real of the same value
//   are equal, as a comparison in the database finds them); a null is a value
//   of its own, unlike any text, even an empty one.
// - Values that differ give different fingerprints except by chance: the
//   fingerprint is 128 bits (16 bytes), so two rows of a ledger meet by chance
//   with a probability far below 2^-80.
// - A database may find equal what the fingerprint keeps apart (SQL Server
//   compares texts under its collation): a fingerprint only narrows down the
//   rows a statement then compares itself, so this costs rows read, never a
//   difference missed.
#pragma once

#include <string>
#include <vector>

struct sqlite3_context;
struct sqlite3_value;

namespace kvl {

// One value of the row: an expression of the statement, and whether it is a
// text whose trailing blanks do not count.
struct FingerprintedValue {
  std::string expression;
  bool text = false;
};

// The fingerprint as a T-SQL expression for SQL Server: HASHBYTES('MD5', ...)
// of the values, each written with its length, numbers as their 8 bytes.
std::string SqlServerRowFingerprint(const std::vector<FingerprintedValue>& values);

// The fingerprint as a call of the function SQLite connections get with the
// SQL Server functions (kvl_row_fingerprint).
std::string SqliteRowFingerprint(const std::vector<FingerprintedValue>& values);

// That function: kvl_row_fingerprint(kinds, value, ...), where `kinds` has one
// letter per value, 'T' for a text without its trailing blanks, 'V' for a value
// as it is. Its result is a 16-byte blob.
void RowFingerprintFunction(sqlite3_context* context, int argc, sqlite3_value** argv);

}  // namespace kvl
