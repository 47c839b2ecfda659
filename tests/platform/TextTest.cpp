// Text conversion between UTF-8, the ANSI code pages and UTF-16.
#include "platform/Text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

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
  const std::string path = ::testing::TempDir() + "acp.reg";
  std::ofstream(path) << "Windows Registry Editor Version 5.00\n\n"
                         "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage]\n"
                         "\"ACP\"=\"950\"\n";
  const char* previous = std::getenv("KVL_REGISTRY_FILE");
  const std::string saved = previous ? previous : "";
  ::setenv("KVL_REGISTRY_FILE", path.c_str(), 1);
  EXPECT_EQ(AnsiCodePage(), 950);
  ::setenv("KVL_REGISTRY_FILE", saved.c_str(), 1);
}

TEST(TextTest, WideTextAndTrimming) {
  const std::u16string wide = Utf8ToUtf16("A\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(wide.size(), 4u);  // the emoji is a surrogate pair
  EXPECT_EQ(Utf16ToUtf8(wide), "A\xE4\xB8\xAD\xF0\x9F\x98\x80");
  EXPECT_EQ(Trim(" \t x y \r\n"), "x y");
  EXPECT_TRUE(SameText("Velmora", "VELMORA"));
}

}  // namespace
}  // namespace kvl
