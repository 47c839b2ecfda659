// What a number column keeps of a value written to it, and what a read of it
// gives back: the rule of every figure the system holds in place of reading it
// again from the database.
//
// Contract:
// - NumberStorage is learned from the catalog (the engine's NumberStorageOf),
//   never assumed: a decimal type of scale s keeps the written value rounded to
//   s decimals, half away from zero; a double keeps it as it is; anything else
//   (an integer column, which may cut the fraction off, a single-precision
//   float, a type the engine does not know) is Unknown.
// - An engine may give numbers back with fewer significant digits than a double
//   holds (readDigits: 15 on a driver that passes them as text; 0 for the double
//   itself).
// - AsStoredAndRead is the value a read gives after `written` was stored, and
//   AsRead the value a read gives of a number the engine computed (a sum). Both
//   give nothing where that cannot be told exactly: Unknown storage, a value
//   within rounding of a tie of the decimal rounding (where engines may round
//   either way), or beyond the range in which the engine's reading is known.
//   A caller given nothing reads the value back from the database.
#pragma once

#include <optional>
#include <string>

namespace kvl {

struct NumberStorage {
  enum class Form { Double, Decimal, Unknown };
  Form form = Form::Unknown;
  int scale = 0;       // Decimal: digits after the point
  int readDigits = 0;  // significant digits a read gives; 0: the whole double
};

// The storage of a column declared in SQLite with type `declared`: DECIMAL(p,s)
// and NUMERIC(p,s) round to s; REAL, FLOAT and DOUBLE keep the double.
NumberStorage StorageOfDeclaredType(const std::string& declared, int readDigits);
// The storage of a SQL Server column of DATA_TYPE `dataType` and NUMERIC_SCALE
// `scale` (as INFORMATION_SCHEMA.COLUMNS gives them).
NumberStorage StorageOfServerType(const std::string& dataType, int scale);

std::optional<double> AsRead(int readDigits, double value);
std::optional<double> AsStoredAndRead(const NumberStorage& storage, double written);

}  // namespace kvl
