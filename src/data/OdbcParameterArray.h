// The values of a prepared statement's parameters as the ODBC engine sends them:
// the kind of each bound value, the rows of values of queued executions, and the
// column-wise buffers that bind a set of rows to a statement's "?" markers as one
// parameter array.
//
// Contract:
// - A value's kind follows the type it was bound with; an unknown type takes the
//   value's own (ordinal, floating-point, date or text). Empty and null values
//   are Null, which fits any kind.
// - One array binds one C type per marker: rows are sent in runs whose values
//   have the same kind at each marker, except that whole numbers and fractions
//   share a run as floating-point numbers.
// - Date-times go as timestamps, or as "yyyy-mm-dd hh:nn:ss.zzz" texts where the
//   database keeps them as text (the SQLite dialect).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "data/DbErrors.h"
#include "kvl/Variant.h"
#include "platform/DateTime.h"

namespace kvl {

enum class ValueKind { Null, Integer, Real, DateTime, Text };

ValueKind KindOf(TFieldType type, const Variant& value);

// The kind that binds values of kinds `kind` and `next` alike: either when the
// other is Null, Real for whole numbers with fractions; nothing when they differ
// otherwise.
std::optional<ValueKind> Widened(ValueKind kind, ValueKind next);

// A parameter's value as bound, and one execution's values.
struct BoundValue {
  TFieldType type = TFieldType::Unknown;
  Variant value;
};
using BoundRow = std::vector<BoundValue>;

// Where each run of rows that one array can carry ends: marker i takes
// parameter markers[i] of a row. The last end is rows.size().
std::vector<size_t> SameKindRunEnds(std::span<const BoundRow> rows, std::span<const int> markers);

// The date and time as ODBC's timestamp (milliseconds in the fraction).
SQL_TIMESTAMP_STRUCT TimestampOf(TDateTime value);

// The buffers of one array execution, bound column-wise to a statement; they
// must live until the statement has run.
class OdbcParameterArray {
 public:
  OdbcParameterArray();
  ~OdbcParameterArray();
  OdbcParameterArray(const OdbcParameterArray&) = delete;
  OdbcParameterArray& operator=(const OdbcParameterArray&) = delete;

  // Fills the buffers with the rows' values and binds marker i (1-based i + 1)
  // to parameter markers[i]; raises the driver's error when a binding fails.
  void Bind(SQLHSTMT statement, std::span<const int> markers, std::span<const BoundRow* const> rows,
            bool datesAsText);

 private:
  struct MarkerBuffer;
  std::vector<MarkerBuffer> buffers_;
};

}  // namespace kvl
