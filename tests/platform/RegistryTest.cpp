// The read-only registry file.
#include "platform/Registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "platform/Errors.h"

namespace kvl {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::getenv("KVL_REGISTRY_FILE");
    saved_ = previous ? previous : "";
    path_ = ::testing::TempDir() + "registry-test.reg";
    ::setenv("KVL_REGISTRY_FILE", path_.c_str(), 1);
  }
  void TearDown() override { ::setenv("KVL_REGISTRY_FILE", saved_.c_str(), 1); }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }

  std::string path_, saved_;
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

TEST_F(RegistryTest, MissingFileIsAnEmptyRegistry) {
  ::setenv("KVL_REGISTRY_FILE", (::testing::TempDir() + "no-such.reg").c_str(), 1);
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

}  // namespace
}  // namespace kvl
