// The --job-params reader of rqx-host: a JSON array turned into the job's
// parameter list. Strings are texts, integral numbers integers (int64 when they
// do not fit 32 bits), other numbers doubles, null a null value, arrays plain
// arrays, {"range": [lo, hi]} a marked range and {"list": [...]} a marked list
// (element 0 the one-character marker text, code 4 and 5).
#pragma once

#include <stdexcept>
#include <string>

#include "kvl/Variant.h"

namespace kvl::host {

// A command line that cannot be used; the text says what is wrong with it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Raises UsageError naming the value that has no variant form.
Variant ParseJobParams(const std::string& text);

}  // namespace kvl::host
