// Password scrambling and the alert logs, written to real files and read back.
#include "config/QuorvinGeneratorU.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/ConfigTestSupport.h"
#include "data/KvADO.h"
#include "platform/Env.h"
#include "platform/Errors.h"
#include "platform/Text.h"

namespace kvl {
namespace {

using test::ReadBytes;
using test::ScopedEnvVar;
using test::ScopedRegistry;
using test::TempDir;

// The dashes on both sides of an entry's title.
const std::string kDashes(34, '-');

// 5 March 2024, 9:07:02.015, with no registry key and the temporary folder in a
// fresh folder: the general alert log goes to <folder>/Log/.
class AlertLogTest : public ::testing::Test {
 protected:
  std::string GeneralLogPath() const {
    // The file name carries the fixed clock's date. It lies under Log/ in the root, which is the
    // temporary folder here.
    return dir_.Path() + "Log/Alert_QuorvinGenerator_20240305.log";
  }
  std::string GeneralLog() const { return FromAnsi(ReadBytes(GeneralLogPath()), 936); }

  // Order matters: the folder exists before the registry file and TMPDIR point into it, and the
  // fixed clock is set before ScopedEnv installs it.
  TempDir dir_;
  ScopedRegistry registry_{dir_.Path(), std::nullopt};
  ScopedEnvVar tmp_{"TMPDIR", dir_.Path()};
  FixedClockEnv clock_{EncodeDateTime({2024, 3, 5, 9, 7, 2, 15})};
  ScopedEnv env_{clock_};
};

TEST_F(AlertLogTest, ScramblingRotatesEachAnsiByteByItsPosition) {
  struct Case {
    std::string password, scrambled;
  };
  // Two hex digits per ANSI byte, upper case. Decoding also accepts lower case, as the third check
  // shows.
  const std::vector<Case> cases = {
      {"abc", "B0986C"},
      // the eighth byte ("d", 64) stays as it is, the ninth turns like the first
      {"Pa55word!", "2858A653BBBDE46490"},
      {"密码", "E13758BE"},  // the two CP936 bytes of each character
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeSQLSa(c.password), c.scrambled);
    EXPECT_EQ(DecodeSQLSa(c.scrambled), c.password);
    EXPECT_EQ(DecodeSQLSa(LowerCase(c.scrambled)), c.password);
  }
  EXPECT_EQ(EncodeSQLSa("DecodeSQLSa"), "22596CF62395A65126D42C");
}

TEST_F(AlertLogTest, EmptyPasswordsAndShortTextsDecodeWithoutAnAlert) {
  const std::string empty = EncodeSQLSa("");
  // The empty password scrambles to 72 hex digits, the same text as kEmptyPasswordMarker, and
  // decodes back to "".
  EXPECT_EQ(empty.size(), 72u);
  EXPECT_EQ(empty, EncodeSQLSa(kEmptyPasswordMarker));
  struct Case {
    std::string scrambled, password;
  };
  // An odd trailing digit is dropped. "B0986" is "abc" scrambled without its last digit: the pairs
  // B0 and 98 give "ab" and the lone 6 is ignored.
  const std::vector<Case> cases = {{empty, ""}, {"", ""}, {"B", ""}, {"B0986", "ab"}};
  for (const Case& c : cases) EXPECT_EQ(DecodeSQLSa(c.scrambled), c.password) << c.scrambled;
  // None of these inputs leaves an alert log.
  EXPECT_FALSE(std::filesystem::exists(GeneralLogPath()));
}

TEST_F(AlertLogTest, MalformedScrambledTextLeavesOneAlertEntry) {
  // "ZZ" is no hex byte, so the result is kPasswordError and one entry is written. Its title is
  // the scrambling of "DecodeSQLSa" shown above.
  EXPECT_EQ(DecodeSQLSa("B0ZZ6C"), kPasswordError);
  // This log's stamp has no leading zeros and no milliseconds.
  const std::string stamp = "[2024/3/5 9:07:02] ";
  EXPECT_EQ(
      GeneralLog(),
      stamp + kDashes + " on 22596CF62395A65126D42C " + kDashes + "\r\n" +  //
          stamp + "讯息信息:\r\n" +                                         //
          stamp +
          "Exception is EConvertError\r\nMessage 01: 'ZZ' is not a valid hexadecimal byte\r\n" +
          stamp + "ErrorMessage Count: 1\r\n" +  //
          stamp + "Programer Message: 解析 Sa 时发生错误!\r\n");
  // the file is in the ANSI code page
  EXPECT_NE(ReadBytes(GeneralLogPath()).find(ToAnsi("讯息信息:", 936)), std::string::npos);
}

TEST_F(AlertLogTest, LogExceptionWritesTheDetailsOfEachKindOfError) {
  const EDBEngineError threeEntries(std::vector<DBErrorEntry>{
      {18456, "Login failed", "28000"}, {4060, "Cannot open database", ""}, {7, "third", ""}});
  const EDBEngineError noEntries(std::vector<DBErrorEntry>{});
  const EOSError osError("Access denied", 13);
  const EInOutError ioError("Disk full", 28);
  const Exception percent("value 100%s off, %d");
  const std::runtime_error foreign("bad state");
  struct Case {
    const std::exception* error;
    std::string title, programmerMessage;
    std::vector<std::string> lines;  // after the time stamps
  };
  // A title of blanks gives two runs of dashes without "on". The programmer message line appears
  // only when that message is non-empty, blanks kept. Database errors give one numbered line per
  // entry and their count. The OS error is shown as EWin32Error. Percent signs are written as they
  // are, and a standard exception is named by its type.
  const std::vector<Case> cases = {
      {nullptr, "DecodeSQLSa", "", {kDashes + " on DecodeSQLSa " + kDashes}},
      {nullptr, "  ", " x ", {kDashes + kDashes, "Programer Message:  x "}},
      {&threeEntries,
       "T",
       "",
       {kDashes + " on T " + kDashes,
        "讯息信息:", "EDBEngineError Error 01: Code: 18456, Message: Login failed",
        "EDBEngineError Error 02: Code: 4060, Message: Cannot open database",
        "EDBEngineError Error 03: Code: 7, Message: third", "ErrorMessage Count: 3"}},
      {&noEntries, "", "", {kDashes + kDashes, "讯息信息:", "ErrorMessage Count: 0"}},
      {&osError,
       "",
       "",
       {kDashes + kDashes, "讯息信息:", "EWin32Error Error 01: Code: 13, Message: Access denied",
        "ErrorMessage Count: 1"}},
      {&ioError,
       "",
       "",
       {kDashes + kDashes, "讯息信息:", "EInOutError Error 01: Code: 28, Message: Disk full",
        "ErrorMessage Count: 1"}},
      {&percent,
       "",
       "",
       {kDashes + kDashes, "讯息信息:", "Exception is Exception\r\nMessage 01: value 100%s off, %d",
        "ErrorMessage Count: 1"}},
      {&foreign,
       "",
       "",
       {kDashes + kDashes, "讯息信息:", "Exception is std::runtime_error\r\nMessage 01: bad state",
        "ErrorMessage Count: 1"}},
  };
  for (const Case& c : cases) {
    // Each case starts from a missing file, so GeneralLog holds only its own entry.
    std::filesystem::remove(GeneralLogPath());
    LogException(c.error, c.title, c.programmerMessage);
    std::string expected;
    for (const std::string& line : c.lines) expected += "[2024/3/5 9:07:02] " + line + "\r\n";
    EXPECT_EQ(GeneralLog(), expected) << c.title << " " << (c.error ? c.error->what() : "none");
  }
}

TEST_F(AlertLogTest, GeneralLogRootComesFromTheRegistryOrTheTemporaryFolder) {
  const std::string client = dir_.Path() + "client/", server = dir_.Path() + "server/";
  struct Case {
    std::optional<std::map<std::string, std::string>> values;
    std::string root;
  };
  // No key, or a key without values, falls back to the temporary folder with its slash. ClientPath
  // wins over ServerPath. A dword ClientPath gives "/tmp", without a slash.
  const std::vector<Case> cases = {
      {std::nullopt, dir_.Path()},
      {std::map<std::string, std::string>{}, dir_.Path()},
      {std::map<std::string, std::string>{{"ClientPath", client}, {"ServerPath", server}}, client},
      {std::map<std::string, std::string>{{"ServerPath", server}}, server},
      {std::map<std::string, std::string>{{"ClientPath", "dword:00000001"}}, "/tmp"},
  };
  for (const Case& c : cases) {
    const ScopedRegistry registry(dir_.Path(), c.values);
    EXPECT_EQ(GetAlertLogRoot(), c.root);
  }
  const ScopedRegistry noKey(dir_.Path(), std::nullopt);
  const ScopedEnvVar noTmp("TMPDIR", std::nullopt);
  // With neither a key nor TMPDIR, the root is "/tmp/".
  EXPECT_EQ(GetAlertLogRoot(), "/tmp/");
}

TEST_F(AlertLogTest, WriteAlertLogAppendsLinesAndReportsFailure) {
  EXPECT_TRUE(WriteAlertLog("first"));
  // Still the same day, so the second line is appended to the same file.
  clock_.Set(EncodeDateTime({2024, 3, 5, 23, 59, 59, 0}));
  EXPECT_TRUE(WriteAlertLog("二"));
  EXPECT_EQ(GeneralLog(), "[2024/3/5 9:07:02] first\r\n[2024/3/5 23:59:59] 二\r\n");

  // A root that is a file cannot hold the folder; a Windows root does not exist here.
  test::WriteBytes(dir_.Path() + "plain", "x");
  for (const std::string& root : {dir_.Path() + "plain", std::string("D:\\Srv")}) {
    const ScopedRegistry registry(dir_.Path(),
                                  std::map<std::string, std::string>{{"ClientPath", root}});
    EXPECT_FALSE(WriteAlertLog("lost")) << root;
  }
  // The failed write leaves no folder of that name.
  EXPECT_FALSE(std::filesystem::exists("D:\\Srv"));
}

TEST_F(AlertLogTest, NamedAlertLogsArePerPeriod) {
  struct Case {
    std::string name, period, fileName;
  };
  // D, M and Y pick day, month and year in the file name, and an unknown period falls back to day.
  // A name that already holds a dot gets no ".log".
  const std::vector<Case> cases = {
      {"KVDownLoad", "D", "Alert_KVDownLoad_20240305.log"},
      {"KVDownLoad", "M", "Alert_KVDownLoad_202403.log"},
      {"KVDownLoad", "Y", "Alert_KVDownLoad_2024.log"},
      {"KVDownLoad", "Q", "Alert_KVDownLoad_20240305.log"},
      {"Update.txt", "M", "Alert_Update.txt_202403"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(WriteNamedAlertLogTo(dir_.Path() + "host", c.name, "更新 %s", c.period));
    // These logs stamp zero-padded times with milliseconds, and write "%s" as it stands.
    EXPECT_EQ(FromAnsi(ReadBytes(dir_.Path() + "host/Log/" + c.fileName), 936),
              "[2024/03/05 09:07:02:015] 更新 %s\r\n")
        << c.fileName;
    std::filesystem::remove(dir_.Path() + "host/Log/" + c.fileName);
  }
  // An empty host folder makes the write fail.
  EXPECT_FALSE(WriteNamedAlertLogTo("", "KVDownLoad", "x", "D"));
}

}  // namespace
}  // namespace kvl
