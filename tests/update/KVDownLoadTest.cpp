// The stand-in download library, loaded from the build's library folder through
// TKVDownLoad: stamp comparison, folder copy and zip unpacking.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "update/KVDownLoadNewFileU.h"
#include "update/UpdateFixtures.h"

namespace kvl {
namespace {

using testing::ReadFile;
using testing::ScopedEnvVar;
using testing::TempTree;
using testing::WriteFile;
using testing::WriteZip;
using testing::ZipEntry;

const std::string kLibraryPath = std::string(KVL_BUILD_LIB_DIR) + "/KVDownLoad.so";

class KVDownLoadTest : public ::testing::Test {
 protected:
  TempTree tree_;
  TKVDownLoad library_{kLibraryPath};
  char message_[TKVDownLoad::kMessageBufferSize] = {};
};

TEST_F(KVDownLoadTest, ExportsAllEightEntryPoints) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  EXPECT_NE(library_.KVDownLoadFileEx, nullptr);
  EXPECT_NE(library_.UnZipFilesOrDir, nullptr);
  EXPECT_NE(library_.CompareFileToDown, nullptr);
  EXPECT_NE(library_.CompareFileToDownEx, nullptr);
  EXPECT_NE(library_.NeedDownLoad, nullptr);
  EXPECT_NE(library_.UnZipFilesList, nullptr);
  EXPECT_NE(library_.UnZipFilesXML, nullptr);
  EXPECT_NE(library_.GetFileList, nullptr);
  EXPECT_EQ(library_.NeedDownLoad(), 0);
  EXPECT_TRUE(library_.EmptyText.empty());
}

TEST_F(KVDownLoadTest, FetchesWhenTheLocalFileIsMissingOrOlderThanTheStamp) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const std::string file = tree_.Root() + "rqx20s.so";
  EXPECT_EQ(library_.CompareFileToDown("2024-03-05 09:07:02", file.c_str()), 1) << "missing file";
  EXPECT_EQ(library_.CompareFileToDown("no date", file.c_str()), 1) << "missing file";

  WriteFile(file, "old");
  testing::SetModificationTime(file, 2024, 3, 5, 9, 7, 2);
  const struct {
    const char* stamp;
    int fetch;
  } cases[] = {
      {"2024-03-05 09:07:03", 1},
      {"2024-03-05 09:07:02", 0},
      {"20240305090701", 0},
      {"2024/03/05 09:08", 1},
      {"2024/03/05 09:07", 0},
      {"2025-01-01 00:00:00", 1},
      {"no date", 0},
      {"2024-13-05 09:07:02", 0},
      {"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library_.CompareFileToDown(c.stamp, file.c_str()), c.fetch) << c.stamp;
  }
}

TEST_F(KVDownLoadTest, CopiesThePackedFileMatchingTheRemotePathWithoutRegardToCase) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const std::string remote = tree_.Folder("Share/Modules") + "RQX20S.so.zip";
  WriteFile(remote, "packed bytes");
  const std::string local = tree_.Folder("tmp") + "RQX20S.so.zip";
  int bytes = -1;
  int error = -1;
  // The caller lower-cases the whole remote path, the root's own letters included.
  const std::string lowered = [&] {
    std::string text = remote;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }();
  ASSERT_EQ(library_.KVDownLoadFileEx(0, "", "PLQR", "60", lowered.c_str(), local.c_str(), &bytes,
                                      message_, &error, 0),
            1)
      << message_;
  EXPECT_EQ(ReadFile(local), "packed bytes");
  EXPECT_EQ(bytes, 12);
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(std::filesystem::exists(local + ".part"));

  const std::string missing = tree_.Root() + "share/none.zip";
  EXPECT_EQ(library_.KVDownLoadFileEx(0, "", "PLQR", "60", missing.c_str(), local.c_str(), &bytes,
                                      message_, &error, 0),
            0);
  EXPECT_EQ(error, ENOENT);
  EXPECT_NE(std::string(message_).find(missing), std::string::npos) << message_;
  EXPECT_EQ(ReadFile(local), "packed bytes") << "a failed copy leaves the earlier file";
}

// Links planted at the local file's name, and at the name a copy in progress
// once had beside it, are never written through: the copy replaces the first
// and leaves the second alone.
TEST_F(KVDownLoadTest, CopyReplacesALinkAtTheLocalNameAndFollowsNone) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const std::string remote = tree_.Folder("share") + "rqx20s.so.zip";
  WriteFile(remote, "packed bytes");
  const std::string victim = tree_.Folder("victims") + "precious";
  WriteFile(victim, "precious");
  const std::string folder = tree_.Folder("tmp");
  const std::string local = folder + "rqx20s.so.zip";
  std::filesystem::create_symlink(victim, local);
  std::filesystem::create_symlink(victim, local + ".part");
  int bytes = -1;
  int error = -1;
  ASSERT_EQ(library_.KVDownLoadFileEx(0, "", "PLQR", "60", remote.c_str(), local.c_str(), &bytes,
                                      message_, &error, 0),
            1)
      << message_;
  EXPECT_FALSE(std::filesystem::is_symlink(local));
  EXPECT_EQ(ReadFile(local), "packed bytes");
  EXPECT_EQ(ReadFile(victim), "precious");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                          std::filesystem::directory_iterator()),
            2)
      << "the local file and the planted link, nothing else";

  // A folder that is not there: the message names it and says why.
  const std::string nowhere = tree_.Root() + "missing/rqx20s.so.zip";
  EXPECT_EQ(library_.KVDownLoadFileEx(0, "", "PLQR", "60", remote.c_str(), nowhere.c_str(), &bytes,
                                      message_, &error, 0),
            0);
  EXPECT_EQ(error, ENOENT);
  EXPECT_NE(std::string(message_).find(tree_.Root() + "missing/"), std::string::npos) << message_;
}

TEST_F(KVDownLoadTest, UnpacksNestedEntriesOverExistingFiles) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const std::string zip = tree_.Root() + "pack.zip";
  WriteZip(zip, {{"rqx20s.so", "new module", ""},
                 {"S_PKG/", "", ""},
                 {"S_PKG/lang\\RQX20S.Lng", "<xml/>", ""},
                 {"sub/../inside.txt", "inside", ""}});
  const std::string destination = tree_.Folder("modules");
  WriteFile(destination + "rqx20s.so", "old module");
  // A second name for the old file stands for a process that has it mapped.
  std::filesystem::create_hard_link(destination + "rqx20s.so", tree_.Root() + "mapped");
  int count = -1;
  ASSERT_EQ(library_.UnZipFilesOrDir(zip.c_str(), destination.c_str(), message_, &count), 1)
      << message_;
  EXPECT_EQ(count, 4);
  EXPECT_EQ(ReadFile(destination + "rqx20s.so"), "new module");
  EXPECT_EQ(ReadFile(destination + "S_PKG/lang/RQX20S.Lng"), "<xml/>");
  EXPECT_EQ(ReadFile(destination + "inside.txt"), "inside");
  EXPECT_EQ(ReadFile(tree_.Root() + "mapped"), "old module") << "replaced by a new file";
  // Unpacked beside the destination, and nothing of that is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree_.Root()),
                          std::filesystem::directory_iterator()),
            3)
      << "pack.zip, mapped, modules";

  const std::string fresh = tree_.Root() + "new/modules";  // a folder yet to be made
  ASSERT_EQ(library_.UnZipFilesOrDir(zip.c_str(), fresh.c_str(), message_, &count), 1) << message_;
  EXPECT_EQ(ReadFile(fresh + "/S_PKG/lang/RQX20S.Lng"), "<xml/>");
}

TEST_F(KVDownLoadTest, RefusesAnArchiveWithAnEntryOutsideTheFolder) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const struct {
    ZipEntry escaping;
    const char* named;
  } cases[] = {
      {{"../evil", "x", ""}, "../evil"},
      {{"sub/../../evil", "x", ""}, "sub/../../evil"},
      {{"..\\evil", "x", ""}, "../evil"},  // the reader turns a backslash into "/"
      {{"/tmp/evil", "x", ""}, "/tmp/evil"},
      {{"link", "", "../evil"}, "link"},
      {{"sub/link", "", "../../evil"}, "sub/link"},
      {{"abs", "", "/etc/passwd"}, "abs"},
      // A chain of links that each stay inside on paper: d2 -> d/.. -> sub/../..
      {{"d", "", "sub/.."}, "d"},
      // An update archive has no need of links: one that stays inside is refused too.
      {{"current", "", "first.txt"}, "current"},
  };
  for (const auto& c : cases) {
    const std::string zip = tree_.Root() + "evil.zip";
    WriteZip(zip, {{"first.txt", "first", ""}, {"sub/", "", ""}, c.escaping, {"d2", "", "d/.."}});
    const std::string destination = tree_.Folder("dest/inner");
    int count = -1;
    EXPECT_EQ(library_.UnZipFilesOrDir(zip.c_str(), destination.c_str(), message_, &count), 0)
        << c.named;
    EXPECT_NE(std::string(message_).find(std::string("[") + c.named + "]"), std::string::npos)
        << c.named << ": " << message_;
    EXPECT_EQ(count, 0) << c.named;
    EXPECT_TRUE(std::filesystem::is_empty(destination)) << c.named << ": nothing is written";
    EXPECT_FALSE(std::filesystem::exists(tree_.Root() + "dest/evil")) << c.named;
  }
}

// When a later entry cannot be unpacked or moved into place, the destination
// stays exactly as it was: nothing of the archive, the old files untouched.
TEST_F(KVDownLoadTest, FailedEntryLeavesTheDestinationAsItWas) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const struct {
    const char* name;
    bool damaged;       // the second file's stored bytes no longer match its checksum
    const char* named;  // in the message
  } cases[] = {
      {"damaged entry", true, "rqx20s.so"},
      {"folder in the way", false, "S_PKG/lang.txt"},
  };
  for (const auto& c : cases) {
    const std::string destination = tree_.Folder(std::string("dest-") + (c.damaged ? "a" : "b"));
    WriteFile(destination + "rqx20s.so", "old module");
    std::filesystem::create_directories(destination + "S_PKG/lang.txt");
    const std::string zip = tree_.Root() + "pack.zip";
    WriteZip(zip,
             {{"first.txt", "first", ""},
              {"rqx20s.so", "NEW-MODULE-CONTENT", ""},
              {"S_PKG/lang.txt", c.damaged ? "" : "a file where a folder is", ""}},
             true);
    if (c.damaged) {
      std::string bytes = ReadFile(zip);
      bytes[bytes.find("NEW-MODULE-CONTENT")] = 'X';
      WriteFile(zip, bytes);
    }
    int count = -1;
    EXPECT_EQ(library_.UnZipFilesOrDir(zip.c_str(), destination.c_str(), message_, &count), 0)
        << c.name;
    EXPECT_NE(std::string(message_).find(c.named), std::string::npos) << c.name << ": " << message_;
    EXPECT_EQ(count, 0) << c.name;
    EXPECT_FALSE(std::filesystem::exists(destination + "first.txt")) << c.name;
    EXPECT_EQ(ReadFile(destination + "rqx20s.so"), "old module") << c.name;
    for (const auto& entry : std::filesystem::directory_iterator(tree_.Root())) {
      EXPECT_EQ(entry.path().filename().string().find(".dest-"), std::string::npos)
          << c.name << ": left behind " << entry.path();
    }
  }
}

// Sets every uncompressed size the zip declares for its entries (local headers,
// data descriptors, central directory) to `size`.
void DeclareUncompressedSize(std::string& zip, uint32_t size) {
  const auto patch = [&](const std::string& signature, size_t offset) {
    for (size_t at = zip.find(signature); at != std::string::npos;
         at = zip.find(signature, at + 4)) {
      for (int i = 0; i < 4; ++i)
        zip[at + offset + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
  };
  patch(std::string("PK\x03\x04", 4), 22);
  patch(std::string("PK\x07\x08", 4), 12);
  patch(std::string("PK\x01\x02", 4), 24);
}

// An archive that unpacks far beyond its own size is refused, whether its
// entries say so or hide it behind a small declared size, and nothing of it is
// left in or beside the destination.
TEST_F(KVDownLoadTest, AnArchiveUnpackingBeyondTheLimitIsRefused) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const ScopedEnvVar limit("KVDOWNLOAD_UNPACK_LIMIT", "100000");
  for (const bool lying : {false, true}) {
    const std::string destination = tree_.Folder(lying ? "dest-lying" : "dest-honest");
    WriteFile(destination + "rqx20s.so", "old module");
    const std::string zip = tree_.Root() + "bomb.zip";
    WriteZip(zip, {{"rqx20s.so", "new module", ""}, {"zeros.bin", std::string(1 << 20, '\0'), ""}});
    std::string bytes = ReadFile(zip);
    ASSERT_LT(bytes.size(), 10000u);
    if (lying) DeclareUncompressedSize(bytes, 10);
    WriteFile(zip, bytes);
    int count = -1;
    EXPECT_EQ(library_.UnZipFilesOrDir(zip.c_str(), destination.c_str(), message_, &count), 0);
    EXPECT_EQ(std::string(message_),
              "archive [" + zip + "] would unpack to more than 100000 bytes, the limit for an " +
                  "archive of its size; nothing was written")
        << lying;
    EXPECT_EQ(count, 0);
    EXPECT_EQ(ReadFile(destination + "rqx20s.so"), "old module") << lying;
    EXPECT_FALSE(std::filesystem::exists(destination + "zeros.bin")) << lying;
    for (const auto& entry : std::filesystem::directory_iterator(tree_.Root())) {
      EXPECT_EQ(entry.path().filename().string().find(".unzip-"), std::string::npos)
          << "left behind " << entry.path();
    }
  }
}

// A lower limit that cannot be read refuses the archive: it is never replaced
// by the higher default. A plain number of bytes, even with blanks before it,
// is read in every locale; an empty value sets no limit.
TEST_F(KVDownLoadTest, AnUnreadableUnpackLimitRefusesTheArchive) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const std::string zip = tree_.Root() + "module.zip";
  WriteZip(zip, {{"rqx20s.so", "new module", ""}});
  const struct {
    const char* limit;
    bool unpacks;
  } cases[] = {{"1e6", false},
               {"100kB", false},
               {"-5", false},
               {"", true},
               {"99999999999999999999", false},
               {" 100000", true},
               {"100000", true}};
  for (const auto& c : cases) {
    const ScopedEnvVar limit("KVDOWNLOAD_UNPACK_LIMIT", c.limit);
    const std::string destination = tree_.Folder(std::string("dest-") + c.limit);
    int count = -1;
    EXPECT_EQ(library_.UnZipFilesOrDir(zip.c_str(), destination.c_str(), message_, &count),
              c.unpacks ? 1 : 0)
        << c.limit;
    if (c.unpacks) {
      EXPECT_EQ(ReadFile(destination + "rqx20s.so"), "new module") << c.limit;
    } else {
      EXPECT_EQ(std::string(message_), "KVDOWNLOAD_UNPACK_LIMIT=[" + std::string(c.limit) +
                                           "] is no number of bytes; nothing was written");
      EXPECT_FALSE(std::filesystem::exists(destination + "rqx20s.so")) << c.limit;
    }
  }
}

// A remote file that is no regular file is refused at once, never waited on.
TEST_F(KVDownLoadTest, CopiesOnlyARegularFile) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const std::string remote = tree_.Folder("remote");
  ASSERT_EQ(::mkfifo((remote + "fifo.zip").c_str(), 0600), 0);
  std::filesystem::create_directories(remote + "folder.zip");
  const struct {
    std::string name;
    std::string kind;
  } cases[] = {{"fifo.zip", "a FIFO"}, {"folder.zip", "a folder"}};
  for (const auto& c : cases) {
    const std::string local = tree_.Root() + "local-" + c.name;
    int copied = -1;
    int error = 0;
    EXPECT_EQ(library_.KVDownLoadFileEx(0, "", "PLQR", "60", (remote + c.name).c_str(),
                                        local.c_str(), &copied, message_, &error, 0),
              0);
    EXPECT_EQ(std::string(message_),
              "cannot read [" + remote + c.name + "]: it is " + c.kind + ", not a regular file");
    EXPECT_NE(error, 0);
    EXPECT_FALSE(std::filesystem::exists(local)) << c.name;
  }
}

TEST_F(KVDownLoadTest, ReportsAnArchiveThatCannotBeRead) {
  ASSERT_TRUE(library_.Loaded()) << library_.LoadError();
  const std::string notZip = tree_.Root() + "broken.zip";
  WriteFile(notZip, "this is no archive");
  const std::string destination = tree_.Folder("dest");
  for (const std::string& zip : {notZip, tree_.Root() + "absent.zip"}) {
    int count = -1;
    EXPECT_EQ(library_.UnZipFilesOrDir(zip.c_str(), destination.c_str(), message_, &count), 0);
    EXPECT_NE(std::string(message_).find(zip), std::string::npos) << message_;
  }
}

}  // namespace
}  // namespace kvl
