// The batch log file: exact bytes on disk, the log switch, the folder rules and
// the link target from the server configuration.
#include "batch/BatchLog.h"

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
#include <thread>
#include <utility>

#include "batch/BaseBatchSD.h"
#include "batch/TestJobDatabase.h"
#include "platform/Env.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace kvl {
namespace {

using testing::TestJobDatabase;

// Each test gets a fresh TestJobDatabase for its folders and a fixed clock made the active Env, so
// the page's date line is the same on every run.
class BatchLogTest : public ::testing::Test {
 protected:
  // The page is named QueueID followed by RunTag and ".htm", so these values give "Q101.htm", the
  // name the tests look for; BatchID and UserID fill the header line.
  void Prepare(TdmBatch& module, const std::string& folder) {
    module.LogEnabled = true;
    module.LogFolder = folder;
    module.QueueID = "Q1";
    module.RunTag = "01";
    module.BatchID = "RQX40";
    module.UserID = "U1";
  }
  // Lines 1 to 7 as OpenLog writes them for Prepare's values at the fixed clock.
  std::string Header() {
    // The fixed clock 2024-03-05 09:07:02 prints as "2024/3/5 9:07:02", with no leading zero on
    // month, day or hour but two digits for minutes and seconds. The rule under it is 69 '='
    // characters, and every line ends in CRLF.
    return "<HTML>\r\n<BODY>\r\n<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#0000FF\" "
           "BACKGROUND=\"rightbg.gif\">\r\n"
           "<FONT SIZE=3>\r\n<PRE>\r\nLogFile of RQX40 User :U1 DateTime: 2024/3/5 9:07:02\r\n" +
           std::string(69, '=') + "\r\n";
  }
  std::string Footer(const std::string& link) {
    return "</PRE>\r\n<CENTER>\r\n<A HREF=\"" + link +
           "\"><IMG SRC=\"logos64.gif\" ALT=\"KVL Software\" border=0></A>\r\n"
           "</CENTER>\r\n</BODY>\r\n</HTML>\r\n";
  }
  // Direct entries only, in directory_iterator's unspecified order, so callers compare with a
  // single name or sort first.
  std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    return names;
  }

  TestJobDatabase db;
  // The instant Header's date line is derived from.
  FixedClockEnv clock{EncodeDateTime({2024, 3, 5, 9, 7, 2, 0})};
  // Declared after clock, so it is destroyed first and the clock outlives its installation as the
  // active Env.
  ScopedEnv scoped{clock};
};

TEST_F(BatchLogTest, PageIsWrittenLineByLineInTheAnsiCodePage) {
  const std::string folder = db.Folder() + "/new/logs/";  // created on close
  TdmBatch dm;
  Prepare(dm, folder);
  // Before OpenLog there is no page, so this text must not appear in the expected bytes.
  dm.WriteLog("before the log is open");
  dm.OpenLog();
  dm.WriteLog("INSERT INTO T VALUES(1)");
  // "\n", "\r\n" and a lone "\r" each end a line, so this one call writes four CRLF-terminated
  // lines.
  dm.WriteLog("two\nlines\r\nand\rfour");
  dm.WriteLog("批处理 done");
  // "\n\r" counts as two breaks, not one, which leaves an empty line between the two halves.
  dm.WriteLog("LF then CR\n\rare two");
  // A trailing CRLF still ends the text with its own line break, so the page gets an empty line
  // just before the footer.
  dm.WriteLog("完成 at the end\r\n");
  ASSERT_TRUE(dm.CloseLog());
  dm.WriteLog("after the log is closed");
  // CloseLog releases LogLines, which is why the WriteLog after it reaches no file.
  EXPECT_FALSE(dm.LogLines);

  const std::string expected =
      Header() + "INSERT INTO T VALUES(1)\r\ntwo\r\nlines\r\nand\r\nfour\r\n批处理 done\r\n" +
      "LF then CR\r\n\r\nare two\r\n完成 at the end\r\n\r\n" + Footer("http://www.example.com/");
  std::string bytes;
  ASSERT_TRUE(Env::Default().ReadFile(folder + "Q101.htm", bytes));
  // The file holds the page converted to code page 936 by ToAnsi, not the UTF-8 of the source.
  EXPECT_EQ(bytes, ToAnsi(expected, 936));
  // Only the final page is left, with no temporary file beside it.
  EXPECT_EQ(FilesIn(folder), std::vector<std::string>{"Q101.htm"});
}

// A 200000-byte file of '~' sits at the target name; the new page must replace it as a whole, not
// overwrite it in place.
TEST_F(BatchLogTest, LaterRunReplacesTheFileAndManyLinesStreamThrough) {
  const std::string target = db.LogFolder() + "Q101.htm";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // OpenLog runs.
  std::ofstream(target) << std::string(200000, '~');
  TdmBatch dm;
  Prepare(dm, db.LogFolder());
  dm.OpenLog();
  const std::string line(100, 'L');
  for (int i = 0; i < 5000; ++i) dm.WriteLog(line);
  ASSERT_TRUE(dm.CloseLog());
  std::string bytes;
  ASSERT_TRUE(Env::Default().ReadFile(target, bytes));
  // rfind(prefix, 0) == 0 is a starts-with test.
  EXPECT_EQ(bytes.rfind("<HTML>\r\n", 0), 0u);
  EXPECT_EQ(bytes.find('~'), std::string::npos);
  // The first run of 100 'L's begins right after the header, so find(line) is the header length.
  // Each of the 5000 lines adds 102 bytes with its CRLF, which makes 510000 plus header plus
  // footer.
  EXPECT_EQ(bytes.size(),
            5000 * (line.size() + 2) + bytes.find(line) + Footer("http://www.example.com/").size());
  EXPECT_EQ(FilesIn(db.LogFolder()), std::vector<std::string>{"Q101.htm"});
}

TEST_F(BatchLogTest, SwitchedOffLogWritesNothingAndReportsNoFailure) {
  TdmBatch dm;
  Prepare(dm, db.LogFolder());
  // Switched off after Prepare, so every other field is set just as in an enabled run.
  dm.LogEnabled = false;
  dm.OpenLog();
  dm.WriteLog("line");
  // Writing nothing still counts as success.
  EXPECT_TRUE(dm.CloseLog());
  EXPECT_TRUE(FilesIn(db.LogFolder()).empty());
}

// A folder that cannot be created is reported like a missing one: the run has
// no log file and its result says so. No temporary file is left behind.
TEST_F(BatchLogTest, FolderThatCannotBeUsedFailsTheClose) {
  // TMPDIR points at a private folder so the test can see whether any temporary page lands there.
  const std::string temporary = db.Folder() + "/tmp/";
  std::filesystem::create_directories(temporary);
  const char* savedTmp = std::getenv("TMPDIR");
  // Copied because setenv can invalidate the pointer that getenv returned.
  const std::string restoreTmp = savedTmp ? savedTmp : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);

  std::ofstream(db.Folder() + "/plain") << "a file, not a folder";
  // A directory at the page's final name, so the last step of saving cannot put the page there.
  std::filesystem::create_directories(db.Folder() + "/Q101.htm");
  // An empty folder, a path below a regular file, a drive-letter path and a host-share path; every
  // one must make CloseLog return false.
  const std::string folders[] = {"", db.Folder() + "/plain/sub/", "D:/Logs/", "//Host/Share/"};
  for (const std::string& folder : folders) {
    TdmBatch dm;
    Prepare(dm, folder);
    dm.OpenLog();
    dm.WriteLog("line");
    EXPECT_FALSE(dm.CloseLog()) << folder;
  }
  TdmBatch dm;  // the target name taken by a folder
  Prepare(dm, db.Folder() + "/");
  dm.OpenLog();
  EXPECT_FALSE(dm.CloseLog());

  // Restores TMPDIR, or removes it if it was unset, before the checks, so a failing expectation
  // cannot leave it changed.
  savedTmp ? ::setenv("TMPDIR", restoreTmp.c_str(), 1) : ::unsetenv("TMPDIR");
  EXPECT_TRUE(FilesIn(temporary).empty());
  // ".kvlog-" is the prefix of a page still being written, as TemporaryPath shows in the
  // killed-run test.
  for (const std::string& name : FilesIn(db.Folder()))
    EXPECT_NE(name.rfind(".kvlog-", 0), 0u) << name;
}

// Edition 7.0 links the fixed page and never reads the configuration.
TEST_F(BatchLogTest, LinkTargetComesFromTheServerConfiguration) {
  // Each case rewrites VelmoraS.ini with its own WEBPAGE value before the run reads it.
  db.InstallServerConfiguration();
  // Spaces around a configured link are trimmed; a value of only spaces falls back to the default
  // link.
  const struct {
    Edition edition;
    std::string configured;
    std::string link;
  } cases[] = {
      {Edition::V90, "  http://erp.test/home  ", "http://erp.test/home"},
      {Edition::V90, "   ", "http://www.example.com/"},
      {Edition::V70, "http://erp.test/home", "http://www.example.com/"},
  };
  for (const auto& c : cases) {
    std::ofstream(db.Folder() + "/VelmoraS.ini")
        << "[BATCH Setting]\r\nWEBPAGE=" << c.configured << "\r\n";
    TdmBatch dm(c.edition);
    Prepare(dm, db.LogFolder());
    dm.OpenLog();
    ASSERT_TRUE(dm.CloseLog());
    std::string bytes;
    ASSERT_TRUE(Env::Default().ReadFile(db.LogFolder() + "Q101.htm", bytes));
    // Nothing was written, so the page is just header and footer, and only the link differs
    // between cases.
    EXPECT_EQ(bytes, Header() + Footer(c.link)) << EditionName(c.edition) << " " << c.configured;
  }
}

// The file name is made of values the host passes through from its queue: one
// that would leave the log folder writes no log anywhere, and the result says why.
TEST_F(BatchLogTest, QueueIdOrRunTagThatWouldLeaveTheFolderWritesNoLog) {
  // Three levels below db.Folder(), so "../../x" from here would land at a/x, still inside the
  // tree the scan below walks.
  const std::string logs = db.Folder() + "/a/b/logs/";
  std::filesystem::create_directories(logs);
  // The embedded NUL cases use the length constructor, since a plain literal would end at the NUL.
  // Control characters show escaped (\0, \n, \x1B), and the 300-character name shows in full.
  const struct {
    std::string queueID;
    std::string runTag;
    std::string shown;
  } cases[] = {
      {"../../x", "01", "[../../x01.htm]"},
      {"Q1", "/../../x", "[Q1/../../x.htm]"},
      {"..\\..\\x", "01", "[..\\..\\x01.htm]"},
      {std::string("Q1\0/x", 5), "01", "[Q1\\0/x01.htm]"},
      {std::string("Q1\0", 3), "01", "[Q1\\001.htm]"},
      {"Q1\n<b>", "01", "[Q1\\n<b>01.htm]"},
      {"Q1\x1b[2J", "01", "[Q1\\x1B[2J01.htm]"},
      {std::string(300, 'Q'), "01", "[" + std::string(300, 'Q') + "01.htm]"},
  };
  for (const auto& c : cases) {
    TdmBatch dm;
    Prepare(dm, logs);
    dm.QueueID = c.queueID;
    dm.RunTag = c.runTag;
    dm.OpenLog();
    dm.WriteLog("line");
    // No log is a reported outcome, not a failure: CloseLog returns true and ResultMessage names
    // both the escaped file name and the folder.
    EXPECT_TRUE(dm.CloseLog()) << c.shown;
    EXPECT_NE(dm.ResultMessage.find("No log file written: its name " + c.shown), std::string::npos)
        << dm.ResultMessage;
    EXPECT_NE(dm.ResultMessage.find("(log folder '" + logs + "')"), std::string::npos)
        << dm.ResultMessage;
    // Walks every level of db.Folder(), since a traversing name could put the page above the log
    // folder. No ".htm" file and no ".kvlog-" temporary may appear anywhere.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(db.Folder())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name.find(".htm") == std::string::npos && name.find(".kvlog-") != 0)
          << c.shown << ": " << entry.path();
    }
  }
}

// A link planted at the log's name is replaced by the page; what it points to
// stays as it was.
TEST_F(BatchLogTest, LinkAtTheLogNameIsReplacedNotFollowed) {
  const std::string victim = db.Folder() + "/victim.txt";
  std::ofstream(victim) << "precious";
  // A link at Q101.htm to an existing file, and a link at Q201.htm to a path that does not exist.
  std::filesystem::create_symlink(victim, db.LogFolder() + "Q101.htm");
  std::filesystem::create_symlink(db.Folder() + "/made-by-link", db.LogFolder() + "Q201.htm");
  for (const std::string queue : {"Q1", "Q2"}) {
    TdmBatch dm;
    Prepare(dm, db.LogFolder());
    dm.QueueID = queue;
    dm.OpenLog();
    ASSERT_TRUE(dm.CloseLog()) << queue;
    const std::string page = db.LogFolder() + queue + "01.htm";
    // The page must be a regular file in the link's place.
    EXPECT_FALSE(std::filesystem::is_symlink(page)) << queue;
    std::string bytes;
    ASSERT_TRUE(Env::Default().ReadFile(page, bytes));
    EXPECT_EQ(bytes.rfind("<HTML>\r\n", 0), 0u);
  }
  std::string bytes;
  ASSERT_TRUE(Env::Default().ReadFile(victim, bytes));
  // The file the first link pointed to is unchanged.
  EXPECT_EQ(bytes, "precious");
  // The second link's target must not have been created through it.
  EXPECT_FALSE(std::filesystem::exists(db.Folder() + "/made-by-link"));
}

// Values and statements from the data are text on the page, never markup; the
// comparisons and arrows of ordinary statements and banners stay as they are.
TEST_F(BatchLogTest, LoggedTextsCannotBecomeMarkup) {
  // From these cases: '<' becomes "&lt;" only before an ASCII letter, '/', '!' or '?', and '&'
  // becomes "&amp;" only before a letter or '#'. '>' is never changed. So "<=", "<>", "<<", "<1",
  // "& y" and '<' before CJK text stay as written.
  const std::pair<std::string, std::string> cases[] = {
      {"</PRE><script>alert(1)</script>", "&lt;/PRE>&lt;script>alert(1)&lt;/script>"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
      {"<!-- hidden --> <?xml?>", "&lt;!-- hidden --> &lt;?xml?>"},
      {"&amp; &#60; &lt;script&gt; &copy", "&amp;amp; &amp;#60; &amp;lt;script&amp;gt; &amp;copy"},
      {"LB020 >='20240101' AND TK025<>'' AND A<=B", "LB020 >='20240101' AND TK025<>'' AND A<=B"},
      {">> step 2 << done <", ">> step 2 << done <"},
      {"x<1 & y < 2 && z &", "x<1 & y < 2 && z &"},
      {"客户<名称> & 5", "客户<名称> & 5"},
  };
  TdmBatch dm;
  Prepare(dm, db.LogFolder());
  // Header fields follow the same escaping as logged lines.
  dm.UserID = "<b>U1</b>";
  dm.OpenLog();
  for (const auto& [text, shown] : cases) dm.WriteLog(text);
  ASSERT_TRUE(dm.CloseLog());

  std::string expected =
      "<HTML>\r\n<BODY>\r\n<BODY BGCOLOR=\"#FFFFFF\" TEXT=\"#0000FF\" "
      "BACKGROUND=\"rightbg.gif\">\r\n<FONT SIZE=3>\r\n<PRE>\r\n"
      "LogFile of RQX40 User :&lt;b>U1&lt;/b> DateTime: 2024/3/5 9:07:02\r\n" +
      std::string(69, '=') + "\r\n";
  for (const auto& [text, shown] : cases) expected += shown + "\r\n";
  expected += Footer("http://www.example.com/");
  std::string bytes;
  ASSERT_TRUE(Env::Default().ReadFile(db.LogFolder() + "Q101.htm", bytes));
  EXPECT_EQ(bytes, ToAnsi(expected, 936));
}

// A killed run leaves its temporary page behind. The next log opened in that
// folder keeps it as evidence under a name that shows its queue and tag and that
// it is incomplete; an empty one tells nothing and goes. The page of a run that
// is still writing is never taken.
TEST_F(BatchLogTest, KilledRunLeavesItsPartialLogUnderItsQueueAndTag) {
  // The child opens a page, writes a line and kills itself, so neither CloseLog nor any destructor
  // runs. The parent checks that the child died by a signal. An ASSERT here returns only from the
  // lambda.
  const auto killedRun = [&](const std::string& queueID) {
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      TdmBatch dm;
      Prepare(dm, db.LogFolder());
      dm.QueueID = queueID;
      dm.OpenLog();
      dm.WriteLog("half done");
      // Without the flush, "half done" could still be in memory at the kill, and the leftover
      // would not match Header() + "half done\r\n".
      dm.LogLines->Flush();
      ::raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
  };
  // Two killed runs with the same queue and tag leave two leftovers for the same final name, which
  // become "K101.htm.partial" and "K101.htm.2.partial".
  killedRun("K1");
  killedRun("K1");
  // An empty leftover in the queue-and-tag naming form; it is removed, not kept.
  const std::string empty = db.LogFolder() + ".kvlog-E101.htm.0F3A8C2E-0000.tmp";
  std::ofstream{empty};
  // A leftover not in the queue-and-tag form is kept under its own name minus the leading dot plus
  // ".partial".
  const std::string unnamed = ".kvlog-{0F3A8C2E-0000-4000-8000-000000000001}.tmp";
  std::ofstream(db.LogFolder() + unnamed) << "<HTML>\r\nhalf a page";

  TdmBatch running;
  Prepare(running, db.LogFolder());
  running.QueueID = "Q2";
  running.OpenLog();
  // Kept open while another log is opened in the same folder.
  const std::string live = running.LogLines->TemporaryPath();
  EXPECT_EQ(ExtractFileName(live).rfind(".kvlog-Q201.htm.", 0), 0u) << live;

  TdmBatch next;
  Prepare(next, db.LogFolder());
  next.OpenLog();
  // Checked after next.OpenLog, which looks for leftovers while this page is still open.
  EXPECT_TRUE(std::filesystem::exists(live)) << "the running log is not a leftover";
  ASSERT_TRUE(next.CloseLog());
  ASSERT_TRUE(running.CloseLog());
  std::vector<std::string> files = FilesIn(db.LogFolder());
  std::sort(files.begin(), files.end());
  // The sorted list shows Q101.htm from next, Q201.htm from the live run, the three kept partial
  // pages, and no temporary file.
  EXPECT_EQ(files, (std::vector<std::string>{"K101.htm.2.partial", "K101.htm.partial", "Q101.htm",
                                             "Q201.htm", unnamed.substr(1) + ".partial"}));
  for (const char* name : {"K101.htm.partial", "K101.htm.2.partial"}) {
    std::string bytes;
    ASSERT_TRUE(Env::Default().ReadFile(db.LogFolder() + name, bytes));
    // A partial page holds the header and what was flushed, with no footer.
    EXPECT_EQ(bytes, Header() + "half done\r\n") << name;
  }
}

// Only this user's regular files in the log folder are taken; a link, a FIFO,
// a folder, another user's file and anything in the shared temporary folder stay
// as they are, also when the page has to go to the temporary folder.
TEST_F(BatchLogTest, LeftoversThatAreNotThisUsersFilesStay) {
  const std::string temporary = db.Folder() + "/tmp/";
  std::filesystem::create_directories(temporary);
  const char* savedTmp = std::getenv("TMPDIR");
  const std::string restoreTmp = savedTmp ? savedTmp : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);

  const std::string logs = db.LogFolder();
  const std::string outside = db.Folder() + "/outside.txt";
  std::ofstream(outside) << "not a log";
  std::vector<std::string> kept = {".kvlog-L101.htm.1.tmp", ".kvlog-F101.htm.1.tmp",
                                   ".kvlog-D101.htm.1.tmp"};
  // A link, a FIFO and a directory, each named like a leftover in the log folder.
  std::filesystem::create_symlink(outside, logs + kept[0]);
  ASSERT_EQ(::mkfifo((logs + kept[1]).c_str(), 0600), 0);
  std::filesystem::create_directories(logs + kept[2]);
  const std::string foreign = ".kvlog-U101.htm.1.tmp";
  std::ofstream(logs + foreign) << "another user's page";
  // If chown works, the file belongs to another user and must survive. Otherwise it would be an
  // ordinary leftover of this user, so it is removed and not checked.
  if (::chown((logs + foreign).c_str(), 65534, 65534) == 0) {
    kept.push_back(foreign);
  } else {  // only root can give a file away
    std::filesystem::remove(logs + foreign);
  }
  // A leftover-named file in the shared temporary folder, which must never be taken.
  const std::string shared = temporary + ".kvlog-T101.htm.1.tmp";
  std::ofstream(shared) << "a page in the temporary folder";

  // The second folder lies below a regular file and cannot be created.
  for (const std::string& folder : {logs, db.Folder() + "/outside.txt/sub/"}) {
    TdmBatch dm;
    Prepare(dm, folder);
    dm.OpenLog();
    // The result does not matter here; only what happens to the planted files does.
    dm.CloseLog();
  }
  savedTmp ? ::setenv("TMPDIR", restoreTmp.c_str(), 1) : ::unsetenv("TMPDIR");

  for (const std::string& name : kept) {
    // symlink_status checks the entry itself, so a link counts even without following it.
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(logs + name))) << name;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(logs + kept[0]));
  EXPECT_TRUE(std::filesystem::is_fifo(logs + kept[1]));
  EXPECT_EQ(TestJobDatabase::ReadFile(outside), "not a log");
  // Nothing was taken from TMPDIR, and no temporary page was left there.
  EXPECT_EQ(FilesIn(temporary), std::vector<std::string>{ExtractFileName(shared)});
  for (const std::string& name : FilesIn(logs))
    EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
}

// Another run opens its log in the very moment this one moves its page into
// place: the page is still locked then, so it is not taken for a leftover.
TEST_F(BatchLogTest, ARunOpeningWhileAnotherSavesLeavesItsPage) {
  // Opens a second log for Q201.htm in the same folder at the moment the first page is moved into
  // place, so that Open's leftover scan sees the first run's temporary page.
  class OpenDuringRename : public FixedClockEnv {
   public:
    OpenDuringRename(const std::string& folder)
        : FixedClockEnv(EncodeDateTime({2024, 3, 5, 9, 7, 2, 0})), folder_(folder) {}
    bool RenameFile(const std::string& from, const std::string& to) override {
      // Only the first rename opens the other log.
      if (!other_) other_ = BatchLogFile::Open(folder_, "Q201.htm", 936);
      // Qualified base call to do the real rename; an unqualified call would recurse into this
      // override.
      return Env::RenameFile(from, to);
    }
    std::unique_ptr<BatchLogFile> other_;

   private:
    std::string folder_;
  } env(db.LogFolder());
  ScopedEnv scoped(env);
  TdmBatch dm;
  Prepare(dm, db.LogFolder());
  dm.OpenLog();
  dm.WriteLog("line");
  ASSERT_TRUE(dm.CloseLog());
  ASSERT_TRUE(env.other_);
  std::string bytes;
  ASSERT_TRUE(Env::Default().ReadFile(db.LogFolder() + "Q101.htm", bytes));
  EXPECT_EQ(bytes, Header() + "line\r\n" + Footer("http://www.example.com/"));
  // Releasing the other log, which was never saved, leaves no file of its own, so only Q101.htm
  // remains.
  env.other_.reset();
  EXPECT_EQ(FilesIn(db.LogFolder()), std::vector<std::string>{"Q101.htm"});
}

// Four threads each save 40 pages under distinct names, 160 files in all, while their opens scan
// the same folder.
TEST_F(BatchLogTest, RunsSharingAFolderAllKeepTheirLogs) {
  constexpr int kRuns = 4;
  constexpr int kPagesPerRun = 40;
  std::vector<std::thread> runs;
  for (int run = 0; run < kRuns; ++run) {
    // run is captured by value because the loop variable changes before the thread reads it.
    runs.emplace_back([&, run] {
      for (int page = 0; page < kPagesPerRun; ++page) {
        const std::string name = "R" + std::to_string(run) + "-" + std::to_string(page) + ".htm";
        auto log = BatchLogFile::Open(db.LogFolder(), name, 936);
        log->AddLine("page " + name);
        log->Flush();
        EXPECT_TRUE(log->SaveAs(db.LogFolder() + name)) << name;
      }
    });
  }
  for (std::thread& run : runs) run.join();
  const std::vector<std::string> files = FilesIn(db.LogFolder());
  // Every page must survive: no run's open removed another run's live page.
  EXPECT_EQ(files.size(), static_cast<size_t>(kRuns * kPagesPerRun));
  for (const std::string& name : files) {
    // Each file holds exactly its own one line.
    EXPECT_EQ(TestJobDatabase::ReadFile(db.LogFolder() + name), "page " + name + "\r\n") << name;
  }
}

// A folder without space left is told apart from other failures, so the host
// can say the folder is full.
TEST_F(BatchLogTest, AFullFolderIsToldApartFromOtherFailures) {
  // Wraps each locked file so every Append fails with the chosen errno, while Close still closes
  // the real file.
  class FailingWrites : public FixedClockEnv {
   public:
    explicit FailingWrites(int error)
        : FixedClockEnv(EncodeDateTime({2024, 3, 5, 9, 7, 2, 0})), error_(error) {}
    std::unique_ptr<WritableFile> CreateLockedFile(const std::string& path) override {
      struct Failing : WritableFile {
        explicit Failing(std::unique_ptr<WritableFile> file, int error)
            : file(std::move(file)), error(error) {}
        bool Append(std::string_view) override {
          errno = error;
          return false;
        }
        bool Close() override { return file->Close(); }
        std::unique_ptr<WritableFile> file;
        int error;
      };
      auto file = Env::CreateLockedFile(path);
      // A failed real creation passes through as null, so only write failures are simulated.
      return file ? std::make_unique<Failing>(std::move(file), error_) : nullptr;
    }

   private:
    int error_;
  };
  // ENOSPC and EDQUOT count as a full folder and EIO does not. In every case CloseLog returns
  // false and no file, temporary or final, remains.
  for (const auto& [error, full] : {std::pair{ENOSPC, true}, {EDQUOT, true}, {EIO, false}}) {
    FailingWrites env(error);
    ScopedEnv scoped(env);
    TdmBatch dm;
    Prepare(dm, db.LogFolder());
    dm.OpenLog();
    EXPECT_FALSE(dm.CloseLog()) << error;
    EXPECT_EQ(dm.LogFolderFull, full) << error;
    EXPECT_TRUE(FilesIn(db.LogFolder()).empty()) << error;
  }
}

}  // namespace
}  // namespace kvl
