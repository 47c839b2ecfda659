// The company database name that statements take as their table prefix
// ("<name>.dbo.ACRLB"): it is written into statements as it stands, so only a
// plain name may serve as one.
//
// Contract:
// - A plain name is 1 to 128 characters, each an ASCII letter, a digit, "_",
//   "$" or "#". Nothing else (blank, quote, bracket, ".", "-", control or
//   non-ASCII character) can appear in a statement through it.
// - DatabaseNameProblem: "" for a plain name, else why the name is not one,
//   naming the first offending character by its code (U+XXXX for a byte below
//   128, the byte in hex otherwise).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kvl {

inline constexpr size_t kMaxDatabaseNameLength = 128;

std::string DatabaseNameProblem(std::string_view name);
inline bool IsPlainDatabaseName(std::string_view name) {
  return DatabaseNameProblem(name).empty();
}

}  // namespace kvl
