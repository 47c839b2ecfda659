// The --job-params reader of rqx-host: a JSON array turned into the job's
// parameter list. Strings are texts, integral numbers integers (int64 when they
// do not fit 32 bits), other numbers doubles, null a null value, arrays plain
// arrays, {"range": [lo, hi]} a marked range and {"list": [...]} a marked list
// (element 0 the one-character marker text, code 4 and 5).
//
// Refused before anything runs, each as a UsageError that names the entry:
// - arrays and objects nested more than kMaxJobParamDepth levels deep (the
//   outer array is level 1);
// - a text holding a control character (code below 32, or 127);
// - a range whose low end sorts after its high end (two texts compared byte by
//   byte, trailing blanks ignored, as the database compares them; two numbers
//   by value): it would select nothing;
// - for a job whose entries are known (RQX40 reads five), a list shorter than
//   that, naming the first missing entry.
#pragma once

#include <stdexcept>
#include <string>

#include "kvl/Variant.h"

namespace kvl::host {

inline constexpr int kMaxJobParamDepth = 64;

// A command line that cannot be used; the text says what is wrong with it.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The job a library runs, from its file name as the system names job
// libraries (<job>S.so): "RQX40" for "build/lib/RQX40S.so"; "" for any other.
std::string JobOfLibrary(const std::string& libraryPath);

// The job parameters of `job` ("" when the job is not known); raises
// UsageError naming the value or the entry that cannot be used.
Variant ParseJobParams(const std::string& text, const std::string& job = "");

}  // namespace kvl::host
