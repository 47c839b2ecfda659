// The environment's file writes: appends reach regular files only, never what
// a link planted at the name points to, and never wait on a FIFO.
#include "platform/Env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace kvl {
namespace {

namespace fs = std::filesystem;

TEST(EnvTest, AppendsReachRegularFilesOnly) {
  std::string pattern = ::testing::TempDir() + "kvl-env-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, giving this run a folder of its own.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string folder = pattern + "/";
  const std::string victim = folder + "victim.txt";
  std::ofstream(victim) << "precious";
  // Four names that are not regular files: a link to an existing file, a link that points nowhere,
  // a FIFO and a folder.
  fs::create_symlink(victim, folder + "link.log");
  fs::create_symlink(folder + "made-by-link", folder + "dangling.log");
  ASSERT_EQ(::mkfifo((folder + "fifo.log").c_str(), 0600), 0);
  fs::create_directory(folder + "folder.log");

  Env& env = Env::Default();
  // Each name must be refused by both calls: AppendToFile returns false and OpenWritable returns
  // nullptr.
  for (const char* name : {"link.log", "dangling.log", "fifo.log", "folder.log"}) {
    EXPECT_FALSE(env.AppendToFile(folder + name, "line\r\n")) << name;
    EXPECT_EQ(env.OpenWritable(folder + name, true), nullptr) << name;
  }
  std::stringstream kept;
  // The victim's bytes are unchanged and the dangling link's target was never created, so no link
  // was followed.
  kept << std::ifstream(victim).rdbuf();
  EXPECT_EQ(kept.str(), "precious");
  EXPECT_FALSE(fs::exists(folder + "made-by-link"));

  EXPECT_TRUE(env.AppendToFile(folder + "alert.log", "one\r\n"));
  // A second append adds to the end of the file, so both lines appear in order.
  EXPECT_TRUE(env.AppendToFile(folder + "alert.log", "two\r\n"));
  std::string bytes;
  ASSERT_TRUE(env.ReadFile(folder + "alert.log", bytes));
  EXPECT_EQ(bytes, "one\r\ntwo\r\n");
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kvl
