// Safe output files: the name check, creation that never follows what is
// planted at a name, and files that appear whole under their final name.
#include "platform/SafeFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Errors.h"
#include "support/ScratchFolder.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

class SafeFileTest : public ::testing::Test {
 protected:
  // Every test works in a folder of its own with a sibling folder "outside"
  // that no write may reach.
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    fs::create_directories(folder_);
    fs::create_directories(outside_);
  }
  static std::string Read(const std::string& path) { return testing::ReadFileBytes(path); }
  static std::vector<std::string> Names(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Every path below the test's root.
  std::vector<std::string> Tree() {
    std::vector<std::string> paths;
    for (const auto& entry : fs::recursive_directory_iterator(root_))
      paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
  }

  const testing::ScratchFolder scratch_{"safefile"};
  const std::string root_ = scratch_.Path();
  const std::string folder_ = root_ + "out/";
  const std::string outside_ = root_ + "outside/";
};

struct HostileName {
  std::string name;
  std::string reason;
};
const HostileName kHostileNames[] = {
    {"", "is empty"},
    {".", "is \".\""},
    {"..", "is \"..\""},
    {"../outside/PQ-preview.csv", "\"/\""},
    {"../../outside/x", "\"/\""},
    {"/tmp/absolute.csv", "\"/\""},
    {"sub/x.csv", "\"/\""},
    {"..\\outside\\x.csv", "\"\\\""},
    {std::string("a\0/../b", 7), "NUL"},
    {"line\nbreak.csv", "control character"},
    {"cr\r.csv", "control character"},
    {"tab\t.csv", "control character"},
    {"esc\x1b[2J.csv", "control character"},
    {"del\x7f.csv", "control character"},
    {std::string(300, 'x'), "longer than 255 bytes"},
};

TEST_F(SafeFileTest, NameCheckRefusesWhatCouldLeaveTheFolderAndKeepsOrdinaryNames) {
  for (const HostileName& c : kHostileNames) {
    const std::string problem = FileNameProblem(c.name);
    EXPECT_NE(problem.find(c.reason), std::string::npos) << ShownName(c.name) << ": " << problem;
  }
  const std::string ordinary[] = {"Q101.htm", "Q1 01-preview.csv",   "批处理.csv", "..x", "x..",
                                  "-x",       std::string(255, 'y'), "a'b\"c&d<e>"};
  for (const std::string& name : ordinary) EXPECT_EQ(FileNameProblem(name), "") << name;
  EXPECT_EQ(ShownName(std::string("a\0b\tc\x01", 6)), "a\\0b\\tc\\x01");
  EXPECT_EQ(ShownName("\x1B]0;t\x07\xC2\x9B"
                      "2J\xC2\xA0\xC3\xA9"),
            "\\x1B]0;t\\x07\\u009B2J\xC2\xA0\xC3\xA9");
}

// Every hostile name is refused before anything is created, and the error says
// which name, which folder and why.
TEST_F(SafeFileTest, HostileNamesCreateNothingAndTheErrorSaysWhy) {
  const std::vector<std::string> before = Tree();
  for (const HostileName& c : kHostileNames) {
    try {
      WriteFileSafely(folder_, c.name, "data");
      ADD_FAILURE() << "written: " << ShownName(c.name);
    } catch (const EInOutError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("'" + ShownName(c.name) + "'"), std::string::npos) << message;
      EXPECT_NE(message.find(folder_), std::string::npos) << message;
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      EXPECT_EQ(error.Code(), EINVAL);
    }
    TemporaryFile file = TemporaryFile::Create(folder_);
    EXPECT_THROW(file.CommitAs(c.name), EInOutError) << ShownName(c.name);
  }
  EXPECT_EQ(Tree(), before);
}

// Whatever is planted at the final name is replaced, never followed: a link to
// a file keeps its target's bytes, a dangling link creates nothing where it points.
TEST_F(SafeFileTest, LinkAtTheFinalNameIsReplacedNotFollowed) {
  const std::string victim = outside_ + "victim.txt";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, folder_ + "to-file.csv");
  fs::create_symlink(outside_ + "created-by-link", folder_ + "dangling.csv");
  for (const std::string name : {"to-file.csv", "dangling.csv"}) {
    EXPECT_EQ(WriteFileSafely(folder_, name, "new bytes"), folder_ + name);
    EXPECT_FALSE(fs::is_symlink(folder_ + name)) << name;
    EXPECT_EQ(Read(folder_ + name), "new bytes");
  }
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_EQ(Names(outside_), std::vector<std::string>{"victim.txt"});
  EXPECT_EQ(Names(folder_), (std::vector<std::string>{"dangling.csv", "to-file.csv"}));
}

// A new file is only ever a new file: a link (dangling or not), a file or a
// folder at the path makes the creation fail and stays as it was.
TEST_F(SafeFileTest, NewFileIsNeverOpenedThroughWhatIsAlreadyThere) {
  const std::string victim = outside_ + "victim.txt";
  std::ofstream(victim) << "precious";
  fs::create_symlink(victim, folder_ + "link");
  fs::create_symlink(outside_ + "nothing-yet", folder_ + "dangling");
  std::ofstream(folder_ + "file") << "old";
  fs::create_directory(folder_ + "folder");
  for (const std::string name : {"link", "dangling", "file", "folder"}) {
    errno = 0;
    EXPECT_EQ(CreateNewFile(folder_ + name), -1) << name;
    EXPECT_EQ(errno, EEXIST) << name;
  }
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_EQ(Read(folder_ + "file"), "old");
  EXPECT_FALSE(fs::exists(outside_ + "nothing-yet"));

  // The mode is what the umask leaves of read and write for everyone.
  const mode_t previous = ::umask(027);
  const int fd = CreateNewFile(folder_ + "new");
  ::umask(previous);
  ASSERT_GE(fd, 0);
  ::close(fd);
  struct stat st {};
  ASSERT_EQ(::stat((folder_ + "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A writer that stops before its commit (killed, or failed half-way) leaves the
// earlier file whole under the final name; its temporary file goes with it.
TEST_F(SafeFileTest, UnfinishedWriteLeavesTheEarlierFileWhole) {
  WriteFileSafely(folder_, "report.csv", "first,complete\r\n");
  {
    TemporaryFile file = TemporaryFile::Create(folder_);
    file.Write("second,half");
    EXPECT_EQ(file.Path().rfind(folder_ + ".kvl-", 0), 0u) << file.Path();
    EXPECT_EQ(Names(folder_).size(), 2u);
  }
  EXPECT_EQ(Read(folder_ + "report.csv"), "first,complete\r\n");
  EXPECT_EQ(Names(folder_), std::vector<std::string>{"report.csv"});

  // Killed outright: no destructor runs, the temporary file stays behind under
  // its own name, and the final name still holds the earlier file.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TemporaryFile file = TemporaryFile::Create(folder_);
    file.Write("second,half");
    ::kill(::getpid(), SIGKILL);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Read(folder_ + "report.csv"), "first,complete\r\n");
  EXPECT_EQ(Names(folder_).size(), 2u);

  // A folder in the way of the final name: the error names it, nothing is left.
  fs::create_directory(folder_ + "taken");
  TemporaryFile file = TemporaryFile::Create(folder_, "tmp-", ".part");
  file.Write("bytes");
  try {
    file.CommitAs("taken");
    ADD_FAILURE() << "committed over a folder";
  } catch (const EInOutError& error) {
    EXPECT_NE(std::string(error.what()).find("'taken' in the folder '" + folder_ + "'"),
              std::string::npos)
        << error.what();
  }
}

TEST_F(SafeFileTest, TemporaryNamesAndPrivateFoldersAreNewEachTime) {
  TemporaryFile a = TemporaryFile::Create(folder_, "x-", ".part");
  TemporaryFile b = TemporaryFile::Create(folder_, "x-", ".part");
  EXPECT_NE(a.Path(), b.Path());
  const std::string first = CreatePrivateFolder(folder_, "private-");
  const std::string second = CreatePrivateFolder(folder_, "private-");
  EXPECT_NE(first, second);
  struct stat st {};
  ASSERT_EQ(::stat(first.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_THROW(TemporaryFile::Create(root_ + "missing/"), EInOutError);
  EXPECT_THROW(CreatePrivateFolder(root_ + "missing/", "p-"), EInOutError);
}

}  // namespace
}  // namespace kvl
