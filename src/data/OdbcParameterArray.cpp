// Parameter values and their array buffers; see OdbcParameterArray.h.
#include "data/OdbcParameterArray.h"

#include <algorithm>
#include <string>

#include "data/OdbcDiagnostics.h"

namespace kvl {

namespace {

// Date-times go as text in this format when the dialect keeps them as text; its width fixes
// kDateTimeTextWidth.
constexpr const char* kDateTimeFormat = "yyyy-mm-dd hh:nn:ss.zzz";
constexpr size_t kDateTimeTextWidth = 24;  // the format's 23 characters and a terminator

}  // namespace

ValueKind KindOf(TFieldType type, const Variant& value) {
  // Null is checked first, so an empty value is Null whatever type it was bound with.
  if (value.IsEmptyOrNull()) return ValueKind::Null;
  // A bound Integer or Float type decides the kind; only Unknown falls back to the value's own
  // type.
  if (type == TFieldType::Integer || (type == TFieldType::Unknown && value.IsOrdinal())) {
    return ValueKind::Integer;
  }
  if (type == TFieldType::Float || (type == TFieldType::Unknown && value.IsFloat())) {
    return ValueKind::Real;
  }
  // A Date value is DateTime even when bound as another type that is not Integer or Float, since
  // that test does not require Unknown.
  if (type == TFieldType::DateTime || value.Type() == VarType::Date) return ValueKind::DateTime;
  return ValueKind::Text;
}

std::optional<ValueKind> Widened(ValueKind kind, ValueKind next) {
  // Null is neutral on both sides: (Integer, Null) gives Integer, (Null, Text) gives Text,
  // (Integer, Real) gives Real, (Text, DateTime) gives nothing.
  if (next == ValueKind::Null || next == kind) return kind;
  if (kind == ValueKind::Null) return next;
  const auto number = [](ValueKind k) { return k == ValueKind::Integer || k == ValueKind::Real; };
  if (number(kind) && number(next)) return ValueKind::Real;
  return std::nullopt;
}

std::vector<size_t> SameKindRunEnds(std::span<const BoundRow> rows, std::span<const int> markers) {
  const auto kindAt = [&](const BoundRow& row, size_t marker) {
    const BoundValue& v = row[static_cast<size_t>(markers[marker])];
    return KindOf(v.type, v.value);
  };
  std::vector<size_t> ends;
  size_t first = 0;
  while (first < rows.size()) {
    // A run's kinds start from its first row and are widened row by row; the run ends at the first
    // row that no longer fits. Example with one marker and rows Integer, Null, Real, Text, Text:
    // ends are 3 and 5. No rows give no ends.
    std::vector<ValueKind> kinds(markers.size());
    for (size_t m = 0; m < markers.size(); ++m) kinds[m] = kindAt(rows[first], m);
    size_t next = first + 1;
    for (; next < rows.size(); ++next) {
      std::vector<ValueKind> widened = kinds;
      bool fits = true;
      for (size_t m = 0; m < markers.size() && fits; ++m) {
        const std::optional<ValueKind> k = Widened(kinds[m], kindAt(rows[next], m));
        fits = k.has_value();
        if (fits) widened[m] = *k;
      }
      if (!fits) break;
      kinds = std::move(widened);
    }
    ends.push_back(next);
    first = next;
  }
  return ends;
}

SQL_TIMESTAMP_STRUCT TimestampOf(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  SQL_TIMESTAMP_STRUCT ts{};
  ts.year = static_cast<SQLSMALLINT>(p.year);
  ts.month = static_cast<SQLUSMALLINT>(p.month);
  ts.day = static_cast<SQLUSMALLINT>(p.day);
  ts.hour = static_cast<SQLUSMALLINT>(p.hour);
  ts.minute = static_cast<SQLUSMALLINT>(p.minute);
  ts.second = static_cast<SQLUSMALLINT>(p.second);
  // ODBC keeps the fraction in nanoseconds: 250 ms becomes 250000000.
  ts.fraction = static_cast<SQLUINTEGER>(p.millisecond) * 1000000u;
  return ts;
}

// The buffers of one marker for a set of rows.
struct OdbcParameterArray::MarkerBuffer {
  // Starts Null so that the first non-null value sets the kind through Widened.
  ValueKind kind = ValueKind::Null;
  std::vector<SQLLEN> indicators;
  std::vector<SQLBIGINT> integers;
  std::vector<double> reals;
  std::vector<SQL_TIMESTAMP_STRUCT> timestamps;
  std::vector<char> text;
  // Bytes per row, terminator included; starting at 1 gives an all-null text marker one byte per
  // row.
  size_t width = 1;
};

OdbcParameterArray::OdbcParameterArray() = default;
OdbcParameterArray::~OdbcParameterArray() = default;

void OdbcParameterArray::Bind(SQLHSTMT statement, std::span<const int> markers,
                              std::span<const BoundRow* const> rows, bool datesAsText) {
  const size_t count = rows.size();
  // The previous call's buffers are replaced; their data pointers were bound to the statement, so
  // this object must live until the execution that uses them and each Bind rebinds every marker.
  buffers_.assign(markers.size(), MarkerBuffer{});
  for (size_t m = 0; m < markers.size(); ++m) {
    MarkerBuffer& b = buffers_[m];
    const auto valueAt = [&](size_t r) -> const BoundValue& {
      return (*rows[r])[static_cast<size_t>(markers[m])];
    };
    // Every row starts as NULL; non-null rows are overwritten below.
    b.indicators.assign(count, SQL_NULL_DATA);
    for (size_t r = 0; r < count; ++r) {
      const BoundValue& v = valueAt(r);
      const ValueKind k = KindOf(v.type, v.value);
      // Conflicting kinds keep the earlier kind; Flush splits rows with SameKindRunEnds first, so
      // a run's kinds at a marker always widen.
      b.kind = Widened(b.kind, k).value_or(b.kind);
      // Width is the longest text plus its terminator: "abc" and "hello" give 6.
      if (k == ValueKind::Text) b.width = std::max(b.width, v.value.ToString().size() + 1);
      if (k == ValueKind::DateTime && datesAsText) b.width = std::max(b.width, kDateTimeTextWidth);
    }
    const bool dateAsText = b.kind == ValueKind::DateTime && datesAsText;
    SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR;
    SQLULEN columnSize = 0;
    SQLPOINTER data = nullptr;
    SQLLEN bufferLength = 0;
    // A date-time marker in the SQLite dialect falls to the text branch.
    switch (dateAsText ? ValueKind::Text : b.kind) {
      case ValueKind::Integer:
        b.integers.assign(count, 0);
        cType = SQL_C_SBIGINT, sqlType = SQL_BIGINT, data = b.integers.data();
        break;
      case ValueKind::Real:
        b.reals.assign(count, 0);
        cType = SQL_C_DOUBLE, sqlType = SQL_DOUBLE, columnSize = 15, data = b.reals.data();
        break;
      case ValueKind::DateTime:
        b.timestamps.assign(count, SQL_TIMESTAMP_STRUCT{});
        // 23 is the length of "yyyy-mm-dd hh:nn:ss.zzz", the precision of a millisecond timestamp.
        cType = SQL_C_TYPE_TIMESTAMP, sqlType = SQL_TYPE_TIMESTAMP, columnSize = 23;
        data = b.timestamps.data();
        bufferLength = sizeof(SQL_TIMESTAMP_STRUCT);
        break;
      default:  // text, and a marker that is NULL in every row
        // Fixed-width slots, one per row: row r starts at r * width.
        b.text.assign(count * b.width, '\0');
        // The column size excludes the terminator but is at least 1: width 6 gives 5, an all-null
        // marker's width 1 gives 1.
        columnSize = b.width - 1 == 0 ? 1 : b.width - 1;
        if (columnSize > 8000) sqlType = SQL_LONGVARCHAR;
        data = b.text.data();
        bufferLength = static_cast<SQLLEN>(b.width);
    }
    for (size_t r = 0; r < count; ++r) {
      const BoundValue& v = valueAt(r);
      const ValueKind k = KindOf(v.type, v.value);
      if (k == ValueKind::Null) continue;
      if (cType == SQL_C_SBIGINT) {
        b.integers[r] = v.value.ToInt64();
      } else if (cType == SQL_C_DOUBLE) {
        b.reals[r] = v.value.ToDouble();
      } else if (cType == SQL_C_TYPE_TIMESTAMP) {
        b.timestamps[r] = TimestampOf(v.value.ToDate());
      } else {
        // A date-time in a text marker is formatted; any other value uses its string form.
        const std::string text = k == ValueKind::DateTime
                                     ? FormatDateTime(kDateTimeFormat, v.value.ToDate())
                                     : v.value.ToString();
        std::copy(text.begin(), text.end(),
                  b.text.begin() + static_cast<std::ptrdiff_t>(r * b.width));
        // The indicator is the byte length without the terminator; the slot's remaining bytes are
        // already zero.
        b.indicators[r] = static_cast<SQLLEN>(text.size());
        continue;
      }
      // Fixed-size values mark non-null with indicator 0.
      b.indicators[r] = 0;
    }
    // Marker m is ODBC parameter m + 1; the vectors are not resized after this, so the bound
    // pointers stay valid.
    Check(SQLBindParameter(statement, static_cast<SQLUSMALLINT>(m + 1), SQL_PARAM_INPUT, cType,
                           sqlType, columnSize, 0, data, bufferLength, b.indicators.data()),
          SQL_HANDLE_STMT, statement, "Binding a parameter");
  }
}

}  // namespace kvl
