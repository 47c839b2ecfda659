// Date-time arithmetic and the date, time and float texts of the platform.
#include "platform/DateTime.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "platform/Env.h"
#include "platform/Numbers.h"

namespace kvl {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

// Day zero of every TDateTime: EncodeDateTime counts days from it and DecodeDateTime adds the
// whole days back to it, so 1900/1/1 is 2 and 1899/12/29 is -1.
constexpr sys_days kOleEpoch{std::chrono::year{1899} / 12 / 30};

// The day of a date: a month beyond 12 runs on into the next years, a day beyond
// the month's end into the next months (2024/2/31 is 2024/3/2).
sys_days DayOf(int year, int month, int day) {
  // Adding the months to January lets a month out of range roll over in either direction: month 14
  // of 2024 gives February 2025, and month 0 gives December 2023.
  const std::chrono::year_month first =
      std::chrono::year{year} / std::chrono::January + std::chrono::months{month - 1};
  // Counting from the first of the month lets the day roll over too: 2024/2/31 is 2024/2/1 plus 30
  // days, which is 2024/3/2, and day 0 is the last day of the month before.
  return sys_days{first / 1} + days{day - 1};
}

std::string Pad(int value, int width) {
  char buf[16];
  // Zero-pads to at least `width` characters, but a wider value is written in full: 5 at width 2
  // is "05", while 2024 at width 2 stays "2024".
  std::snprintf(buf, sizeof buf, "%0*d", width, value);
  return buf;
}

}  // namespace

TDateTime EncodeDateTime(const DateTimeParts& p) {
  // Each part may be out of range, since DayOf rolls the month and day over.
  const double day = static_cast<double>((DayOf(p.year, p.month, p.day) - kOleEpoch).count());
  // The time of day in milliseconds: 9:07:02.000 is ((9*60+7)*60+2)*1000 = 32822000, a fraction of
  // 0.37988 of a day.
  const double ms = ((p.hour * 60.0 + p.minute) * 60.0 + p.second) * 1000.0 + p.millisecond;
  // Times of dates before the epoch are kept positive, as the OLE date does.
  return day >= 0 ? day + ms / 86400000.0 : day - ms / 86400000.0;
}

DateTimeParts DecodeDateTime(TDateTime value) {
  DateTimeParts p;
  double whole = std::trunc(value);
  // Truncating toward zero and taking the absolute fraction undoes the negative encoding: -1.25
  // gives whole -1 (1899/12/29) and a fraction of 0.25, which is 06:00.
  double fraction = std::fabs(value - whole);
  int64_t ms = static_cast<int64_t>(std::llround(fraction * 86400000.0));
  // When the rounding reaches 86400000, the time becomes 0 and the whole part moves one day
  // further from zero.
  if (ms >= 86400000) {  // rounding reached the next day
    ms -= 86400000;
    whole += value >= 0 ? 1 : -1;
  }
  const std::chrono::year_month_day date{kOleEpoch + days{static_cast<int64_t>(whole)}};
  p.year = static_cast<int>(date.year());
  p.month = static_cast<int>(static_cast<unsigned>(date.month()));
  p.day = static_cast<int>(static_cast<unsigned>(date.day()));
  // The milliseconds are split from the smallest unit up: 32822000 gives 0 ms, 32822 % 60 = 2 s,
  // 547 % 60 = 7 min and 9 h.
  p.millisecond = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.hour = static_cast<int>(ms / 3600000);
  return p;
}

TDateTime Now() {
  // Going through Env::Default lets a FixedClockEnv installed with ScopedEnv decide what Now and
  // Today return.
  return Env::Default().NowLocal();
}

TDateTime Today() {
  // Flooring keeps the day and drops the time of day.
  return std::floor(Now());
}

namespace {

// The fields of a format that are written as plain numbers, by their letter.
struct NumberField {
  char letter;
  // A pointer to the member of DateTimeParts that the letter writes.
  int DateTimeParts::*value;
  // The padded width, which is also the longest run that one field takes.
  int width;
};
constexpr NumberField kNumberFields[] = {
    {'m', &DateTimeParts::month, 2},  {'d', &DateTimeParts::day, 2},
    {'h', &DateTimeParts::hour, 2},   {'n', &DateTimeParts::minute, 2},
    {'s', &DateTimeParts::second, 2}, {'z', &DateTimeParts::millisecond, 3},
};

}  // namespace

std::string FormatDateTime(std::string_view format, TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  std::string out;
  size_t i = 0;
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    const char c = format[i];
    const char lower = static_cast<char>(c | 0x20);
    if (c == '"' || c == '\'') {
      const size_t end = format.find(c, i + 1);
      // A quote with no closing quote copies the rest of the format, so "'at h" gives "at h"
      // literally.
      const size_t stop = end == std::string_view::npos ? format.size() : end;
      out.append(format.substr(i + 1, stop - i - 1));
      i = stop == format.size() ? stop : stop + 1;
      continue;
    }
    // A number field: one letter writes the value as it is, a longer run (up
    // to the field's width) pads it to the width.
    const NumberField* field =
        std::find_if(std::begin(kNumberFields), std::end(kNumberFields),
                     [lower](const NumberField& f) { return f.letter == lower; });
    if (field != std::end(kNumberFields)) {
      // A run longer than the width is split: with month 3, "mmm" takes "mm" and writes "03", then
      // the third m writes "3", giving "033".
      const size_t n = std::min<size_t>(run(lower), static_cast<size_t>(field->width));
      const int number = p.*(field->value);
      // With month 3, "m" gives "3" and "mm" gives "03".
      out += n == 1 ? std::to_string(number) : Pad(number, field->width);
      i += n;
      continue;
    }
    size_t n = 0;
    switch (lower) {
      case 'y':
        n = run('y');
        // For 2024, "y" and "yy" both give "24". Three or more y are taken as one run and give
        // "2024", so "yyyyy" is also "2024".
        out += n <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
        break;
      default:
        n = 1;
        // Separators such as "/" and ":" come out exactly as written.
        out += c;
        break;
    }
    i += n;
  }
  return out;
}

std::string DefaultDateTimeText(TDateTime value) {
  const DateTimeParts p = DecodeDateTime(value);
  // The test is on the decoded parts, so a time that rounds to 0 ms also gives the date alone.
  if (p.hour == 0 && p.minute == 0 && p.second == 0 && p.millisecond == 0) {
    return FormatDateTime("yyyy/m/d", value);
  }
  return FormatDateTime("yyyy/m/d h:nn:ss", value);
}

bool TryParseDateTime(std::string_view text, TDateTime& value) {
  std::string s(text);
  DateTimeParts p;
  int consumed = 0;
  char sep1 = 0, sep2 = 0;
  // %n records how far the date reached, so the time part can be read from there. Both separators
  // must be the same character, which rejects "2024/3-5".
  if (std::sscanf(s.c_str(), "%d%c%d%c%d%n", &p.year, &sep1, &p.month, &sep2, &p.day, &consumed) !=
          5 ||
      sep1 != sep2 || (sep1 != '/' && sep1 != '-')) {
    return false;
  }
  // Any day up to 31 passes for any month, and DayOf then rolls it over: 2024/2/31 becomes
  // 2024/3/2.
  if (p.month < 1 || p.month > 12 || p.day < 1 || p.day > 31) return false;
  std::string rest = s.substr(consumed);
  if (!rest.empty()) {
    int used = 0;
    double seconds = 0;
    // The blank in the format matches any amount of white space, including none, and both the hour
    // and the minute must be present.
    if (std::sscanf(rest.c_str(), " %d:%d%n", &p.hour, &p.minute, &used) != 2) return false;
    std::string tail = rest.substr(used);
    if (!tail.empty()) {
      const NumberPrefix<double> number = DoublePrefix(std::string_view(tail).substr(1));
      // The tail must be ':' followed by a number that fills the rest of the text: for ":02.5" the
      // number takes 4 characters and the tail is 5 long.
      if (tail[0] != ':' || number.used == 0 || number.used + 1 != tail.size()) return false;
      seconds = number.value;
      p.second = static_cast<int>(seconds);
      // 2.5 seconds gives second 2 and millisecond 500.
      p.millisecond = static_cast<int>(std::lround((seconds - p.second) * 1000));
    }
    // This check runs only when there is a time part. A date alone keeps hour, minute and second
    // at 0.
    if (p.hour > 23 || p.minute > 59 || p.second > 59) return false;
  }
  value = EncodeDateTime(p);
  return true;
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  // Also catches -0, which gives "0".
  if (value == 0) return "0";
  // A whole number of at most 15 digits (most amounts) is its digits.
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    char digits[24];
    const char* last =
        std::to_chars(digits, digits + sizeof digits, static_cast<long long>(value)).ptr;
    return std::string(static_cast<const char*>(digits), last);
  }
  // d.dddddddddddddde[+-]x: 15 significant digits, "." in every process locale
  char buf[64];
  const char* const end =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14).ptr;
  const std::string_view s(buf, static_cast<size_t>(end - buf));
  const size_t epos = s.find('e');
  // The power of ten comes from the text after the 'e': "e-01" gives -1.
  const int exponent = static_cast<int>(IntegerPrefix(s.substr(epos + 1)).value);
  std::string_view mantissa = s.substr(0, epos);
  const bool negative = mantissa[0] == '-';
  if (negative) mantissa.remove_prefix(1);
  char digitBuf[32];
  size_t count = 0;
  digitBuf[count++] = mantissa[0];
  // Skips the '.' at index 1 of the mantissa, and the loop below trims trailing zeros: 0.1 leaves
  // the digits "1".
  for (const char c : mantissa.substr(2)) digitBuf[count++] = c;
  while (count > 1 && digitBuf[count - 1] == '0') --count;
  const std::string_view digits(digitBuf, count);
  std::string out;  // mostly short enough to need no storage of its own
  if (negative) out += '-';
  // The test for small values uses the value itself, not its rounded digits: 1.5e20 gives "1.5E20"
  // and 1e-11 gives "1E-11".
  if (exponent >= 15 || std::fabs(value) < 0.00001) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'E';
    out += std::to_string(exponent);
  } else if (exponent < 0) {
    out += "0.";
    // -exponent-1 zeros follow the point: 0.00123 has exponent -3, so the result is "0." + "00" +
    // "123".
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const size_t intLen = static_cast<size_t>(exponent) + 1;
    // Rounding to 15 digits can leave no fraction: 123456789012345.6 has the digits
    // "123456789012346" and an intLen of 15, so the result is written without a point.
    if (digits.size() <= intLen) {
      out += digits;
      out.append(intLen - digits.size(), '0');
    } else {
      // 123.45 has exponent 2, so intLen is 3 and the digits "12345" split into "123.45".
      out += digits.substr(0, intLen);
      out += '.';
      out += digits.substr(intLen);
    }
  }
  return out;
}

}  // namespace kvl
