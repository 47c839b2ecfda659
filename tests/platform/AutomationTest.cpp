// Automation objects: in-process factories, server libraries named in the
// registry file, calls by name with arguments written back.
#include "platform/Automation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kvl {
namespace {

// A registry file of HKEY_CLASSES_ROOT lines, installed for the test's lifetime.
class ScopedClassesRegistry {
 public:
  // Writes the registry header, a blank line and the given lines to a file in the temp folder
  // named with the process id, then points KVL_REGISTRY_FILE at it so that registry lookups read
  // these lines.
  explicit ScopedClassesRegistry(const std::string& lines) {
    path_ = std::filesystem::temp_directory_path() /
            ("kvl-automation-" + std::to_string(::getpid()) + ".reg");
    std::ofstream(path_) << "Windows Registry Editor Version 5.00\r\n\r\n" << lines;
    ::setenv("KVL_REGISTRY_FILE", path_.c_str(), 1);
  }
  // Points the variable at a path that does not exist rather than unsetting it, so later lookups
  // find no registry file, then deletes the file.
  ~ScopedClassesRegistry() {
    ::setenv("KVL_REGISTRY_FILE", "/nonexistent/registry.reg", 1);
    std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
};

// Builds a class key whose default value names the library; for example ServerKey("A", "/x.so")
// gives "[HKEY_CLASSES_ROOT\A\InprocServer32]", a CRLF, then @="/x.so" and a CRLF.
std::string ServerKey(const std::string& progId, const std::string& library) {
  return "[HKEY_CLASSES_ROOT\\" + progId + "\\InprocServer32]\r\n@=\"" + library + "\"\r\n";
}

// Returns the EOleError text, or "(created)" when creation succeeds, so a missing failure shows up
// as a mismatched message instead of passing silently.
std::string ErrorOf(const std::string& progId) {
  try {
    CreateOleObject(progId);
  } catch (const EOleError& error) {
    return error.what();
  }
  return "(created)";
}

TEST(AutomationTest, InProcessFactoryWinsAndArgumentsComeBackByReference) {
  // The factory stays registered for this scope, and each creation calls the lambda for a fresh
  // object.
  ScopedAutomationFactory factory("Test.Counter", [] {
    auto object = std::make_shared<MethodTableObject>();
    // The handler gets the argument vector by reference, and writing args[0] is how the caller
    // sees the result: 21 goes in and 42 comes back in args[0].
    object->On("Twice", [](std::vector<Variant>& args) {
      args[0] = Variant(args[0].ToInt() * 2);
      return Variant("done");
    });
    return object;
  });
  const Variant counter = CreateOleObject("TEST.COUNTER");  // ids ignore case
  ASSERT_TRUE(counter.IsObject());
  std::vector<Variant> args{Variant(21)};
  // The lower-case "twice" still reaches the "Twice" handler, so method names are matched without
  // regard to case as well.
  EXPECT_EQ(OleInvoke(counter, "twice", args).ToString(), "done");
  EXPECT_EQ(args[0].ToInt(), 42);

  std::vector<Variant> none;
  // Both calls must throw: the first names no handler, and the second calls a method on a text
  // that holds no object.
  EXPECT_THROW(OleInvoke(counter, "Missing", none), EOleError);
  EXPECT_THROW(OleInvoke(Variant("text"), "Twice", none), EOleError);
}

TEST(AutomationTest, ScopedFactoryRestoresThePreviousOne) {
  // Each call makes a factory that answers the given text; the captured pointer is to a string
  // literal, which lives for the whole program.
  const auto answering = [](const char* text) {
    return [text] {
      auto object = std::make_shared<MethodTableObject>();
      object->On("Who", [text](std::vector<Variant>&) { return Variant(text); });
      return object;
    };
  };
  std::vector<Variant> none;
  ScopedAutomationFactory outer("Test.Who", answering("outer"));
  {
    // A second factory under the same id hides the outer one until its destructor restores the
    // outer one.
    ScopedAutomationFactory inner("Test.Who", answering("inner"));
    EXPECT_EQ(OleInvoke(CreateOleObject("Test.Who"), "Who", none).ToString(), "inner");
  }
  EXPECT_EQ(OleInvoke(CreateOleObject("Test.Who"), "Who", none).ToString(), "outer");
}

TEST(AutomationTest, ServerLibraryNamedInTheRegistryMakesTheObject) {
  // KVL_BUILD_LIB_DIR comes from the build; the test stops with a hint if the library has not been
  // built.
  const std::string library = std::string(KVL_BUILD_LIB_DIR) + "/KvlStandInServices.so";
  ASSERT_TRUE(std::filesystem::exists(library)) << "build the target KvlStandInServices";
  // Besides the server key, the class key holds a "SysInfo" value whose name=value pairs the
  // assertions below expect back from GetSysInfo.
  ScopedClassesRegistry registry(ServerKey("Test.Options", library) +
                                 "[HKEY_CLASSES_ROOT\\Test.Options]\r\n"
                                 "\"SysInfo\"=\"SYS027=200405;SYS174=Y\"\r\n");
  Variant options = CreateOleObject("Test.Options");
  std::vector<Variant> company{Variant("DEMO")};
  const Variant answer = OleInvoke(options, "GetSysInfo", company);
  // The answer is a two-dimensional array: At(0, i) is a name and At(1, i) is its value, and a
  // high bound of 1 on the second dimension allows the entries at 0 and 1.
  ASSERT_EQ(answer.HighBound(2), 1);
  EXPECT_EQ(answer.At(0, 0).ToString(), "SYS027");
  EXPECT_EQ(answer.At(1, 0).ToString(), "200405");
  EXPECT_EQ(answer.At(0, 1).ToString(), "SYS174");

  // GetBrevan takes three arguments, and the first one is overwritten with its result text.
  std::vector<Variant> call{Variant("GetUDFTimes"), Variant(), Variant()};
  OleInvoke(options, "GetBrevan", call);
  EXPECT_EQ(call[0].ToString(), "Done GetUDFTimes");
  options = Variant();  // frees the object, then unloads its library
}

TEST(AutomationTest, FailuresNameTheProgrammaticIdAndTheReason) {
  // A factory that returns nullptr produces the "made no object" failure.
  ScopedAutomationFactory nothing("Test.Nothing", [] { return nullptr; });
  // Three server keys: one names a path that does not exist, one names a real library without the
  // needed export, and one names no library at all.
  ScopedClassesRegistry registry(ServerKey("Test.Missing", "/nonexistent/Missing.so") +
                                 ServerKey("Test.NoExport", "libm.so.6") +
                                 ServerKey("Test.Empty", ""));
  const struct {
    const char* progId;
    const char* reason;
  } cases[] = {
      {"Test.Unknown", "HKEY_CLASSES_ROOT\\Test.Unknown\\InprocServer32"},
      {"Test.Missing", "/nonexistent/Missing.so"},
      {"Test.NoExport", "does not export KvlCreateAutomationObject"},
      {"Test.Empty", "names no server library"},
      {"Test.Nothing", "made no object"},
  };
  // Each message must quote the programmatic id and contain the reason; "Test.Unknown" has no key
  // at all, so its reason is the key path that was looked up.
  for (const auto& c : cases) {
    const std::string message = ErrorOf(c.progId);
    EXPECT_NE(message.find(std::string("\"") + c.progId + "\""), std::string::npos) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace kvl
