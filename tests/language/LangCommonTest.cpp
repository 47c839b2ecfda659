// Message look-up in language packages: real package files, a real registry
// file and real configuration files in a temporary installation folder.
#include "language/LangCommon.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/Text.h"

namespace kvl {
namespace {

namespace fs = std::filesystem;

// A server and client installed in one temporary folder, with the code page of
// the user interface set in both configuration files.
class Installation {
 public:
  // mkdtemp fills the XXXXXX of the pattern in place and creates the folder. The registry file
  // points both the server path and the client path at that folder, each with a trailing slash,
  // and both configuration files get the same UICodePage. KVL_REGISTRY_FILE then names this
  // registry file for the code under test.
  explicit Installation(const std::string& uiCodePage) {
    char pattern[] = "/tmp/kvl-lang-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    std::ofstream(folder_ + "/registry.reg") << "Windows Registry Editor Version 5.00\r\n\r\n"
                                             << "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
                                             << "\"ServerPath\"=\"" << folder_ << "/\"\r\n"
                                             << "\"ClientPath\"=\"" << folder_ << "/\"\r\n";
    for (const char* name : {"/VelmoraS.ini", "/VelmoraC.ini"})
      std::ofstream(folder_ + name) << "[CodePage]\r\nUICodePage=" << uiCodePage << "\r\n";
    ::setenv("KVL_REGISTRY_FILE", (folder_ + "/registry.reg").c_str(), 1);
  }
  // The variable is pointed at a path that does not exist rather than left set, so later tests
  // cannot read this folder's registry. The error_code overload of remove_all keeps a failed
  // removal from throwing in a destructor.
  ~Installation() {
    ::setenv("KVL_REGISTRY_FILE", "/nonexistent/registry.reg", 1);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  const std::string& Folder() const { return folder_; }
  // Creates any missing parent folders and writes the bytes in binary mode, so encoded packages
  // keep their exact bytes. Returns the full path.
  std::string Write(const std::string& relative, const std::string& bytes) const {
    const fs::path path = fs::path(folder_) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }

 private:
  std::string folder_;
};

// One message is nested inside a Group element, one id appears twice with an empty first Msg, and
// one element has no Msg attribute. Each shape is checked below.
const std::string kPackage =
    "<?xml version=\"1.0\"?>\n<TdmBatch Caption=\"x\">\n"
    "  <Group><sNoAssignSQL Msg=\"No statement\"/></Group>\n"
    "  <sNoValidInfo Msg=\"\"/>\n  <sNoValidInfo Msg=\"second\"/>\n"
    "  <sOther Text=\"no Msg here\"/>\n</TdmBatch>\n";

TEST(LangCommonTest, LanguageCodesAndFolders) {
  const Installation install("936");
  fs::create_directories(install.Folder() + "/MultiLanguage/CHT");
  const struct {
    std::string codePage;
    std::string code;
    std::string folder;
  } cases[] = {
      {"936", "CHS", ""},  // no such folder
      {"950", "CHT", install.Folder() + "/MultiLanguage/CHT/"},
      {"437", "ENG", ""},
      {"1252", "", ""},
  };
  for (const auto& c : cases) {
    // Only the CHT folder exists, so only 950 gives a folder, with a trailing slash. 936 still
    // maps to CHS but gives an empty folder, and 1252 has no language code at all.
    EXPECT_EQ(LanguageCodeOf(c.codePage), c.code);
    EXPECT_EQ(LanguageFolder(install.Folder() + "/", c.codePage), c.folder) << c.codePage;
  }
}

TEST(LangCommonTest, MessageOrBuiltInText) {
  const Installation install("936");
  const std::string good = install.Write("good.Lng", kPackage);
  // The package declares GB2312 and is stored as code page 936 bytes, so getting UTF-8 back shows
  // the reader decodes by the declared encoding.
  const std::string gb =
      install.Write("gb.Lng", ToAnsi("<?xml version=\"1.0\" encoding=\"GB2312\"?><R><sNoAssignSQL "
                                     "Msg=\"未指定命令\"/></R>",
                                     936));
  const std::string bad = install.Write("bad.Lng", "<TdmBatch><sNoAssignSQL Msg=\"x\"></TdmBatch>");
  const std::string unknown =
      install.Write("unknown.Lng", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><R/>");
  const struct {
    std::string file;
    std::string id;
    std::string expected;
  } cases[] = {
      {good, "sNoAssignSQL", "No statement"},
      {good, "sNoValidInfo", ""},  // empty, and the first element counts
      {good, "sOther", "built-in"},
      {good, "sMissing", "built-in"},
      {good, "bad'[", "built-in"},  // no valid expression
      {gb, "sNoAssignSQL", "未指定命令"},
      {bad, "sNoAssignSQL", "built-in"},
      {unknown, "sNoAssignSQL", "built-in"},
      {install.Folder() + "/none.Lng", "sNoAssignSQL", "built-in"},
  };
  for (const auto& c : cases) {
    // A missing id, a Msg-less element, an invalid id expression, malformed XML, an unknown
    // encoding or a missing file all yield the built-in text. A present but empty Msg yields the
    // empty string.
    EXPECT_EQ(ReadLangMessage(c.file, c.id, "built-in"), c.expected) << c.file << " " << c.id;
  }
}

TEST(LangCommonTest, PackageOfTheConfiguredLanguage) {
  const Installation install("950");
  install.Write("MultiLanguage/CHT/TdmBatch.Lng", kPackage);
  // With UICodePage 950, the server and client look-ups both find the form's .Lng file under
  // MultiLanguage/CHT. A form without a package gets the default.
  EXPECT_EQ(GetLangMessage(LangSide::Server, "TdmBatch", "sNoAssignSQL", "b"), "No statement");
  EXPECT_EQ(GetLangMessage(LangSide::Client, "TdmBatch", "sNoAssignSQL", "b"), "No statement");
  EXPECT_EQ(GetLangMessage(LangSide::Server, "TfrmStatus", "sNoAssignSQL", "b"), "b");
}

TEST(LangCommonTest, CodePageWithoutLanguageReadsTheCurrentFolder) {
  const Installation install("1252");
  install.Write("MultiLanguage/CHT/TdmBatch.Lng", kPackage);
  const fs::path previous = fs::current_path();
  // With code page 1252 there is no language folder, so the CHT package is never read. The look-up
  // uses the form's file in the current directory instead, which is why the test changes into cwd
  // and restores the previous directory before checking the result.
  EXPECT_EQ(GetLangMessage(LangSide::Server, "TdmBatch", "sNoAssignSQL", "b"), "b");
  install.Write("cwd/TdmBatch.Lng", "<R><sNoAssignSQL Msg=\"here\"/></R>");
  fs::current_path(install.Folder() + "/cwd");
  const std::string found = GetLangMessage(LangSide::Server, "TdmBatch", "sNoAssignSQL", "b");
  fs::current_path(previous);
  EXPECT_EQ(found, "here");
}

}  // namespace
}  // namespace kvl
