// Quoting of texts as statement literals.
#include "data/QuotedSQL.h"

namespace kvl {

std::string QuotedSQL(std::string_view text) {
  std::string quoted;
  AppendQuotedSQL(quoted, text);
  return quoted;
}

void AppendQuotedSQL(std::string& out, std::string_view text) {
  out += '\'';
  for (size_t start = 0;;) {
    const size_t quote = text.find('\'', start);
    if (quote == std::string_view::npos) {
      out.append(text.substr(start));
      break;
    }
    // This appends the text up to and including the quote, and the next line adds a second one, so
    // it's becomes 'it''s'. A text with no quote is copied whole at once.
    out.append(text.substr(start, quote + 1 - start));
    out += '\'';
    start = quote + 1;
  }
  out += '\'';
}

}  // namespace kvl
