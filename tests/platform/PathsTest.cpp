// Paths and folders: resolution of configured folders, name parts.
#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace kvl {
namespace {

TEST(PathsTest, ResolvesConfiguredFolders) {
  const std::pair<const char*, const char*> cases[] = {
      {"/var/log/kvl", "/var/log/kvl/"},           // absolute Linux folder
      {"Log", "/srv/server/Log/"},                 // relative
      {"\\Log\\Batch", "/srv/server/Log/Batch/"},  // one backslash: relative to the base
      {"Log\\Batch\\", "/srv/server/Log/Batch/"},
      {"C:\\Velmora\\Log", "C:/Velmora/Log/"},  // Windows absolute: kept
      {"\\\\server\\share", "//server/share/"},
      {"../up", "/srv/server/../up/"},  // nothing folded
      {"", "/srv/server/"},
  };
  for (const auto& [value, folder] : cases) {
    EXPECT_EQ(ResolveFolder("/srv/server", value), folder) << value;
  }
}

TEST(PathsTest, SplitsNames) {
  EXPECT_EQ(ExtractFileName("/a/b/RQX20S.so"), "RQX20S.so");
  EXPECT_EQ(ExtractFilePath("C:\\a\\b.dll"), "C:\\a\\");
  EXPECT_EQ(ExtractFilePath("b.dll"), "");
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".htm"), "/a.b/c.htm");
  EXPECT_EQ(ChangeFileExt("/a/c.tmp", ".htm"), "/a/c.htm");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a//"), "/a");
}

TEST(PathsTest, KnowsTheProcess) {
  EXPECT_FALSE(UserName().empty());
  EXPECT_EQ(TempFolder().back(), '/');
  EXPECT_EQ(HostProgramFolder(), std::string(KVL_BUILD_BIN_DIR) + "/");
}

}  // namespace
}  // namespace kvl
