// The variant type: the value that crosses the library boundary (the run
// parameter array, job parameters, automation arguments) and that the batch
// framework binds to statement parameters.
//
// Contract:
// - A Variant holds one value of a kind (VarType): empty, null, an integer kind
//   (small integer, integer, 64-bit integer, byte), a floating kind (single,
//   double), currency, date, boolean, text (UTF-8), an automation-object
//   reference, or an array of variants.
// - Arrays have one or more dimensions, each with its own low and high bound
//   (an array [0..3, 0..7] has 4 x 8 elements); elements are variants and may
//   themselves be arrays (nesting). Arrays are values: copying a Variant copies
//   its elements.
// - ToString/ToDouble/ToInt/ToBool/ToDate convert as the system relies on; a
//   value that cannot be converted raises EVariantTypeCastError naming the value
//   and the wanted kind. Empty converts to "" and 0; null converts to nothing
//   (it raises), except where a caller asks for IsEmptyOrNull first.
// - Element access outside the bounds, or on a value that is no array, raises
//   EVariantBoundsError.
// - Compare and operator+ follow variant rules: two texts compare and add as
//   text (byte order; concatenation), numbers numerically, a text with a
//   number as numbers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kvl/Exception.h"

namespace kvl {

// The kinds, numbered as OLE numbers them.
enum class VarType : uint16_t {
  Empty = 0,
  Null = 1,
  SmallInt = 2,
  Integer = 3,
  Single = 4,
  Double = 5,
  Currency = 6,
  Date = 7,
  String = 8,
  Dispatch = 9,
  Boolean = 11,
  ShortInt = 16,
  Byte = 17,
  Word = 18,
  LongWord = 19,
  Int64 = 20,
  Array = 0x2000,
};

// A currency amount: the value times 10,000, as an integer.
struct Currency {
  int64_t scaled = 0;
  static Currency FromDouble(double value);
  double ToDouble() const { return static_cast<double>(scaled) / 10000.0; }
  friend bool operator==(Currency, Currency) = default;
};

// The bounds of one array dimension, both inclusive.
struct ArrayBounds {
  int low = 0;
  int high = -1;
  int Count() const { return high - low + 1; }
};

class AutomationObject;

class Variant {
 public:
  Variant() noexcept;  // empty
  Variant(bool value);
  Variant(int value);  // integer
  Variant(int64_t value);
  Variant(double value);
  Variant(const char* text);
  Variant(std::string text);
  Variant(std::string_view text);
  static Variant Null();
  static Variant FromSmallInt(int16_t value);
  static Variant FromByte(uint8_t value);
  static Variant FromSingle(float value);
  static Variant FromCurrency(Currency value);
  static Variant FromDate(double oleDate);  // days since 1899-12-30, fraction = time of day
  static Variant FromObject(std::shared_ptr<AutomationObject> object);

  // An array with the given bounds per dimension; every element is empty.
  static Variant CreateArray(std::initializer_list<ArrayBounds> bounds);
  static Variant CreateArray(const std::vector<ArrayBounds>& bounds);
  // A one-dimensional array [0..n-1] of the given elements.
  static Variant ArrayOf(std::vector<Variant> elements);

  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  VarType Type() const noexcept { return type_; }
  bool IsEmpty() const noexcept { return type_ == VarType::Empty; }
  bool IsNull() const noexcept { return type_ == VarType::Null; }
  bool IsEmptyOrNull() const noexcept { return IsEmpty() || IsNull(); }
  bool IsArray() const noexcept { return type_ == VarType::Array; }
  bool IsText() const noexcept { return type_ == VarType::String; }
  bool IsObject() const noexcept { return type_ == VarType::Dispatch; }
  // Small integer, integer, 64-bit integer, byte and the other integer kinds.
  bool IsOrdinal() const noexcept;
  // Single, double and currency.
  bool IsFloat() const noexcept;
  // The name of the kind, as error messages give it: "String", "Double", "Array" ...
  std::string TypeName() const;

  // Conversions (see the contract above).
  std::string ToString() const;
  double ToDouble() const;
  int64_t ToInt64() const;
  int ToInt() const;
  bool ToBool() const;
  double ToDate() const;
  Currency ToCurrency() const;
  // The stored text of a String value, without a copy; "" for every other kind.
  const std::string& TextRef() const noexcept { return text_; }
  // The text form for messages: like ToString, but never raises ("Null", "Array[0..5]").
  std::string DebugText() const;

  // Arrays. Dimensions are numbered from 1.
  int DimCount() const noexcept;
  int LowBound(int dim = 1) const;
  int HighBound(int dim = 1) const;
  const Variant& operator[](int index) const;  // one-dimensional arrays
  Variant& operator[](int index);
  const Variant& At(int i, int j) const;  // two-dimensional arrays
  Variant& At(int i, int j);
  // Changes the high bound of the last dimension, keeping the elements that stay
  // inside the bounds; new elements are empty.
  void RedimHigh(int newHigh);

  // The automation object of a Dispatch value; nullptr for any other kind.
  AutomationObject* Object() const noexcept;
  std::shared_ptr<AutomationObject> ObjectRef() const noexcept;

  // -1, 0 or 1 under the variant comparison rules. Null is equal to null and
  // below every other value; empty counts as "" beside a text and 0 beside a
  // number. Arrays and objects cannot be compared (EVariantError).
  static int Compare(const Variant& a, const Variant& b);
  friend bool operator==(const Variant& a, const Variant& b) { return Compare(a, b) == 0; }
  friend bool operator!=(const Variant& a, const Variant& b) { return Compare(a, b) != 0; }
  friend bool operator<(const Variant& a, const Variant& b) { return Compare(a, b) < 0; }
  friend bool operator>(const Variant& a, const Variant& b) { return Compare(a, b) > 0; }
  friend bool operator<=(const Variant& a, const Variant& b) { return Compare(a, b) <= 0; }
  friend bool operator>=(const Variant& a, const Variant& b) { return Compare(a, b) >= 0; }

  // Variant addition: text + text concatenates; otherwise both sides are taken as
  // numbers (a text that is no number raises); null + anything is null; empty
  // adds as nothing.
  friend Variant operator+(const Variant& a, const Variant& b);

 private:
  struct ArrayData;
  [[noreturn]] void CastError(const char* wanted) const;
  const ArrayData& Array() const;
  ArrayData& Array();
  size_t Offset(int i, int j) const;

  VarType type_ = VarType::Empty;
  union {
    int64_t i;
    double d;
    bool b;
  } num_{};
  std::string text_;
  std::unique_ptr<ArrayData> array_;
  std::shared_ptr<AutomationObject> object_;
};

// An automation (OLE) object, reached by method name with variant arguments.
class AutomationObject {
 public:
  virtual ~AutomationObject() = default;
  // Calls the method `name` (matched without regard to case). Arguments the
  // method takes by reference may be replaced by the callee.
  virtual Variant Invoke(const std::string& name, std::vector<Variant>& args) = 0;
};

}  // namespace kvl
