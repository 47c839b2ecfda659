// Quoting of texts as statement literals.
#include "data/QuotedSQL.h"

namespace kvl {

std::string QuotedSQL(std::string_view text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted + "'";
}

}  // namespace kvl
