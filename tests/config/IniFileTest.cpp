// Profile files written to disk and read back with the profile rules.
#include "config/IniFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigTestSupport.h"
#include "platform/Env.h"

namespace kvl {
namespace {

using test::ScopedRegistry;
using test::TempDir;
using test::WriteBytes;

// Lines end in CRLF up to [other] and in bare LF after it. Main appears twice under different
// case, and Dup appears in three spellings.
const char* const kProfile =
    "top=before any section\r\n"
    "[ Main ]\r\n"
    "; Key=commented out\r\n"
    "Key = value with blanks \r\n"
    "Quoted=\"  padded  \"\r\n"
    "Single='x'\r\n"
    "Mismatch=\"x'\r\n"
    "Dup=first\r\n"
    "DUP=second\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "Url=http://host/a=b\r\n"
    "Num= 42 \r\n"
    "Hex=0x1F\r\n"
    "AllBits=0xFFFFFFFF\r\n"
    "Neg=-5\r\n"
    "Bad=12abc\r\n"
    "Huge=99999999999\r\n"
    "[other]\n"
    "a=1\n"
    "[MAIN]\n"
    "Later=yes\n"
    "Dup=third\n";

class IniFileTest : public ::testing::Test {
 protected:
  TempDir dir_;
  // Written after dir_ exists. It has no installation key and no code page, and it is removed
  // before the folder.
  ScopedRegistry registry_{dir_.Path(), std::nullopt};
};

TEST_F(IniFileTest, ReadsValuesByTheProfileRules) {
  WriteBytes(dir_.Path() + "a.ini", kProfile);
  const TIniFile file(dir_.Path() + "a.ini");
  struct Case {
    std::string section, key, value;
  };
  // Section and key names match without regard to case or surrounding blanks. Values are trimmed
  // unless wrapped in matching quotes, which are then removed. The first duplicate key wins, even
  // over one in a later same-named section. A line without "=" and a key before any section are
  // never found. Only the first "=" splits.
  const std::vector<Case> cases = {
      {"main", "KEY", "value with blanks"},
      {"Main", "Quoted", "  padded  "},
      {"Main", "Single", "x"},
      {"Main", "Mismatch", "\"x'"},
      {"Main", "Dup", "first"},
      {"Main", "Empty", ""},
      {"Main", "NoEquals", "(default)"},
      {"Main", "Url", "http://host/a=b"},
      {"Main", "Later", "yes"},
      {"Main", "top", "(default)"},
      {"Main", "Missing", "(default)"},
      {"Nowhere", "Key", "(default)"},
      {"Other", "A", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(file.ReadString(c.section, c.key, "(default)"), c.value) << c.section << "." << c.key;
  }
  struct IntCase {
    std::string key;
    int value;
  };
  // Reads decimal or 0x hex. 0xFFFFFFFF wraps to -1. Trailing letters, a value over 32 bits, an
  // empty value or a missing key give the default 7.
  const std::vector<IntCase> ints = {{"Num", 42},  {"Hex", 31},    {"AllBits", -1},
                                     {"Neg", -5},  {"Bad", 7},     {"Huge", 7},
                                     {"Empty", 7}, {"Missing", 7}, {"Mismatch", 7}};
  for (const IntCase& c : ints) EXPECT_EQ(file.ReadInteger("Main", c.key, 7), c.value) << c.key;
}

TEST_F(IniFileTest, ListsSectionsAndKeysInFileOrder) {
  WriteBytes(dir_.Path() + "a.ini", kProfile);
  const TIniFile file(dir_.Path() + "a.ini");
  TStringList list;
  file.ReadSections(list);
  // Each section is listed once, spelled as it first appears ("Main", not "MAIN").
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"Main", "other"}));
  EXPECT_TRUE(file.SectionExists("OTHER"));
  // "top" is a key before any section, not a section.
  EXPECT_FALSE(file.SectionExists("top"));
  file.ReadSection("other", list);
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"a"}));
  WriteBytes(dir_.Path() + "b.ini", "[Paths]\nP=one\nQ = two\np=three\n");
  TIniFile(dir_.Path() + "b.ini").ReadSectionValues("paths", list);
  // The duplicate "p" keeps its own spelling but shows the first value, "one", because its value
  // is looked up by name. The blanks around "Q = two" are trimmed.
  EXPECT_EQ(list.Lines(), (std::vector<std::string>{"P=one", "Q=two", "p=one"}));
}

TEST_F(IniFileTest, MissingFileGivesEveryDefault) {
  const TIniFile file(dir_.Path() + "none.ini");
  EXPECT_EQ(file.ReadString("Main", "Key", "d"), "d");
  EXPECT_EQ(file.ReadInteger("Main", "Num", 3), 3);
  EXPECT_FALSE(file.SectionExists("Main"));
  EXPECT_EQ(file.Problem(), "");  // a missing file is no problem, only an empty one
}

// A file too large to read is named as such, not taken for one without keys.
TEST_F(IniFileTest, AFileOverTheLimitIsNamedTooLarge) {
  const std::string path = dir_.Path() + "large.ini";
  WriteBytes(path, "[DBE Setting]\r\nMainServerName=db\r\n");
  // One byte past Env::kReadFileLimit. The expected message shows that limit as 67108864.
  std::filesystem::resize_file(path, Env::kReadFileLimit + 1);  // sparse: no disk used
  const TIniFile file(path);
  EXPECT_EQ(file.Problem(), path + " is larger than 67108864 bytes");
  EXPECT_EQ(file.ReadString("DBE Setting", "MainServerName", "(none)"), "(none)");
}

// Reading and looking up compare names a number of times in proportion to the
// sections and keys, not to their square: a file of 4N sections takes about
// four times the comparisons of one of N.
TEST_F(IniFileTest, ReadingGrowsWithTheFileNotItsSquare) {
  // Each section holds Key and key with the same number, so every lookup meets a duplicate.
  // WorkDLLPath repeats P0 to P49, yet ReadSectionValues returns one line per key line.
  const auto namesCompared = [this](int sections) {
    std::string text;
    for (int i = 0; i < sections; ++i) {
      const std::string n = std::to_string(i);
      text += "[Section" + n + "]\nKey" + n + "=a\nkey" + n + "=b\nOther=" + n + "\n";
    }
    text += "[WorkDLLPath]\n";
    for (int i = 0; i < sections; ++i) text += "P" + std::to_string(i % 50) + "=x\n";
    WriteBytes(dir_.Path() + "many.ini", text);
    const TIniFile file(dir_.Path() + "many.ini");
    const std::string last = std::to_string(sections - 1);
    // Looks up the very last section and key, reaching the far end of the file.
    EXPECT_EQ(file.ReadString("SECTION" + last, "KEY" + last, ""), "a");
    TStringList lines;
    file.ReadSectionValues("WorkDLLPath", lines);
    EXPECT_EQ(lines.Count(), sections);
    return file.NamesCompared();
  };
  const size_t small = namesCompared(2000);
  const size_t large = namesCompared(8000);
  // With four times the sections, linear work gives about 4x. The 5x limit leaves room for
  // overhead, and a square-law cost would give about 16x.
  EXPECT_LE(large, 5 * small) << small << " at 2000 sections, " << large << " at 8000";
}

TEST_F(IniFileTest, DecodesTheAnsiCodePageAndSurvivesInvalidBytes) {
  struct Case {
    std::optional<int> acp;
    std::string bytes, value;
  };
  // Without an ACP entry the bytes are read as CP936. ACP 950 switches to Big5. Bytes that do not
  // decode become "?".
  const std::vector<Case> cases = {
      {std::nullopt, "\xC3\xDC\xC2\xEB", "密码"},  // CP936
      {950, "\xB1\x4B", "密"},                     // Big5 on a machine with ACP 950
      {std::nullopt,
       "A\xFF"
       "B\x81",
       "A?B?"},  // not CP936
  };
  for (const Case& c : cases) {
    // Rewrites the registry file in the same folder for each case. Only the code page changes.
    const ScopedRegistry registry(dir_.Path(), std::nullopt, c.acp);
    WriteBytes(dir_.Path() + "c.ini", "[S]\r\nK=" + c.bytes);
    EXPECT_EQ(TIniFile(dir_.Path() + "c.ini").ReadString("S", "K", ""), c.value) << c.value;
  }
}

TEST_F(IniFileTest, ByteOrderMarkChoosesUnicode) {
  // A UTF-16LE file: the FF FE byte order mark, then each unit low byte first. The second case
  // uses the UTF-8 mark.
  std::string utf16 = "\xFF\xFE";
  for (const char16_t c : std::u16string(u"[S]\r\nK=密")) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  for (const std::string& bytes : {std::string("\xEF\xBB\xBF[S]\nK=密"), utf16}) {
    WriteBytes(dir_.Path() + "c.ini", bytes);
    EXPECT_EQ(TIniFile(dir_.Path() + "c.ini").ReadString("S", "K", ""), "密");
  }
}

}  // namespace
}  // namespace kvl
