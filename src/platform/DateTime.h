// Dates and times as the system keeps them: a TDateTime is a count of days since
// 1899-12-30 whose fraction is the time of day (the OLE date), in local time.
//
// Texts:
// - DefaultDateTimeText: short date, a blank, long time, as on a zh-CN machine:
//   "yyyy/m/d h:nn:ss" (2024/3/5 9:07:02); a value without time of day gives the
//   date alone, as the platform's DateTimeToStr does.
// - FormatDateTime understands yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss, z,
//   zzz, "/" (date separator), ":" (time separator); any other character is
//   copied; text between double or single quotes is copied without them.
// - FloatToStr: the platform's general float text: at most 15 significant
//   digits, fixed notation unless the exponent is >= 15 or the value is below
//   0.00001, scientific as "1E-11", "1.5E20".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvl {

using TDateTime = double;

struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};

TDateTime EncodeDateTime(const DateTimeParts& parts);
DateTimeParts DecodeDateTime(TDateTime value);

// The local date and time now, read through the environment's clock (Env.h), so
// tests can fix it.
TDateTime Now();
TDateTime Today();

std::string FormatDateTime(std::string_view format, TDateTime value);
std::string DefaultDateTimeText(TDateTime value);
// Parses "yyyy/m/d", "yyyy-m-d" or either followed by " h:nn[:ss[.zzz]]"; false when the
// text is no date.
bool TryParseDateTime(std::string_view text, TDateTime& value);

std::string FloatToStr(double value);

}  // namespace kvl
