// The variant type: storage, conversions, arrays, comparison and addition.
#include "kvl/Variant.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/DateTime.h"
#include "platform/Numbers.h"

namespace kvl {

struct Variant::ArrayData {
  std::vector<ArrayBounds> bounds;
  std::vector<Variant> elements;
};

namespace {

// Works like Trim in Text.cpp, bytes up to 32 at both ends, but returns a view without copying.
std::string_view TrimBlanks(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// The trimmed text must be an integer in range and be read to its end: " 42 " gives 42, while
// "42x" and "" fail.
bool ParseInt64(std::string_view text, int64_t& out) {
  const std::string s(TrimBlanks(text));
  if (s.empty()) return false;
  const NumberPrefix<long long> number = IntegerPrefix(s);
  if (number.outOfRange || number.used != s.size()) return false;
  out = number.value;
  return true;
}

// Unlike ParsePlainNumber, a value beyond the range of double is rejected: "1e400" fails rather
// than becoming infinity.
bool ParseDouble(std::string_view text, double& out) {
  const std::string s(TrimBlanks(text));
  if (s.empty()) return false;
  // Only decimal notation: no hexadecimal floats, no "inf"/"nan" words.
  for (char c : s) {
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' ||
          c == 'e' || c == 'E')) {
      return false;
    }
  }
  const NumberPrefix<double> number = DoublePrefix(s);
  if (number.used != s.size() || number.outOfRange) return false;
  out = number.value;
  return true;
}

// Currency is scaled by 10000. A scaled value of -12345 gives "-1" and the fraction "2345", so
// "-1.2345"; 15000 gives "1" and "5000", trimmed to "1.5"; 20000 prints "2" with no point.
std::string CurrencyText(Currency c) {
  const bool negative = c.scaled < 0;
  const uint64_t magnitude =
      negative ? static_cast<uint64_t>(-(c.scaled + 1)) + 1 : static_cast<uint64_t>(c.scaled);
  std::string out = (negative ? "-" : "") + std::to_string(magnitude / 10000);
  // Adding 10000 and dropping the leading "1" pads the fraction to four digits: 5 becomes "0005".
  std::string frac = std::to_string(10000 + magnitude % 10000).substr(1);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return out;
}

int CompareNumbers(double a, double b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // namespace

Currency Currency::FromDouble(double value) {
  // llround rounds halves away from zero: 1.23455 scales to about 12345.5 and becomes 12346 or
  // 12345 depending on the binary value, while 1.5 gives exactly 15000.
  return Currency{static_cast<int64_t>(std::llround(value * 10000.0))};
}

Variant::Variant() noexcept = default;
Variant::Variant(bool value) : type_(VarType::Boolean) {
  num_.b = value;
}
Variant::Variant(int value) : type_(VarType::Integer) {
  num_.i = value;
}
Variant::Variant(int64_t value) : type_(VarType::Int64) {
  num_.i = value;
}
Variant::Variant(double value) : type_(VarType::Double) {
  num_.d = value;
}
Variant::Variant(const char* text) : type_(VarType::String), text_(text ? text : "") {}
Variant::Variant(std::string text) : type_(VarType::String), text_(std::move(text)) {}
Variant::Variant(std::string_view text) : type_(VarType::String), text_(text) {}

Variant Variant::Null() {
  Variant v;
  v.type_ = VarType::Null;
  return v;
}

Variant Variant::FromSmallInt(int16_t value) {
  // The int constructor fills num_.i, and only the tag changes afterwards; the other From*
  // factories follow the same pattern with their own storage.
  Variant v(static_cast<int>(value));
  v.type_ = VarType::SmallInt;
  return v;
}

Variant Variant::FromByte(uint8_t value) {
  Variant v(static_cast<int>(value));
  v.type_ = VarType::Byte;
  return v;
}

Variant Variant::FromSingle(float value) {
  Variant v(static_cast<double>(value));
  v.type_ = VarType::Single;
  return v;
}

Variant Variant::FromCurrency(Currency value) {
  Variant v(value.scaled);
  v.type_ = VarType::Currency;
  return v;
}

Variant Variant::FromDate(double oleDate) {
  Variant v(oleDate);
  v.type_ = VarType::Date;
  return v;
}

Variant Variant::FromObject(std::shared_ptr<AutomationObject> object) {
  Variant v;
  // A null pointer leaves the variant Empty rather than creating a Dispatch with no object.
  if (object) {
    v.type_ = VarType::Dispatch;
    v.object_ = std::move(object);
  }
  return v;
}

Variant Variant::CreateArray(std::initializer_list<ArrayBounds> bounds) {
  return CreateArray(std::vector<ArrayBounds>(bounds));
}

Variant Variant::CreateArray(const std::vector<ArrayBounds>& bounds) {
  if (bounds.empty()) throw EVariantBoundsError("Variant array needs at least one dimension");
  size_t count = 1;
  for (const ArrayBounds& b : bounds) {
    // high == low - 1 is allowed and gives an empty dimension. Bounds [1..3][0..1] give 3 * 2 = 6
    // elements, all Empty.
    if (b.high < b.low - 1) {
      throw EVariantBoundsError("Variant array bounds [" + std::to_string(b.low) + ".." +
                                std::to_string(b.high) + "] are invalid");
    }
    count *= static_cast<size_t>(b.Count());
  }
  Variant v;
  v.type_ = VarType::Array;
  v.array_ = std::make_unique<ArrayData>();
  v.array_->bounds = bounds;
  v.array_->elements.resize(count);
  return v;
}

Variant Variant::ArrayOf(std::vector<Variant> elements) {
  Variant v;
  v.type_ = VarType::Array;
  v.array_ = std::make_unique<ArrayData>();
  // An empty vector gives the bounds [0..-1], an array with no elements.
  v.array_->bounds = {ArrayBounds{0, static_cast<int>(elements.size()) - 1}};
  v.array_->elements = std::move(elements);
  return v;
}

Variant::Variant(const Variant& other)
    : type_(other.type_), num_(other.num_), text_(other.text_), object_(other.object_) {
  // Arrays are copied deeply, while object_ is shared between both copies.
  if (other.array_) array_ = std::make_unique<ArrayData>(*other.array_);
}

Variant::Variant(Variant&& other) noexcept
    : type_(other.type_),
      num_(other.num_),
      text_(std::move(other.text_)),
      array_(std::move(other.array_)),
      object_(std::move(other.object_)) {
  // Only the tag is reset: the source reads as Empty whatever remains in its other fields.
  other.type_ = VarType::Empty;
}

Variant& Variant::operator=(const Variant& other) {
  if (this == &other) return *this;
  if (array_ || other.array_) {
    // Copying into a temporary first means a failed array copy leaves this value unchanged.
    Variant copy(other);
    *this = std::move(copy);
    return *this;
  }
  // Values are assigned once per row and parameter: the text reuses this
  // value's storage. Only copying the text can fail, before anything changed.
  text_ = other.text_;
  type_ = other.type_;
  num_ = other.num_;
  object_ = other.object_;
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    type_ = other.type_;
    num_ = other.num_;
    text_ = std::move(other.text_);
    array_ = std::move(other.array_);
    object_ = std::move(other.object_);
    other.type_ = VarType::Empty;
  }
  return *this;
}

Variant::~Variant() = default;

// These are the kinds whose value lives in num_.i, which Compare and operator+ read directly.
bool Variant::IsOrdinal() const noexcept {
  switch (type_) {
    case VarType::SmallInt:
    case VarType::Integer:
    case VarType::ShortInt:
    case VarType::Byte:
    case VarType::Word:
    case VarType::LongWord:
    case VarType::Int64:
      return true;
    default:
      return false;
  }
}

bool Variant::IsFloat() const noexcept {
  return type_ == VarType::Single || type_ == VarType::Double || type_ == VarType::Currency;
}

std::string Variant::TypeName() const {
  switch (type_) {
    case VarType::Empty:
      return "Empty";
    case VarType::Null:
      return "Null";
    case VarType::SmallInt:
      return "SmallInt";
    case VarType::Integer:
      return "Integer";
    case VarType::Single:
      return "Single";
    case VarType::Double:
      return "Double";
    case VarType::Currency:
      return "Currency";
    case VarType::Date:
      return "Date";
    case VarType::String:
      return "String";
    case VarType::Dispatch:
      return "Dispatch";
    case VarType::Boolean:
      return "Boolean";
    case VarType::ShortInt:
      return "ShortInt";
    case VarType::Byte:
      return "Byte";
    case VarType::Word:
      return "Word";
    case VarType::LongWord:
      return "LongWord";
    case VarType::Int64:
      return "Int64";
    case VarType::Array:
      return "Array";
  }
  return "Unknown";
}

void Variant::CastError(const char* wanted) const {
  // Always throws. A String 'abc' asked for a Double gives: Could not convert variant of type
  // (String) 'abc' into type (Double).
  std::string message = "Could not convert variant of type (" + TypeName() + ")";
  if (type_ != VarType::Null && type_ != VarType::Empty) message += " " + DebugText();
  message += " into type (" + std::string(wanted) + ")";
  throw EVariantTypeCastError(message);
}

std::string Variant::DebugText() const {
  switch (type_) {
    case VarType::Null:
      return "Null";
    case VarType::String:
      return "'" + text_ + "'";
    case VarType::Array: {
      // Shows the bounds of each dimension, for example "Array[1..3][0..1]".
      std::string s = "Array";
      for (const ArrayBounds& b : array_->bounds) {
        s += "[" + std::to_string(b.low) + ".." + std::to_string(b.high) + "]";
      }
      return s;
    }
    case VarType::Dispatch:
      return "Dispatch";
    default:
      return ToString();
  }
}

std::string Variant::ToString() const {
  switch (type_) {
    case VarType::Empty:
      return "";
    case VarType::String:
      return text_;
    case VarType::Boolean:
      return num_.b ? "True" : "False";
    case VarType::Single:
    case VarType::Double:
      return FloatToStr(num_.d);
    case VarType::Currency:
      return CurrencyText(Currency{num_.i});
    case VarType::Date:
      return DefaultDateTimeText(num_.d);
    default:
      if (IsOrdinal()) return std::to_string(num_.i);
      // Null, Dispatch and Array reach here and throw.
      CastError("String");
  }
}

double Variant::ToDouble() const {
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::Boolean:
      // True reads as -1, as it does in ToInt64.
      return num_.b ? -1 : 0;
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      return num_.d;
    case VarType::Currency:
      return Currency{num_.i}.ToDouble();
    case VarType::String: {
      double v = 0;
      if (ParseDouble(text_, v)) return v;
      // CastError throws, so the String case never falls through into default.
      CastError("Double");
    }
    default:
      if (IsOrdinal()) return static_cast<double>(num_.i);
      CastError("Double");
  }
}

int64_t Variant::ToInt64() const {
  switch (type_) {
    case VarType::Empty:
      return 0;
    case VarType::Boolean:
      return num_.b ? -1 : 0;
    case VarType::String: {
      int64_t i = 0;
      // An integer is tried first so large values keep full precision; otherwise a decimal is
      // rounded, so "3.5" gives 4 and "2.5" gives 2.
      if (ParseInt64(text_, i)) return i;
      double d = 0;
      // The limit keeps the rounded value inside the range of int64_t.
      if (ParseDouble(text_, d) && std::fabs(d) < 9.2e18) {
        return static_cast<int64_t>(std::nearbyint(d));
      }
      CastError("Int64");
    }
    case VarType::Currency:
      // The scaled value is divided back to a double and then rounded: 25000 reads as 2.5 and
      // gives 2.
      return static_cast<int64_t>(std::nearbyint(Currency{num_.i}.ToDouble()));
    case VarType::Single:
    case VarType::Double:
    case VarType::Date:
      if (std::isfinite(num_.d) && std::fabs(num_.d) < 9.2e18) {
        return static_cast<int64_t>(std::nearbyint(num_.d));  // rounds half to even
      }
      CastError("Int64");
    default:
      if (IsOrdinal()) return num_.i;
      CastError("Int64");
  }
}

int Variant::ToInt() const {
  const int64_t v = ToInt64();
  // The range check comes after the full conversion, so "3000000000" converts to Int64 and then
  // throws here.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) {
    CastError("Integer");
  }
  return static_cast<int>(v);
}

bool Variant::ToBool() const {
  switch (type_) {
    case VarType::Empty:
      return false;
    case VarType::Boolean:
      return num_.b;
    case VarType::String: {
      const std::string_view t = TrimBlanks(text_);
      // OR-ing 0x20 lowercases ASCII letters, so " TRUE " and "False" are recognised; any other
      // text must be a number, so "0.0" gives false and "yes" throws.
      if (t.size() == 4 && (t[0] | 0x20) == 't' && (t[1] | 0x20) == 'r' && (t[2] | 0x20) == 'u' &&
          (t[3] | 0x20) == 'e') {
        return true;
      }
      if (t.size() == 5 && (t[0] | 0x20) == 'f' && (t[1] | 0x20) == 'a' && (t[2] | 0x20) == 'l' &&
          (t[3] | 0x20) == 's' && (t[4] | 0x20) == 'e') {
        return false;
      }
      double d = 0;
      if (ParseDouble(text_, d)) return d != 0;
      CastError("Boolean");
    }
    default:
      if (IsOrdinal() || IsFloat() || type_ == VarType::Date) return ToDouble() != 0;
      CastError("Boolean");
  }
}

double Variant::ToDate() const {
  switch (type_) {
    case VarType::String: {
      TDateTime d = 0;
      // Strings are parsed as dates; numbers are taken as the day value unchanged.
      if (TryParseDateTime(TrimBlanks(text_), d)) return d;
      CastError("Date");
    }
    case VarType::Empty:
    case VarType::Date:
    case VarType::Single:
    case VarType::Double:
    case VarType::Currency:
      return ToDouble();
    default:
      if (IsOrdinal()) return static_cast<double>(num_.i);
      CastError("Date");
  }
}

Currency Variant::ToCurrency() const {
  if (type_ == VarType::Currency) return Currency{num_.i};
  if (IsOrdinal()) return Currency{num_.i * 10000};
  return Currency::FromDouble(ToDouble());
}

int Variant::DimCount() const noexcept {
  return type_ == VarType::Array ? static_cast<int>(array_->bounds.size()) : 0;
}

const Variant::ArrayData& Variant::Array() const {
  // Non-arrays throw here, which protects every bounds and element access built on this method.
  if (type_ != VarType::Array) {
    throw EVariantBoundsError("Variant of type (" + TypeName() + ") " + DebugText() +
                              " is not an array");
  }
  return *array_;
}

Variant::ArrayData& Variant::Array() {
  // Reuses the const check, so both versions throw the same way.
  return const_cast<ArrayData&>(static_cast<const Variant*>(this)->Array());
}

int Variant::LowBound(int dim) const {
  const ArrayData& a = Array();
  // Dimensions are numbered from 1, so dim 1 reads bounds[0].
  if (dim < 1 || dim > static_cast<int>(a.bounds.size())) {
    throw EVariantBoundsError("Variant array has no dimension " + std::to_string(dim));
  }
  return a.bounds[dim - 1].low;
}

int Variant::HighBound(int dim) const {
  const ArrayData& a = Array();
  if (dim < 1 || dim > static_cast<int>(a.bounds.size())) {
    throw EVariantBoundsError("Variant array has no dimension " + std::to_string(dim));
  }
  return a.bounds[dim - 1].high;
}

size_t Variant::Offset(int i, int j) const {
  const ArrayData& a = Array();
  // A j equal to INT_MIN marks a one-dimensional access.
  const bool two = j != std::numeric_limits<int>::min();
  if (a.bounds.size() != (two ? 2u : 1u)) {
    throw EVariantBoundsError(DebugText() + " is not a " + (two ? "two" : "one") +
                              "-dimensional array");
  }
  const ArrayBounds& b0 = a.bounds[0];
  if (i < b0.low || i > b0.high) {
    throw EVariantBoundsError("Index " + std::to_string(i) + " is outside the bounds of " +
                              DebugText());
  }
  if (!two) return static_cast<size_t>(i - b0.low);
  const ArrayBounds& b1 = a.bounds[1];
  if (j < b1.low || j > b1.high) {
    throw EVariantBoundsError("Index " + std::to_string(j) + " is outside the bounds of " +
                              DebugText());
  }
  // Row-major: with bounds [1..3][0..1], At(2, 1) is (2 - 1) * 2 + (1 - 0) = 3.
  return static_cast<size_t>(i - b0.low) * static_cast<size_t>(b1.Count()) +
         static_cast<size_t>(j - b1.low);
}

const Variant& Variant::operator[](int index) const {
  // Offset runs before the element access, so a non-array or an out-of-range index throws first.
  return array_->elements[Offset(index, std::numeric_limits<int>::min())];
}

Variant& Variant::operator[](int index) {
  const size_t at = Offset(index, std::numeric_limits<int>::min());
  return array_->elements[at];
}

const Variant& Variant::At(int i, int j) const {
  return array_->elements[Offset(i, j)];
}

Variant& Variant::At(int i, int j) {
  const size_t at = Offset(i, j);
  return array_->elements[at];
}

// Changes only the last dimension. With bounds [0..1][1..3], RedimHigh(4) gives rows 2, oldCount 3
// and newCount 4; element (r, c) moves from r * 3 + c to r * 4 + c, and the new column is Empty.
// Shrinking drops the trailing columns.
void Variant::RedimHigh(int newHigh) {
  ArrayData& a = Array();
  ArrayBounds& last = a.bounds.back();
  if (newHigh < last.low - 1) {
    throw EVariantBoundsError("Cannot redimension " + DebugText() + " to high bound " +
                              std::to_string(newHigh));
  }
  const size_t oldCount = static_cast<size_t>(last.Count());
  const size_t newCount = static_cast<size_t>(newHigh - last.low + 1);
  size_t rows = 1;
  for (size_t k = 0; k + 1 < a.bounds.size(); ++k) rows *= static_cast<size_t>(a.bounds[k].Count());
  std::vector<Variant> resized(rows * newCount);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < std::min(oldCount, newCount); ++c) {
      resized[r * newCount + c] = std::move(a.elements[r * oldCount + c]);
    }
  }
  a.elements = std::move(resized);
  last.high = newHigh;
}

AutomationObject* Variant::Object() const noexcept {
  // Any other type gives nullptr, even if object_ still holds a pointer.
  return type_ == VarType::Dispatch ? object_.get() : nullptr;
}

std::shared_ptr<AutomationObject> Variant::ObjectRef() const noexcept {
  return type_ == VarType::Dispatch ? object_ : nullptr;
}

int Variant::Compare(const Variant& a, const Variant& b) {
  // Arrays and objects cannot be ordered at all, so they throw before any other rule applies.
  if (a.IsArray() || b.IsArray() || a.IsObject() || b.IsObject()) {
    throw EVariantError("Cannot compare variants of type (" + a.TypeName() + ") and (" +
                        b.TypeName() + ")");
  }
  // Null orders before every other value and equals only Null.
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull() ? 0 : (a.IsNull() ? -1 : 1);
  // An Empty next to a String is compared as text, using its own stored text.
  const bool aText = a.IsText() || (a.IsEmpty() && b.IsText());
  const bool bText = b.IsText() || (b.IsEmpty() && a.IsText());
  if (aText && bText) {
    const int c = a.text_.compare(b.text_);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // Two ordinals compare as integers, so large Int64 values that differ only beyond double
  // precision still order correctly.
  if (a.IsOrdinal() && b.IsOrdinal()) {
    return a.num_.i < b.num_.i ? -1 : (a.num_.i > b.num_.i ? 1 : 0);
  }
  return CompareNumbers(a.ToDouble(), b.ToDouble());
}

Variant operator+(const Variant& a, const Variant& b) {
  if (a.IsArray() || b.IsArray() || a.IsObject() || b.IsObject()) {
    throw EVariantError("Cannot add variants of type (" + a.TypeName() + ") and (" + b.TypeName() +
                        ")");
  }
  // Null propagates, and Empty adds nothing, so the other operand is returned as it is.
  if (a.IsNull() || b.IsNull()) return Variant::Null();
  if (a.IsEmpty()) return b;
  if (b.IsEmpty()) return a;
  if (a.IsText() && b.IsText()) return Variant(a.text_ + b.text_);
  // Two ordinals add their stored integers without going through double.
  if (a.IsOrdinal() && b.IsOrdinal()) return Variant(a.num_.i + b.num_.i);
  // A String plus an ordinal adds numerically: "1.5" plus Integer 2 gives the Double 3.5.
  if ((a.IsOrdinal() || a.IsText()) && b.IsOrdinal()) return Variant(a.ToDouble() + b.ToDouble());
  const double sum = a.ToDouble() + b.ToDouble();
  // A Date on either side keeps the sum a Date, so adding 1 moves it one day.
  if (a.Type() == VarType::Date || b.Type() == VarType::Date) return Variant::FromDate(sum);
  if (a.Type() == VarType::Currency && b.Type() == VarType::Currency) {
    // Two Currency values add their scaled integers exactly instead of going through double.
    return Variant::FromCurrency(Currency{a.num_.i + b.num_.i});
  }
  return Variant(sum);
}

}  // namespace kvl
