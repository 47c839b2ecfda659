// Free helpers on texts, numbers and run-parameter variants shared by the batch
// framework and the job steps: cutting texts into pieces, replacing a
// placeholder, comparing amounts, reading nested run parameters and turning a
// run parameter (a value, a range or a list) into a SQL WHERE condition.
//
// Run-parameter shapes: a plain value; a plain range [lower, upper]; a marked
// range [chr(4), lower, upper]; a list [chr(5), member, ...] whose members may be
// arrays (their element 0 counts). Empty or null counts as an empty text.
#pragma once

#include <string>
#include <string_view>

#include "kvl/Variant.h"

namespace kvl {

inline constexpr char kMarkedRange = '\x04';
inline constexpr char kListMarker = '\x05';

// The n-th (from 1) piece of text split at separator; "" when there are fewer
// pieces or n < 1. An empty separator never occurs.
std::string GetToken(std::string_view text, std::string_view separator, int n);
// 0 for an empty text, else the (overlapping) occurrences of separator + 1.
int CountTokens(std::string_view text, std::string_view separator);
// The part before the first separator; text keeps the part after it (or becomes
// empty when the separator does not occur).
std::string CutToken(std::string& text, std::string_view separator);
Variant IifVariant(bool flag, const Variant& whenTrue, const Variant& whenFalse);
// Replaces every occurrence of oldText by newText, searching again from the start
// after each replacement; nothing changes when oldText is empty or equals newText
// without regard to case. Raises kvl::Exception naming both texts when newText
// contains oldText (the replacement would never end).
std::string ReplaceText(std::string_view text, std::string_view oldText, std::string_view newText,
                        bool trim);
// -1, 0 or 1; numbers reduced to 15 significant digits and equal within 1e-10.
int CompareFloat(double x, double y);
// The run-parameter value params[index][subIndex][subSubIndex] with the clamping
// rules of ranges and lists; -1 stops at that level. An index outside params
// raises EVariantBoundsError.
Variant GetParamValue(const Variant& params, int index, int subIndex = -1, int subSubIndex = -1);
// The kinds of run-parameter value that GetParamKind tells apart.
inline constexpr int kParamPlain = -1;  // a value, or a plain range
inline constexpr int kParamMarkedRange = 0;
inline constexpr int kParamList = 1;
int GetParamKind(const Variant& value);

// AddCondition's value types: how a column's bounds are written.
inline constexpr int kConditionText = 1;        // text column: bounds quoted as they are
inline constexpr int kConditionNumeric = 2;     // numeric column: bounds trimmed, see below
inline constexpr int kConditionNumericAlt = 3;  // the other code of a numeric column, as 2
// Builds the condition for column from a run-parameter value into `condition` and
// appends it to `where` ("Where " + condition, or where + " and " + condition).
// A numeric column's bound goes in unquoted when it is a plain number and quoted
// otherwise, so that no bound can change the statement; list members are always
// quoted. An empty value or another value type adds nothing.
void AddCondition(std::string& where, std::string_view column, const Variant& value,
                  std::string& condition, int valueType);
}  // namespace kvl
