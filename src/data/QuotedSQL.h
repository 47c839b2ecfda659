// The one way a text goes into a statement as a literal: in single quotes with
// every inner single quote doubled, so that no value can end the literal early.
#pragma once

#include <string>
#include <string_view>

namespace kvl {

// A text in single quotes, inner single quotes doubled.
std::string QuotedSQL(std::string_view text);
// The same literal appended to `out`.
void AppendQuotedSQL(std::string& out, std::string_view text);

}  // namespace kvl
