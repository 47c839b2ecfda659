// Text, number and run-parameter helpers shared by the batch framework and the job steps.
#include "config/ConditionHelpers.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "data/QuotedSQL.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// The text of a value as the helpers see it: empty or null is "".
std::string ParamText(const Variant& value) {
  if (value.IsEmptyOrNull()) return "";
  return value.ToString();
}

// Element `index` of an array as text; "" when it cannot be read.
std::string ElementText(const Variant& array, int index) {
  try {
    return ParamText(array[index]);
  } catch (const std::exception&) {
    return "";
  }
}

namespace {

// The condition on `column` between the bounds (either may be empty), each
// written by `literal`; `gap` stands after ">=" and "<=".
template <typename Literal>
std::string BoundsCondition(const std::string& column, const std::string& lower,
                            const std::string& upper, const Literal& literal, const char* gap) {
  if (!lower.empty() && !upper.empty()) {
    if (lower == upper) return " (" + column + "=" + literal(lower) + ") ";
    return " (" + column + " Between " + literal(lower) + " and " + literal(upper) + ") ";
  }
  if (!lower.empty()) return " (" + column + ">=" + gap + literal(lower) + ")";
  if (!upper.empty()) {
    return " (" + column + "<=" + gap + literal(upper) + " OR " + column + " IS NULL )";
  }
  return "";
}

}  // namespace

std::string RangeCondition(std::string_view column, std::string lower, std::string upper,
                           int valueType) {
  const std::string col(column);
  if (valueType == kConditionText) {
    return BoundsCondition(col, lower, upper, QuotedSQL, " ");
  }
  if (valueType == kConditionNumeric || valueType == kConditionNumericAlt) {
    // Numbers go in as written; anything else is quoted so that it can never
    // change the statement.
    const auto literal = [](const std::string& bound) {
      return ParsePlainNumber(bound) ? bound : QuotedSQL(bound);
    };
    return BoundsCondition(col, Trim(lower), Trim(upper), literal, "");
  }
  return "";
}

std::string ListCondition(std::string_view column, const Variant& list) {
  std::string members;
  for (int i = 1; i <= list.HighBound(); ++i) {
    const Variant& member = list[i];
    const std::string text = member.IsArray() ? ElementText(member, 0) : ParamText(member);
    if (text.empty()) continue;
    if (!members.empty()) members += ", ";
    members += QuotedSQL(text);
  }
  if (members.empty()) return "";
  return "(" + std::string(column) + " IN (" + members + "))";
}

}  // namespace

std::string GetToken(std::string_view text, std::string_view separator, int n) {
  if (n < 1) return "";
  std::string_view rest = text;
  for (int i = 1;; ++i) {
    const size_t at = separator.empty() ? std::string_view::npos : rest.find(separator);
    if (at == std::string_view::npos) return i == n ? std::string(rest) : std::string();
    if (i == n) return std::string(rest.substr(0, at));
    rest.remove_prefix(at + separator.size());
  }
}

int CountTokens(std::string_view text, std::string_view separator) {
  if (text.empty()) return 0;
  int count = 1;
  if (separator.empty()) return count;
  for (size_t at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, at + 1)) {
    ++count;
  }
  return count;
}

std::string CutToken(std::string& text, std::string_view separator) {
  const size_t at = separator.empty() ? std::string::npos : text.find(separator);
  std::string head;
  if (at == std::string::npos) {
    head.swap(text);
  } else {
    head = text.substr(0, at);
    text.erase(0, at + separator.size());
  }
  return head;
}

Variant IifVariant(bool flag, const Variant& whenTrue, const Variant& whenFalse) {
  return flag ? whenTrue : whenFalse;
}

std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText,
                        bool trim) {
  std::string result(text);
  if (!oldText.empty() && !SameText(oldText, newText)) {
    if (newText.find(oldText) != std::string_view::npos) {
      throw Exception("ReplaceText: the new text '" + std::string(newText) +
                      "' contains the text it replaces '" + std::string(oldText) + "'");
    }
    // Searching again just before the inserted text finds the same first occurrence
    // as a search from the start: nothing before it has changed.
    size_t at = result.find(oldText);
    while (at != std::string::npos) {
      result.replace(at, oldText.size(), newText);
      const size_t from = at >= oldText.size() - 1 ? at - (oldText.size() - 1) : 0;
      at = result.find(oldText, from);
    }
  }
  return trim ? Trim(result) : result;
}

int CompareFloat(double x, double y) {
  // Reducing a value to 15 significant digits moves it by at most half a unit of
  // its 15th digit, under 1e-14 of its magnitude. Equal values, and values whose
  // difference is beyond the tolerance by more than reducing both can move it,
  // compare the same without reducing; the printing is the costly part.
  if (std::isfinite(x) && std::isfinite(y)) {
    if (x == y) return 0;
    const double difference = x - y;
    if (std::fabs(difference) > 1e-10 + 1e-13 * (std::fabs(x) + std::fabs(y))) {
      return difference > 0 ? 1 : -1;
    }
  }
  const auto reduce = [](double value) {
    char buffer[64];
    const auto printed =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
    return DoublePrefix(std::string_view(buffer, static_cast<size_t>(printed.ptr - buffer))).value;
  };
  const double a = reduce(x), b = reduce(y);
  if (std::fabs(a - b) < 1e-10) return 0;
  return a > b ? 1 : -1;
}

int GetParamKind(const Variant& value) {
  if (!value.IsArray()) return kParamPlain;
  try {
    const Variant& head = value[0];
    if (!head.IsText()) return kParamPlain;
    const std::string text = head.ToString();
    if (text == std::string(1, kListMarker)) return kParamList;
    if (text == std::string(1, kMarkedRange)) return kParamMarkedRange;
  } catch (const std::exception&) {
  }
  return kParamPlain;
}

Variant GetParamValue(const Variant& params, int index, int subIndex, int subSubIndex) {
  const Variant& entry = params[index];
  if (subIndex == -1) return entry;
  if (!entry.IsArray()) return entry.IsEmptyOrNull() ? Variant("") : entry;
  const int kind = GetParamKind(entry);
  if (kind == kParamMarkedRange || kind == kParamList) {
    if (subIndex == 0) subIndex = 1;
    if (subIndex > entry.HighBound()) subIndex = entry.HighBound();
    if (kind == kParamMarkedRange) return entry[subIndex];
  }
  const Variant& element = entry[subIndex];
  if (subSubIndex == -1) return element;
  if (element.IsArray()) {
    int k = subSubIndex;
    if (k < 0) k = 0;
    if (k > element.HighBound()) k = element.HighBound();
    return element[k];
  }
  return element.IsEmptyOrNull() ? Variant("") : element;
}

void AddCondition(std::string& where, std::string_view column, const Variant& value,
                  std::string& condition, int valueType) {
  condition.clear();
  const int kind = GetParamKind(value);
  if (kind == kParamList) {
    condition = ListCondition(column, value);
  } else if (kind == kParamMarkedRange) {
    condition = RangeCondition(column, ElementText(value, 1), ElementText(value, 2), valueType);
  } else if (value.IsArray()) {
    condition = RangeCondition(column, ElementText(value, 0), ElementText(value, 1), valueType);
  } else {
    std::string lower;
    try {
      lower = ParamText(value);
    } catch (const std::exception&) {
    }
    condition = RangeCondition(column, lower, "", valueType);
  }
  if (condition.empty()) return;
  where = where.empty() ? "Where " + condition : where + " and " + condition;
}

}  // namespace kvl
