// The read-only registry file.
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Errors.h"
#include "platform/Text.h"

namespace kvl {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  // Every test has a folder of its own: ctest runs the tests of this suite at
  // the same time, each in its own process.
  void SetUp() override {
    const char* previous = std::getenv("KVL_REGISTRY_FILE");
    saved_ = previous ? previous : "";
    std::string pattern = ::testing::TempDir() + "kvl-registry-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern + "/";
    path_ = folder_ + "registry-test.reg";
    ::setenv("KVL_REGISTRY_FILE", path_.c_str(), 1);
  }
  void TearDown() override {
    ::setenv("KVL_REGISTRY_FILE", saved_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string folder_, path_, saved_;
};

TEST_F(RegistryTest, ReadsTextValuesWithoutRegardToCase) {
  Write(
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "; installation\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n"
      "\"ServerPath\"=\"C:\\\\Velmora\\\\Server\"\r\n"
      "\"Quoted\"=\"say \\\"hi\\\"\"\r\n"
      "\"ServerPath\"=\"second\"\r\n"
      "@=\"default\"\r\n"
      "\"Count\"=dword:00000010\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora\\Child]\r\n"
      "[HKEY_CLASSES_ROOT\\Some.Class\\InprocServer32]\r\n"
      "@=\"/opt/lib/some.so\"\r\n");
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly("software\\kvl\\VELMORA"));
  EXPECT_EQ(registry.ReadString("serverpath"), "C:\\Velmora\\Server");
  EXPECT_EQ(registry.ReadString("Quoted"), "say \"hi\"");
  EXPECT_EQ(registry.ReadString(""), "default");
  EXPECT_EQ(registry.ReadString("Missing"), "");
  EXPECT_TRUE(registry.ValueExists("Count"));
  EXPECT_EQ(registry.SubKeyNames(), std::vector<std::string>{"CHILD"});
  try {
    (void)registry.ReadString("Count");
    FAIL() << "no error";
  } catch (const ERegistryException& e) {
    EXPECT_NE(std::string(e.what()).find("Count"), std::string::npos) << e.what();
  }

  TRegistry classes(RootKey::ClassesRoot);
  ASSERT_TRUE(classes.OpenKeyReadOnly("Some.Class\\InprocServer32"));
  EXPECT_EQ(classes.ReadString(""), "/opt/lib/some.so");
  EXPECT_FALSE(classes.OpenKeyReadOnly("Other.Class"));
}

// A key may stand more than once and after its sub-keys: its values gather (the
// first of a name counts) and its sub-keys keep the order of the file.
TEST_F(RegistryTest, KeysGatherOverTheWholeFile) {
  Write(
      "[HKLM\\Software\\A\\Zeta\\Deep]\r\n"
      "[HKLM\\Software\\A]\r\n"
      "\"One\"=\"1\"\r\n"
      "[HKLM\\Software\\A\\Beta]\r\n"
      "\"One\"=\"beta\"\r\n"
      "[HKLM\\Software\\A]\r\n"
      "\"One\"=\"again\"\r\n"
      "\"Two\"=\"2\"\r\n"
      "[HKLM\\Software\\A\\zeta]\r\n");
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\A"));
  EXPECT_EQ(registry.ReadString("One"), "1");
  EXPECT_EQ(registry.ReadString("Two"), "2");
  EXPECT_EQ(registry.SubKeyNames(), (std::vector<std::string>{"ZETA", "BETA"}));
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\A\\Zeta"));  // listed last
  EXPECT_EQ(registry.SubKeyNames(), std::vector<std::string>{"DEEP"});
  EXPECT_FALSE(registry.OpenKeyReadOnly("Software"));  // only its sub-keys are listed
  EXPECT_TRUE(registry.SubKeyNames().empty());
}

// Opening keys parses the file once; a rewrite, even of the same size, is seen
// at the next open.
TEST_F(RegistryTest, FileIsParsedAgainOnlyWhenItChanges) {
  const auto text = [](const std::string& v) {
    return "[HKLM\\Software\\A]\r\n\"V\"=\"" + v + "\"\r\n[HKLM\\Software\\A\\B]\r\n";
  };
  Write(text("1"));
  const size_t before = RegistryFileParses();
  for (int round = 0; round < 3; ++round) {
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\A"));
    EXPECT_EQ(registry.ReadString("V"), "1");
    ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\A\\B"));
  }
  EXPECT_EQ(RegistryFileParses() - before, 1u);
  Write(text("2"));
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\A"));
  EXPECT_EQ(registry.ReadString("V"), "2");
  EXPECT_EQ(RegistryFileParses() - before, 2u);
}

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  ::setenv("KVL_REGISTRY_FILE", (folder_ + "no-such.reg").c_str(), 1);
  TRegistry registry;
  EXPECT_FALSE(registry.OpenKeyReadOnly("Software\\KVL\\Velmora"));
  EXPECT_EQ(registry.ReadString("ServerPath"), "");
}

TEST_F(RegistryTest, MalformedFileNamesTheFileAndTheLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"[HKLM\\Software]\nServerPath=x\n", "line 2"},
      {"[HKEY_LOCAL_MACHINE\\Software\n", "line 1"},
      {"[HKLM\\Software]\n\"A\"=\"unterminated\n", "line 2"},
      {"[HKLM\\Software]\n\"A\" \"no equals\"\n", "line 2"},
  };
  for (const auto& [text, line] : cases) {
    Write(text);
    TRegistry registry;
    try {
      registry.OpenKeyReadOnly("Software");
      ADD_FAILURE() << "no error for " << text;
    } catch (const ERegistryException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path_), std::string::npos) << message;
      EXPECT_NE(message.find(line), std::string::npos) << message;
    }
  }
}

TEST_F(RegistryTest, ByteOrderMarkChoosesTheEncoding) {
  const std::string text =
      "Windows Registry Editor Version "
      "5.00\r\n[HKLM\\Software\\KVL]\r\n\"Name\"=\"\xE6\x89\xB9\"\r\n";
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : Utf8ToUtf16(text)) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  for (const std::string& bytes : {text, "\xEF\xBB\xBF" + text, utf16}) {
    Write(bytes);
    TRegistry registry;
    ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\KVL")) << bytes.size();
    EXPECT_EQ(registry.ReadString("Name"), "\xE6\x89\xB9") << bytes.size();
  }
}

// Anything at the path that is no readable file of a sane size is named, never
// read (a device) or waited on (a FIFO), and never taken for a missing key.
TEST_F(RegistryTest, UnusableFileIsReportedNotReadForever) {
  const std::string folder = folder_ + "registry-folder.reg";
  const std::string fifo = folder_ + "registry-fifo.reg";
  const std::string huge = folder_ + "registry-huge.reg";
  std::filesystem::create_directories(folder);
  ::unlink(fifo.c_str());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(huge).close();
  std::filesystem::resize_file(huge, kRegistryFileLimit + 1);  // sparse
  const std::pair<std::string, std::string> cases[] = {
      {folder, "a folder"},
      {"/dev/zero", "a device"},
      {fifo, "a FIFO"},
      {huge, "larger than " + std::to_string(kRegistryFileLimit) + " bytes"},
  };
  for (const auto& [path, problem] : cases) {
    ::setenv("KVL_REGISTRY_FILE", path.c_str(), 1);
    TRegistry registry;
    try {
      registry.OpenKeyReadOnly("Software\\KVL\\Velmora");
      ADD_FAILURE() << "no error for " << path;
    } catch (const ERegistryException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find(path), std::string::npos) << message;
      EXPECT_NE(message.find(problem), std::string::npos) << message;
    }
  }
}

// Each line is looked at once: a file of many blank lines and values (which
// once made every line rescan the blank lines before it) reads at once, and
// the last value of the key is found.
TEST_F(RegistryTest, LargeFileIsReadInOnePass) {
  std::string text(200000, '\n');
  text += "Windows Registry Editor Version 5.00\r\n";
  text += "[HKEY_LOCAL_MACHINE\\Software\\KVL\\Velmora]\r\n";
  for (int i = 0; i < 20000; ++i) {
    text += "\"Value" + std::to_string(i) + "\"=\"" + std::to_string(i) + "\"\r\n";
  }
  Write(text);
  TRegistry registry;
  ASSERT_TRUE(registry.OpenKeyReadOnly("Software\\KVL\\Velmora"));
  EXPECT_EQ(registry.ReadString("Value19999"), "19999");
}

}  // namespace
}  // namespace kvl
