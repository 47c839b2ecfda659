// The company-database placeholder "$$" of the system's statements: a table
// written "$$ACRLB" is the table ACRLB of the run's company database.
//
// Contract:
// - ReplaceTablePlaceholder(sql, prefix) replaces every "$$" of the statement's
//   own text by `prefix`, in one pass from left to right (a replacement is not
//   looked at again). A "$$" inside a string literal ('...' with '' for a
//   quote, N'...'), a quoted name ("..." or [...]) or a comment (-- to the end
//   of the line, /* ... */) belongs to a value, a name or a remark and stays as
//   written: a customer code C$$02 is never rewritten into a table name.
// - Everything else in the text is kept byte for byte. A literal left open runs
//   to the end of the text (the database refuses such a statement).
// - TablePlaceholderPlaces(sql): where those placeholders stand (byte
//   offsets, in order); empty when the text holds none to replace.
// - ReplaceTablePlaceholderInLines(lines, prefix): the same for a statement
//   kept as lines (joined by line breaks, so a literal may span lines): for
//   each line, its text with the placeholders replaced, or nothing when it
//   holds none.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvl {

inline constexpr std::string_view kTablePlaceholder = "$$";

std::vector<size_t> TablePlaceholderPlaces(std::string_view sql);
std::string ReplaceTablePlaceholder(std::string_view sql, std::string_view prefix);
std::vector<std::optional<std::string>> ReplaceTablePlaceholderInLines(
    const std::vector<std::string>& lines, std::string_view prefix);

}  // namespace kvl
