// What a number column keeps and a read gives back; see StoredNumbers.h.
#include "data/StoredNumbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "platform/Text.h"

namespace kvl {

namespace {

// A driver that passes numbers as text formats them on its own: beyond this
// magnitude its 15 digits were seen to differ from the C library's.
constexpr double kKnownReadingLimit = 1e13;
// Decimal rounding of values whose scaled form reaches 2^53 is not done here.
constexpr long double kExactIntegerLimit = 9007199254740992.0L;

}  // namespace

NumberStorage StorageOfDeclaredType(const std::string& declared, int readDigits) {
  NumberStorage storage;
  storage.readDigits = readDigits;
  const std::string type = UpperCase(Trim(declared));
  static const std::regex decimal(R"((DECIMAL|NUMERIC)\s*\(\s*\d+\s*,\s*(\d+)\s*\))");
  std::smatch match;
  if (std::regex_match(type, match, decimal)) {
    storage.form = NumberStorage::Form::Decimal;
    storage.scale = std::stoi(match[2].str());
    if (storage.scale > 15) storage.form = NumberStorage::Form::Unknown;
  } else if (type == "REAL" || type == "FLOAT" || type == "DOUBLE" || type == "DOUBLE PRECISION") {
    storage.form = NumberStorage::Form::Double;
  }
  return storage;
}

NumberStorage StorageOfServerType(const std::string& dataType, int scale) {
  NumberStorage storage;
  const std::string type = UpperCase(Trim(dataType));
  if (type == "DECIMAL" || type == "NUMERIC") {
    storage.form =
        scale >= 0 && scale <= 15 ? NumberStorage::Form::Decimal : NumberStorage::Form::Unknown;
    storage.scale = scale;
  } else if (type == "MONEY" || type == "SMALLMONEY") {
    storage.form = NumberStorage::Form::Decimal;
    storage.scale = 4;
  } else if (type == "FLOAT") {
    storage.form = NumberStorage::Form::Double;
  }
  return storage;
}

std::optional<double> AsRead(int readDigits, double value) {
  // A zero is kept as a plain 0, whatever its sign.
  if (value == 0) return 0.0;
  if (readDigits <= 0 || !std::isfinite(value)) return value;
  if (std::fabs(value) >= kKnownReadingLimit) return std::nullopt;
  char text[40];
  std::snprintf(text, sizeof text, "%.*g", readDigits, value);
  return std::strtod(text, nullptr);
}

std::optional<double> AsStoredAndRead(const NumberStorage& storage, double written) {
  switch (storage.form) {
    case NumberStorage::Form::Double:
      return AsRead(storage.readDigits, written);
    case NumberStorage::Form::Unknown:
      return std::nullopt;
    case NumberStorage::Form::Decimal:
      break;
  }
  if (!std::isfinite(written)) return std::nullopt;
  long double unit = 1;
  for (int i = 0; i < storage.scale; ++i) unit *= 10;
  const long double scaled = static_cast<long double>(written) * unit;
  if (std::fabs(scaled) >= kExactIntegerLimit / 2) return std::nullopt;
  // How far the scaled value is from a tie of the rounding: an engine scales
  // in double precision, so a value within that rounding of a tie may go
  // either way.
  const long double below = std::floor(std::fabs(scaled));
  const long double tieGuard = std::fmax(1e-6L, std::fabs(scaled) * 0x1p-48L);
  if (std::fabs(std::fabs(scaled) - below - 0.5L) < tieGuard) return std::nullopt;
  const long double whole = std::copysign(std::floor(std::fabs(scaled) + 0.5L), scaled);
  // Both exact in a double: the quotient is the double nearest the decimal.
  const double stored = static_cast<double>(whole) / static_cast<double>(unit);
  return AsRead(storage.readDigits, stored);
}

}  // namespace kvl
