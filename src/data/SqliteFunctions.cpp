// The SQL Server functions that statements translated for SQLite call; see
// SqliteFunctions.h.
#include "data/SqliteFunctions.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include "data/DbErrors.h"
#include "data/PrintBuckets.h"
#include "data/RowFingerprint.h"
#include "platform/DateTime.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {

namespace {

constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";

// LEN, CHARINDEX and SUBSTRING count a character at every byte that is no
// continuation byte. For valid UTF-8 that is what the platform's walker
// (NextCodePoint, Utf8Length) counts; for invalid bytes it is not (a stray
// continuation byte joins the character before it instead of being one of its
// own). The functions keep their rule, so that what a statement computes from
// such a text does not change.

// Number of UTF-8 characters.
size_t CharCount(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return count;
}

// Byte offset of the character at 0-based `index` (text.size() past the end).
size_t ByteOffset(std::string_view text, size_t index) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == index) return i;
      ++chars;
    }
  }
  return text.size();
}

std::string_view ValueText(sqlite3_value* value) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(value));
  return text ? std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(value)))
              : std::string_view();
}

bool AnyNull(int argc, sqlite3_value** argv) {
  for (int i = 0; i < argc; ++i) {
    if (sqlite3_value_type(argv[i]) == SQLITE_NULL) return true;
  }
  return false;
}

void GetDate(sqlite3_context* ctx, int, sqlite3_value**) {
  std::string text = FormatDateTime(kDateTimeFormat, Now());
  sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// LEN(s): characters, trailing blanks not counted.
void Len(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string_view text = ValueText(argv[0]);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  sqlite3_result_int64(ctx, static_cast<sqlite3_int64>(CharCount(text)));
}

// CHARINDEX(needle, haystack[, start]): 1-based character position, 0 when absent.
void CharIndex(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string_view needle = ValueText(argv[0]);
  std::string_view haystack = ValueText(argv[1]);
  sqlite3_int64 start = argc > 2 ? sqlite3_value_int64(argv[2]) : 1;
  if (start < 1) start = 1;
  if (needle.empty()) return sqlite3_result_int64(ctx, 0);
  size_t from = ByteOffset(haystack, static_cast<size_t>(start - 1));
  size_t found = haystack.find(needle, from);
  sqlite3_result_int64(ctx,
                       found == std::string_view::npos
                           ? 0
                           : static_cast<sqlite3_int64>(CharCount(haystack.substr(0, found)) + 1));
}

// SUBSTRING(s, start, length): the characters at positions start .. start+length-1
// that lie inside the text (positions before 1 count but give nothing).
void Substring(sqlite3_context* ctx, int argc, sqlite3_value** argv) {
  if (AnyNull(argc, argv)) return sqlite3_result_null(ctx);
  std::string_view text = ValueText(argv[0]);
  sqlite3_int64 start = sqlite3_value_int64(argv[1]);
  sqlite3_int64 length = sqlite3_value_int64(argv[2]);
  if (length < 0) {
    return sqlite3_result_error(ctx, "Invalid length parameter passed to the substring function.",
                                -1);
  }
  sqlite3_int64 first = std::max<sqlite3_int64>(start, 1);
  sqlite3_int64 last = start + length;  // exclusive
  if (last <= first) return sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
  size_t from = ByteOffset(text, static_cast<size_t>(first - 1));
  size_t to = ByteOffset(text, static_cast<size_t>(last - 1));
  std::string_view part = text.substr(from, to - from);
  sqlite3_result_text(ctx, part.data(), static_cast<int>(part.size()), SQLITE_TRANSIENT);
}

std::string TrimBlanks(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

std::optional<sqlite3_int64> ParseInteger(const std::string& text) {
  size_t i = text[0] == '+' || text[0] == '-' ? 1 : 0;
  if (i >= text.size()) return std::nullopt;
  for (size_t k = i; k < text.size(); ++k) {
    if (!std::isdigit(static_cast<unsigned char>(text[k]))) return std::nullopt;
  }
  const NumberPrefix<long long> number = IntegerPrefix(text);
  if (number.outOfRange) return std::nullopt;
  return number.value;
}

void ConversionError(sqlite3_context* ctx, std::string_view value, const char* type) {
  std::string message = "Conversion failed when converting the varchar value '" +
                        std::string(value) + "' to data type " + type + ".";
  sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
}

void NumberResult(sqlite3_context* ctx, sqlite3_int64 value) {
  sqlite3_result_int64(ctx, value);
}
void NumberResult(sqlite3_context* ctx, double value) {
  sqlite3_result_double(ctx, value);
}

// A text to a number of data type `type`: blanks around it are ignored, an
// empty text is 0, and a text that `parse` does not read fails the conversion.
template <typename Number, typename Parse>
void ConvertTextTo(sqlite3_context* ctx, sqlite3_value* value, const Parse& parse,
                   const char* type) {
  const std::string text = TrimBlanks(ValueText(value));
  if (text.empty()) return NumberResult(ctx, Number{0});
  const std::optional<Number> number = parse(text);
  if (!number) return ConversionError(ctx, ValueText(value), type);
  NumberResult(ctx, *number);
}

// A value to an integer as SQL Server converts it: reals truncate, texts must
// be whole numbers, an empty text is 0.
void ConvertInt(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return sqlite3_result_null(ctx);
    case SQLITE_INTEGER:
      return sqlite3_result_int64(ctx, sqlite3_value_int64(argv[0]));
    case SQLITE_FLOAT:
      return sqlite3_result_int64(
          ctx, static_cast<sqlite3_int64>(std::trunc(sqlite3_value_double(argv[0]))));
    default:
      return ConvertTextTo<sqlite3_int64>(ctx, argv[0], ParseInteger, "int");
  }
}

// A value to a floating-point number: texts must be numbers, an empty text is 0.
void ConvertReal(sqlite3_context* ctx, int, sqlite3_value** argv) {
  switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
      return sqlite3_result_null(ctx);
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
      return sqlite3_result_double(ctx, sqlite3_value_double(argv[0]));
    default:
      return ConvertTextTo<double>(ctx, argv[0], ParsePlainNumber, "float");
  }
}

void ConvertText(sqlite3_context* ctx, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(ctx);
  if (sqlite3_value_type(argv[0]) == SQLITE_FLOAT) {
    std::string text = FloatToStr(sqlite3_value_double(argv[0]));
    return sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  std::string_view text = ValueText(argv[0]);
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// KVL_CI: texts compared without their trailing blanks and without regard to
// the case of ASCII letters (a case-insensitive collation).
int CompareWithoutCase(void*, int leftLength, const void* leftData, int rightLength,
                       const void* rightData) {
  const auto* left = static_cast<const unsigned char*>(leftData);
  const auto* right = static_cast<const unsigned char*>(rightData);
  while (leftLength > 0 && left[leftLength - 1] == ' ') --leftLength;
  while (rightLength > 0 && right[rightLength - 1] == ' ') --rightLength;
  const int common = std::min(leftLength, rightLength);
  for (int i = 0; i < common; ++i) {
    const auto folded = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
    const int a = folded(left[i]);
    const int b = folded(right[i]);
    if (a != b) return a < b ? -1 : 1;
  }
  return leftLength == rightLength ? 0 : leftLength < rightLength ? -1 : 1;
}

}  // namespace

void RegisterSqlServerFunctions(sqlite3* db) {
  struct Fn {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
    bool deterministic;
  };
  const Fn functions[] = {
      {"getdate", 0, GetDate, false},
      {"len", 1, Len, true},
      {"charindex", 2, CharIndex, true},
      {"charindex", 3, CharIndex, true},
      {"substring", 3, Substring, true},
      {"kvl_convert_int", 1, ConvertInt, true},
      {"kvl_convert_real", 1, ConvertReal, true},
      {"kvl_convert_text", 1, ConvertText, true},
      {"kvl_row_fingerprint", -1, RowFingerprintFunction, true},
      {"kvl_print_buckets_set", 1, PrintBucketsSetFunction, true},
      {"kvl_print_in_buckets", 2, PrintInBucketsFunction, true},
  };
  for (const Fn& f : functions) {
    int flags = SQLITE_UTF8 | (f.deterministic ? SQLITE_DETERMINISTIC : 0);
    if (sqlite3_create_function_v2(db, f.name, f.args, flags, nullptr, f.fn, nullptr, nullptr,
                                   nullptr) != SQLITE_OK) {
      throw EDBEngineError(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
    }
  }
  if (sqlite3_create_function_v2(db, "kvl_print_buckets", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC,
                                 nullptr, nullptr, PrintBucketsStep, PrintBucketsFinal,
                                 nullptr) != SQLITE_OK ||
      sqlite3_create_collation_v2(db, "KVL_CI", SQLITE_UTF8, nullptr, CompareWithoutCase,
                                  nullptr) != SQLITE_OK) {
    throw EDBEngineError(sqlite3_errmsg(db), sqlite3_extended_errcode(db));
  }
}

}  // namespace kvl
