// Text conversion between UTF-8, the ANSI code pages and UTF-16.
#include "platform/Text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "kvl/Exception.h"

namespace kvl {
namespace {

TEST(TextTest, ConvertsThroughTheCodePages) {
  const std::string chinese = "\xE4\xB8\xAD\xE6\x96\x87";  // two characters
  EXPECT_EQ(ToAnsi(chinese, 936), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(FromAnsi("\xD6\xD0\xCE\xC4", 936), chinese);
  EXPECT_EQ(ToAnsi(chinese, 950), "\xA4\xA4\xA4\xE5");
  EXPECT_EQ(ToAnsi("abc", 437), "abc");
}

TEST(TextTest, NeverDropsACharacterSilently) {
  EXPECT_EQ(ToAnsi("a\xE4\xB8\xAD"
                   "b",
                   437),
            "a?b");
  EXPECT_EQ(FromAnsi("a\xFF"
                     "b",
                     936),
            "a?b");
  EXPECT_THROW(ToAnsi("\xE4\xB8\xAD", 99999), Exception);  // unknown code page
}

TEST(TextTest, CodePageComesFromTheRegistryFile) {
  EXPECT_EQ(AnsiCodePage(), 936);  // no registry file: the default
  // ctest runs tests at the same time: a name of this process's own
  const std::string path = ::testing::TempDir() + "acp-" + std::to_string(::getpid()) + ".reg";
  std::ofstream(path) << "Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage]\n"
                         "\"ACP\"=\"950\"\n";
  const char* previous = std::getenv("KVL_REGISTRY_FILE");
  const std::string saved = previous ? previous : "";
  ::setenv("KVL_REGISTRY_FILE", path.c_str(), 1);
  EXPECT_EQ(AnsiCodePage(), 950);
  ::setenv("KVL_REGISTRY_FILE", saved.c_str(), 1);
  std::remove(path.c_str());
}

TEST(TextTest, WideTextAndTrimming) {
  const std::u16string wide = Utf8ToUtf16("A\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(wide.size(), 4u);  // the emoji is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(wide), "A\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_TRUE(SameText("Velmora", "VELMORA"));
}

// The first byte that is not ASCII, on either side of an eight-byte word.
TEST(TextTest, FirstNonAsciiFindsTheFirstHighByte) {
  const std::string ascii = "0123456789abcdefg";  // 17 bytes: two words and one more
  const struct {
    std::string text;
    size_t from;
    size_t expected;
  } cases[] = {
      {"", 0, 0},
      {ascii, 0, 17},
      {ascii, 9, 17},
      {"\xE4" + ascii, 0, 0},
      {ascii.substr(0, 7) + "\xE4" + ascii, 0, 7},
      {ascii.substr(0, 8) + "\xE4" + ascii, 0, 8},
      {ascii + "\xE4", 0, 17},
      {"\xE4" + ascii + "\xE4", 1, 18},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FirstNonAscii(c.text, c.from), c.expected) << c.text.size() << " from " << c.from;
  }
}

TEST(TextTest, InvalidUtf8BecomesAReplacementNeverLostText) {
  const struct {
    const char* utf8;
    std::u16string wide;
    const char* ansi437;
  } cases[] = {
      {"a\x80"
       "b",
       u"a\uFFFD"
       u"b",
       "a?b"},  // a stray continuation byte
      {"a\xE4\xB8"
       "b",
       u"a\uFFFD"
       u"b",
       "a?b"},                           // a sequence cut short: the letter after it stays
      {"a\xC0\xAF", u"a\uFFFD", "a?"},   // an overlong form
      {"\xED\xA0\x80", u"\uFFFD", "?"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.utf8;
    EXPECT_EQ(ToAnsi(c.utf8, 437), c.ansi437) << c.utf8;
  }
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800"
                        u"b"),
            "a\xEF\xBF\xBD"
            "b");  // an unpaired surrogate
}

TEST(TextTest, WalksUtf8CharacterByCharacter) {
  // "A", a two-byte, a three-byte and a four-byte character, then a stray byte.
  const std::string text = "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xFF";
  const char32_t expected[] = {U'A', 0xE9, 0x4E2D, 0x1F600, kInvalidCodePoint};
  const size_t offsets[] = {0, 1, 3, 6, 10, 11};
  size_t pos = 0;
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(pos, offsets[i]);
    EXPECT_EQ(Utf8Offset(text, i), offsets[i]);
    EXPECT_EQ(NextCodePoint(text, pos), expected[i]) << i;
  }
  EXPECT_EQ(pos, text.size());
  EXPECT_EQ(Utf8Offset(text, 99), text.size());
  EXPECT_EQ(Utf8Length(text), std::size(expected));
  EXPECT_EQ(Utf8Length(""), 0u);
  EXPECT_EQ(Utf8Length("\xE4\xB8"), 2u);  // a cut-short sequence: each byte on its own
}

TEST(TextTest, ParsesPlainNumbersOnly) {
  const std::pair<const char*, double> numbers[] = {
      {"12", 12},          {"+12", 12},       {"-1.5", -1.5},  {".5", 0.5},
      {"5.", 5},           {"1.5E-2", 0.015}, {"-2e+2", -200}, {"1e3", 1000},
      {"1e999", HUGE_VAL}, {"1e-999", 0},  // beyond the range of double
  };
  for (const auto& [text, value] : numbers) EXPECT_EQ(ParsePlainNumber(text), value) << text;
  for (const char* text :
       {"", "+", "-.", ".", "+-5", "1e", "1.2.3", " 5", "5 ", "inf", "nan", "0x1A", "1,5"}) {
    EXPECT_EQ(ParsePlainNumber(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace kvl
