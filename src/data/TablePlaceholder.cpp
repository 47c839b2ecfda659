// The company-database placeholder "$$" (TablePlaceholder.h).
#include "data/TablePlaceholder.h"

#include "data/SqlTokens.h"

namespace kvl {
namespace {

// `text` with the placeholders at `places` (offsets into it, in order) replaced.
std::string ReplaceAt(std::string_view text, const std::vector<size_t>& places,
                      std::string_view prefix) {
  std::string out;
  size_t copied = 0;
  for (const size_t at : places) {
    out.append(text.substr(copied, at - copied));
    out.append(prefix);
    copied = at + kTablePlaceholder.size();
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace

std::vector<size_t> TablePlaceholderPlaces(std::string_view sql) {
  std::vector<size_t> places;
  if (sql.find(kTablePlaceholder) == std::string_view::npos) return places;
  // Literals and quoted names are tokens of their own; comments lie between
  // tokens. A placeholder stands in any other token (a table name is a word).
  for (const SqlToken& token : TokenizeSql(sql, false)) {
    if (token.kind == SqlToken::Kind::String || token.kind == SqlToken::Kind::Name) continue;
    const std::string_view text = sql.substr(token.begin, token.end - token.begin);
    for (size_t at = text.find(kTablePlaceholder); at != std::string_view::npos;
         at = text.find(kTablePlaceholder, at + kTablePlaceholder.size())) {
      places.push_back(token.begin + at);
    }
  }
  return places;
}

std::string ReplaceTablePlaceholder(std::string_view sql, std::string_view prefix) {
  return ReplaceAt(sql, TablePlaceholderPlaces(sql), prefix);
}

std::vector<std::optional<std::string>> ReplaceTablePlaceholderInLines(
    const std::vector<std::string>& lines, std::string_view prefix) {
  constexpr std::string_view kLineBreak = "\r\n";
  std::string joined;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) joined += kLineBreak;
    joined += lines[i];
  }
  const std::vector<size_t> places = TablePlaceholderPlaces(joined);
  std::vector<std::optional<std::string>> replaced(lines.size());
  auto place = places.begin();
  size_t lineStart = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t lineEnd = lineStart + lines[i].size();
    std::vector<size_t> inLine;
    for (; place != places.end() && *place < lineEnd; ++place) inLine.push_back(*place - lineStart);
    if (!inLine.empty()) replaced[i] = ReplaceAt(lines[i], inLine, prefix);
    lineStart = lineEnd + kLineBreak.size();
  }
  return replaced;
}

}  // namespace kvl
