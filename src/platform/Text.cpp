// Code-page conversion with iconv, UTF-8 with utfcpp, and the platform's small
// text helpers.
#include "platform/Text.h"

#include <iconv.h>
#include <utf8.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "kvl/Exception.h"
#include "platform/Numbers.h"
#include "platform/Registry.h"

namespace kvl {
namespace {

// Converts text between UTF-8 and a machine code page through iconv, and between UTF-8 and UTF-16
// through utfcpp, alongside byte-level helpers for walking, trimming, casing and parsing text.
// ToAnsi and FromAnsi return the input unchanged for code page 65001 or pure-ASCII input.
// Otherwise they map the code page to an iconv name here (65001 to "UTF-8", any other n to
// "CP<n>", so 1252 gives "CP1252") and let a Converter run the bytes, writing "?" where a
// character cannot be converted. When no code page is given, AnsiCodePage reads it from the
// registry. NextCodePoint is the single step that Utf8SequenceLength and Utf8Offset build on.
std::string EncodingOf(int codePage) {
  switch (codePage) {
    case 936:
      return "CP936";
    case 950:
      return "CP950";
    case 437:
      return "CP437";
    case 65001:
      return "UTF-8";
    default:
      return "CP" + std::to_string(codePage);
  }
}

// One iconv conversion descriptor, closed when it goes out of scope.
class Converter {
 public:
  // iconv_open reports failure as (iconv_t)-1, which becomes an Exception naming the code page, so
  // every constructed Converter holds an open descriptor for its destructor to close.
  Converter(const std::string& to, const std::string& from, int codePage)
      : cd_(iconv_open(to.c_str(), from.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw Exception("Code page " + std::to_string(codePage) + " is not supported");
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts; on an input sequence that cannot be converted, writes `replacement`
  // and skips `skip(in)` bytes of input.
  template <typename Skip>
  std::string Run(std::string_view input, std::string_view replacement, Skip skip) {
    std::string out;
    out.reserve(input.size() * 2 + 8);
    // iconv's signature takes char** for its input, but it only reads through it, so casting away
    // const here leaves the caller's text untouched.
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    char buffer[1024];
    // The fixed buffer is appended after every call, even a failing one, so nothing converted
    // before a full buffer or a bad sequence is lost.
    while (inLeft > 0) {
      char* outPtr = buffer;
      size_t outLeft = sizeof buffer;
      const size_t rc = iconv(cd_, &in, &inLeft, &outPtr, &outLeft);
      out.append(buffer, sizeof buffer - outLeft);
      if (rc == static_cast<size_t>(-1)) {
        // E2BIG only means the buffer filled up; it has just been emptied into out, and the next
        // call resumes where this one stopped.
        if (errno == E2BIG) continue;
        if (errno == EILSEQ || errno == EINVAL) {
          out.append(replacement);
          // skip gives the length of the bad sequence, and min keeps the step inside the remaining
          // input; every skip used here returns at least 1, so the loop always advances.
          const size_t n = std::min(inLeft, skip(in, inLeft));
          in += n;
          inLeft -= n;
          // Resets the conversion state so the character after the skipped bytes starts from the
          // initial shift state.
          iconv(cd_, nullptr, nullptr, nullptr, nullptr);
          continue;
        }
        // Any other error ends the loop, and the result holds what was converted up to that point.
        break;
      }
    }
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    // With null input iconv writes the bytes that return a stateful encoding to its initial state;
    // for a stateless one it writes nothing.
    iconv(cd_, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    return out;
  }

 private:
  iconv_t cd_;
};

// Length of the UTF-8 character that starts at p (at least 1).
size_t Utf8SequenceLength(const char* p, size_t left) {
  // An invalid byte gives 1, and a valid two-byte character such as "é" (C3 A9) gives 2.
  size_t pos = 0;
  NextCodePoint(std::string_view(p, left), pos);
  return pos;
}

// The text with every invalid UTF-8 sequence replaced by `replacement`.
std::string ValidUtf8(std::string_view text, char32_t replacement) {
  if (utf8::is_valid(text.begin(), text.end())) return std::string(text);
  std::string valid;
  valid.reserve(text.size());
  utf8::replace_invalid(text.begin(), text.end(), std::back_inserter(valid), replacement);
  return valid;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsAscii(std::string_view s) {
  return FirstNonAscii(s) == s.size();
}

}  // namespace

// For "abcdefgh" followed by C3 A9 (10 bytes), the first word is all ASCII, at becomes 8, no
// further full word fits, and the byte loop stops at 8. When a word has a high bit, the break
// leaves at on that word's first byte, and the byte loop finds the exact position.
size_t FirstNonAscii(std::string_view text, size_t from) {
  // Eight bytes are tested at once: most texts are mostly ASCII.
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  size_t at = from;
  for (; at + sizeof(uint64_t) <= text.size(); at += sizeof(uint64_t)) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    if (word & kHighBits) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

int AnsiCodePage() {
  try {
    TRegistry registry(RootKey::LocalMachine);
    if (!registry.OpenKeyReadOnly("SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage")) return 936;
    const std::string value = Trim(registry.ReadString("ACP"));
    const NumberPrefix<long long> cp = IntegerPrefix(value);
    // used must cover the whole value, so "936x" is rejected; an empty value and zero or negative
    // numbers also fall back to 936.
    if (value.empty() || cp.used != value.size() || cp.value <= 0) return 936;
    return static_cast<int>(cp.value);
  } catch (const Exception&) {
    return 936;
  }
}

std::string ToAnsi(std::string_view utf8, int codePage) {
  // UTF-8 needs no conversion for 65001, and ASCII bytes are the same in every code page, so iconv
  // is not opened at all.
  if (codePage == 65001 || IsAscii(utf8)) return std::string(utf8);
  Converter converter(EncodingOf(codePage), "UTF-8", codePage);
  // Only characters the code page cannot hold are left for the converter to skip.
  return converter.Run(ValidUtf8(utf8, U'?'), "?", Utf8SequenceLength);
}

std::string ToAnsi(std::string_view utf8) {
  return ToAnsi(utf8, AnsiCodePage());
}

std::string FromAnsi(std::string_view bytes, int codePage) {
  if (codePage == 65001 || IsAscii(bytes)) return std::string(bytes);
  Converter converter("UTF-8", EncodingOf(codePage), codePage);
  // In this direction each byte the code page rejects is skipped on its own and becomes one "?".
  return converter.Run(bytes, "?", [](const char*, size_t) { return size_t{1}; });
}

std::string FromAnsi(std::string_view bytes) {
  return FromAnsi(bytes, AnsiCodePage());
}

std::u16string Utf8ToUtf16(std::string_view utf8) {
  // After replacement the text is valid, so the unchecked conversion is enough; UTF-16 needs at
  // most as many units as UTF-8 has bytes, which makes the reservation sufficient.
  const std::string valid = ValidUtf8(utf8, 0xFFFD);
  std::u16string out;
  out.reserve(valid.size());
  utf8::unchecked::utf8to16(valid.begin(), valid.end(), std::back_inserter(out));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, and i skips the low half.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      // A high surrogate without a following low one, or a low surrogate on its own, becomes
      // U+FFFD.
      cp = 0xFFFD;
    }
    utf8::unchecked::append(cp, std::back_inserter(out));
  }
  return out;
}

char32_t NextCodePoint(std::string_view text, size_t& pos) {
  // The longest sequence is four bytes: a window of four holds the whole
  // character, and it is valid exactly when validation gets past it.
  const char* const start = text.data() + pos;
  const char* const windowEnd = start + std::min<size_t>(4, text.size() - pos);
  // For the lone byte C3 the window is one byte, the sequence is cut short, find_invalid returns
  // start, and one byte is consumed. For "é" followed by "ab", validation stops past "é", so two
  // bytes are consumed.
  if (utf8::find_invalid(start, windowEnd) == start) {
    ++pos;
    return kInvalidCodePoint;
  }
  const char* next = start;
  const char32_t cp = utf8::unchecked::next(next);
  pos += static_cast<size_t>(next - start);
  return cp;
}

size_t Utf8Length(std::string_view text) {
  size_t count = 0;
  for (auto at = text.begin(); at != text.end();) {
    const auto invalid = utf8::find_invalid(at, text.end());
    // For "a", FF, "b": the first pass counts 1 valid character, the invalid byte adds 1, and the
    // rest adds 1, for 3, the same count NextCodePoint steps give.
    count += static_cast<size_t>(utf8::unchecked::distance(at, invalid));
    if (invalid == text.end()) break;
    ++count;  // the invalid byte
    at = invalid + 1;
  }
  return count;
}

size_t Utf8Offset(std::string_view text, size_t index) {
  size_t pos = 0;
  // Each invalid byte counts as one index here too, and an index past the end stops at
  // text.size().
  for (size_t i = 0; i < index && pos < text.size(); ++i) NextCodePoint(text, pos);
  return pos;
}

std::optional<double> ParsePlainNumber(std::string_view text) {
  // from_chars takes no "+" and also reads "inf" and "nan": the sign is looked
  // at here, and a digit or the point must follow it.
  const size_t sign = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
  // "+.5" and "-3" pass this check; "+", "" and "-inf" return nullopt before from_chars sees them.
  if (sign >= text.size() || !(text[sign] == '.' || IsDigit(text[sign]))) return std::nullopt;
  const std::string_view number = text[0] == '+' ? text.substr(1) : text;
  double value = 0;
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  // Any unread text, such as "1.5x" or surrounding spaces, rejects the whole input.
  if (end != number.data() + number.size()) return std::nullopt;
  if (error == std::errc::result_out_of_range) {
    return DoublePrefix(number).value;  // infinity or 0
  }
  if (error != std::errc()) return std::nullopt;
  return value;
}

std::string Trim(std::string_view text) {
  // Every byte up to 32, tabs and newlines included, is trimmed, so "\t ab \n" gives "ab".
  return TrimLeft(TrimRight(text));
}

std::string TrimLeft(std::string_view text) {
  size_t b = 0;
  while (b < text.size() && static_cast<unsigned char>(text[b]) <= ' ') ++b;
  return std::string(text.substr(b));
}

std::string TrimRight(std::string_view text) {
  size_t e = text.size();
  while (e > 0 && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
  return std::string(text.substr(0, e));
}

std::string UpperCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    // Only ASCII letters change; the bytes of a multibyte UTF-8 character are all 0x80 or above
    // and are left alone.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

std::string LowerCase(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool SameText(std::string_view a, std::string_view b) {
  // ASCII case mapping never changes the length, so texts of different sizes can be rejected at
  // once.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kvl
