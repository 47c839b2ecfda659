// The rebuild job as a whole: start date, customer filter, step 1, the job
// parameters, statement logging and all-or-nothing behaviour of steps 1 and 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The invoice of 20040229 lies before the first day of 200403, so only 0002 is rebuilt, as a kind
// "1" row.
TEST(RQX40SDTest, RebuildsFromTheFirstDayOfTheStartMonth) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.SeedExistingLedger();
  company.Exec(
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA029) VALUES "
      "('61','0001','20040229','C1','Y','1',10),('61','0002','20040301','C1','Y','1',20);");

  // JobParams takes the start year-month first and the customer filter second; an empty filter
  // selects every customer.
  const RebuildRun run = company.Run(RebuildFixture::JobParams(Variant("200403"), Variant("")));

  EXPECT_FALSE(run.raised) << run.error;
  EXPECT_EQ(company.Rows("SELECT LB001,LB003,LB020 FROM ACRLB ORDER BY LB020"),
            (Rows{{"X", "OLD1", "20040229"}, {"1", "0002", "20040301"}}));
  EXPECT_EQ(company.Rows("SELECT LC002 FROM ACRLC"), (Rows{{"61-OLD1"}}));
  // The result counts one commit and no rollback for the whole run.
  EXPECT_NE(run.resultMessage.find("Commits: 1 Records, RollBacks: 0 Records"), std::string::npos)
      << run.resultMessage;
  EXPECT_FALSE(LogLinesWith(run.log, "2-3.重计预收款完成！").empty()) << run.log;
}

TEST(RQX40SDTest, CustomerFilterSelectsWhatIsDeletedAndRebuilt) {
  struct Case {
    const char* name;
    Variant filter;
    Rows oldRowsLeft;  // customers whose kind "X" rows stay
    Rows rebuilt;      // customers whose invoices were written
  };
  // Each case seeds one kind "X" ledger row and one invoice for C1, C2, C3 and O'K. Customers the
  // filter selects lose their X row and get a kind "1" row, while the rest keep X and get nothing.
  // The list case holds an empty entry and a name with a quote.
  const Case cases[] = {
      {"empty", Variant(""), Rows{}, Rows{{"C1"}, {"C2"}, {"C3"}, {"O'K"}}},
      {"plain code means from that code on", Variant("C2"), Rows{{"C1"}},
       Rows{{"C2"}, {"C3"}, {"O'K"}}},
      {"range", RebuildFixture::MarkedRange("C1", "C2"), Rows{{"C3"}, {"O'K"}},
       Rows{{"C1"}, {"C2"}}},
      {"list with a quote", RebuildFixture::List({"C1", "", "O'K"}), Rows{{"C2"}, {"C3"}},
       Rows{{"C1"}, {"O'K"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh company for each case, so no case sees another's rows.
    RebuildFixture company;
    company.SeedDocumentTypes();
    company.Exec(
        "INSERT INTO ACRLB(LB001,LB003,LB005,LB020) VALUES ('X','A','C1','20040501'),"
        "('X','B','C2','20040501'),('X','C','C3','20040501'),('X','D','O''K','20040501');"
        "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079) VALUES "
        "('61','0001','20040401','C1','Y','1'),('61','0002','20040401','C2','Y','1'),"
        "('61','0003','20040401','C3','Y','1'),('61','0004','20040401','O''K','Y','1');");

    const RebuildRun run = company.Run(RebuildFixture::JobParams(Variant("200403"), c.filter));

    EXPECT_FALSE(run.raised) << run.error;
    EXPECT_EQ(company.Rows("SELECT LB005 FROM ACRLB WHERE LB001='X' ORDER BY LB005"),
              c.oldRowsLeft);
    EXPECT_EQ(company.Rows("SELECT LB005 FROM ACRLB WHERE LB001='1' ORDER BY LB005"), c.rebuilt);
  }
}

// Expected: the ACRLC rows RQX31anything and RQX24-1 stay and 61-RQX24 goes. The payable rows of
// offset document 63/0001 go even though dated 2003, including the key with blanks before the '-'.
// The plain receipt 0002 keeps its rows.
TEST(RQX40SDTest, ClearingKeepsSiblingWriteOffsAndRemovesPayableRowsOfOffsetDocuments) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.Exec(
      "INSERT INTO ACRLC(LC001,LC002,LC006,LC029) VALUES ('X','RQX31anything','C1','20040401'),"
      "('X','RQX24-1','C1','20040401'),('X','61-RQX24','C1','20040401');"
      // An offset document (nature 63, TK025 set) and a plain receipt.
      "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK020,TK025) VALUES "
      "('63  ','0001','20040401','C1','Y','X1'),('63','0002','20040401','C1','Y','');"
      // Payable rows: of the offset document (one dated before the start), of the
      // plain receipt, and a write-off key with blanks before the '-'.
      "INSERT INTO ACPLB(LB001,LB002,LB003,LB020) VALUES ('X','63','0001','20030101'),"
      "('X','63','0002','20040401');"
      "INSERT INTO ACPLC(LC001,LC002,LC029) VALUES ('X','63  -0001','20030101'),"
      "('X','63-0002','20040401');");
  const RebuildRun run = company.Run(RebuildFixture::JobParams(Variant("200403"), Variant("")));

  EXPECT_FALSE(run.raised) << run.error;
  EXPECT_EQ(company.Rows("SELECT LC002 FROM ACRLC WHERE LC001='X' ORDER BY LC002"),
            (Rows{{"RQX24-1"}, {"RQX31anything"}}));
  EXPECT_EQ(company.Rows("SELECT LB003 FROM ACPLB WHERE LB001='X'"), (Rows{{"0002"}}));
  EXPECT_EQ(company.Rows("SELECT LC002 FROM ACPLC WHERE LC001='X'"), (Rows{{"63-0002"}}));
  // Each clearing step logs its completion line exactly once.
  for (const char* line :
       {"1-1.>>删除应付账款异动明细档(ACRLB)完成！", "1-2.删除核销记录档(ACRLC)完成！",
        "1-3.2.>>删除应收冲应付生成付款单的对应ACP部分的LC完成！"}) {
    EXPECT_EQ(LogLinesWith(run.log, line).size(), 1u) << line;
  }
}

TEST(RQX40SDTest, StartYearMonthIsCheckedBeforeTheLedgerIsTouched) {
  struct Case {
    Variant startYearMonth;
    bool accepted;
  };
  // Accepted: six digits as text or integer, or empty. Refused: month 00 or 13, a dash, five
  // digits, a fraction and a leading space.
  const Case cases[] = {
      {Variant("200403"), true},  {Variant(200403), true},    {Variant(""), true},
      {Variant("2004-3"), false}, {Variant("200413"), false}, {Variant("200400"), false},
      {Variant("20043"), false},  {Variant(200403.5), false}, {Variant(" 200403"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startYearMonth.DebugText());
    RebuildFixture company;
    company.SeedDocumentTypes();
    company.SeedExistingLedger();
    const std::string before = company.LedgerSnapshot();

    const RebuildRun run = company.Run(RebuildFixture::JobParams(c.startYearMonth, Variant("")));

    const bool refused =
        run.resultMessage.find("start year-month must be YYYYMM") != std::string::npos;
    EXPECT_EQ(refused, !c.accepted) << run.resultMessage;
    // An accepted start must rebuild, changing the ledger; a refused one must leave it exactly as
    // seeded.
    if (c.accepted) {
      EXPECT_NE(company.LedgerSnapshot(), before);
    } else {
      EXPECT_EQ(company.LedgerSnapshot(), before);
    }
  }
}

TEST(RQX40SDTest, JobParametersWithoutACustomerEntryLeaveTheLedgerUntouched) {
  RebuildFixture company;
  company.SeedExistingLedger();
  const std::string before = company.LedgerSnapshot();

  // A two-element array instead of the JobParams layout; only the unchanged ledger is checked, not
  // the result.
  company.Run(Variant::ArrayOf({Variant(""), Variant("200403")}));

  EXPECT_EQ(company.LedgerSnapshot(), before);
}

TEST(RQX40SDTest, LogsEachStatementWithItsValues) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  // The document number ":LB005" looks like a placeholder, and O'K needs its quote doubled in SQL
  // text.
  company.Exec(
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA029,TA010) VALUES "
      "('61',':LB005','20040401','O''K','Y','1',12.5,7);");

  const RebuildRun run =
      company.Run(RebuildFixture::JobParams(Variant("200403"), RebuildFixture::List({"O'K"})));

  // Source statement: customer condition quoted, prefix resolved.
  EXPECT_FALSE(LogLinesWith(run.log, "(TA004 IN ('O''K'))").empty()) << run.log;
  EXPECT_TRUE(LogLinesWith(run.log, "$$ACRTA").empty());
  // The insert: texts quoted, integers and numbers plain; a value that looks
  // like a later placeholder (the document number ":LB005") is not taken for it.
  EXPECT_FALSE(LogLinesWith(run.log, "VALUES('1','61',':LB005','20040401','O''K',").empty())
      << run.log;
  EXPECT_FALSE(LogLinesWith(run.log, "1,'',12.5,0,0,0,").empty()) << run.log;
  // No placeholder may remain unfilled in any logged statement.
  EXPECT_TRUE(LogLinesWith(run.log, ",:LB").empty());
  EXPECT_TRUE(LogLinesWith(run.log, "(:LB").empty());
  // A sub-step without source rows still logs its banner and completion.
  EXPECT_EQ(LogLinesWith(run.log, "2-2.重计其他应收完成！").size(), 1u);
}

// Each trigger makes one row fail inside its step. In "2-1 ledger row" it hits the second invoice,
// so the first invoice's earlier insert must be undone too. The second argument is false only for
// "1-2", the one case with no seed rows.
TEST(RQX40SDTest, AFailingRowUndoesTheWholeRebuild) {
  const FailingRowCase cases[] = {
      {"1-2", "", "BEFORE DELETE ON ACRLC", "1-2.删除核销记录档(ACRLC)失败！"},
      {"2-1 ledger row",
       "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079) VALUES "
       "('61','0001','20040401','C1','Y','1'),('61','0002','20040402','C1','Y','1');",
       "BEFORE INSERT ON ACRLB WHEN NEW.LB003='0002'", "2-1.取销售发票信息失败！"},
      {"2-1 write-off row",
       "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083) VALUES "
       "('61','0001','20040401','C1','Y','2','Y');",
       "BEFORE INSERT ON ACRLC", "2-1.取销售发票信息失败！"},
      {"2-2",
       "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079) VALUES "
       "('61','0001','20040401','C1','Y','1');"
       "INSERT INTO ACRTI(TI001,TI002,TI003,TI004,TI013,TI031) VALUES "
       "('62','0001','20040401','C1','Y','1');",
       "BEFORE INSERT ON ACRLB WHEN NEW.LB001='2'", "2-2.重计其他应收失败！"},
      {"2-3",
       "INSERT INTO ACRTI(TI001,TI002,TI003,TI004,TI013,TI031) VALUES "
       "('62','0001','20040401','C1','Y','1');"
       "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK020) VALUES "
       "('6C','0001','20040401','C1','Y');",
       "BEFORE INSERT ON ACRLB WHEN NEW.LB001='4'", "2-3.重计预收款失败！"},
  };
  for (const FailingRowCase& c : cases) ExpectAllOrNothing(c, c.name != std::string("1-2"));
}

// Makes a file read-only for this process, also for root (for whom file modes do
// not count): the immutable flag of the file system. Undone at the end.
class ReadOnlyFile {
 public:
  // The mode 0444 is set first and is enough for a non-root user; for root, Done reports whether
  // the immutable flag was set.
  explicit ReadOnlyFile(const std::string& path) : path_(path) {
    ::chmod(path_.c_str(), 0444);
    if (::geteuid() != 0) {
      done_ = true;
      return;
    }
    done_ = SetImmutable(true);
  }
  // Clears the flag before restoring 0644, since an immutable file refuses chmod; the fixture can
  // then remove it.
  ~ReadOnlyFile() {
    if (::geteuid() == 0) SetImmutable(false);
    ::chmod(path_.c_str(), 0644);
  }
  bool Done() const { return done_; }

 private:
  // Reads the current attribute flags and changes only the immutable bit, keeping the others. It
  // returns false if open or either ioctl fails, and the descriptor is closed on every path after
  // open.
  bool SetImmutable(bool on) {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  std::string path_;
  bool done_ = false;
};

// A rebuild the database refuses to write counts no commit and no rollback, as
// one that found nothing to do; the result and the log tell them apart: the
// failure line of the step and the database's reason. (A company held by
// another writer is refused before the first step: RunLockTest.)
TEST(RQX40SDTest, DatabaseThatRefusesTheRebuildIsNamedInTheResultAndTheLog) {
  // refuse returns a handle that keeps the refusal in force while it lives; a null handle means
  // the refusal could not be set up.
  struct Case {
    const char* name;
    std::function<std::shared_ptr<void>(RebuildFixture&)> refuse;  // held during the run
    const char* failureLine;
    const char* reason;
  };
  // lb must outlive cases, which keeps only its c_str pointer.
  const std::string lb = "1-1.>>删除应付账款异动明细档(ACRLB)失败！";
  const Case cases[] = {
      {"read-only database",
       [](RebuildFixture& company) -> std::shared_ptr<void> {
         // Returns null when the file could not be made read-only, for example when root cannot
         // set the flag.
         auto file = std::make_shared<ReadOnlyFile>(company.Folder() + "/data/DEMO.db");
         return file->Done() ? file : nullptr;
       },
       lb.c_str(), "readonly database"},
      {"missing table",
       [](RebuildFixture& company) -> std::shared_ptr<void> {
         company.Exec("DROP TABLE ACRLC");
         // Dropping the table needs no undo, so any non-null handle will do.
         return std::make_shared<int>(0);
       },
       "1-2.删除核销记录档(ACRLC)失败！", "no such table"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RebuildFixture company;
    company.SeedDocumentTypes();
    company.SeedExistingLedger();
    RebuildRun run;
    {
      // The inner block ends after the run, so the ReadOnlyFile destructor makes the database
      // writable again before the fixture is torn down.
      const std::shared_ptr<void> refusal = c.refuse(company);
      if (!refusal) {
        ADD_FAILURE() << "cannot set up: " << c.name;
        continue;
      }
      run = RunFrom200403(company);
    }
    EXPECT_NE(run.resultMessage.find("Commits: 0 Records, RollBacks: 0 Records"), std::string::npos)
        << run.resultMessage;
    const size_t entry = run.resultMessage.find(c.failureLine);
    ASSERT_NE(entry, std::string::npos) << run.resultMessage;
    // The reason must sit in the same result entry: after the failure line and before the next ";
    // ". If the reason is missing, find returns npos and the check fails.
    EXPECT_LT(run.resultMessage.find(c.reason, entry), run.resultMessage.find("; ", entry))
        << run.resultMessage;
    // The failure line is indented by four spaces and must appear exactly once.
    const auto failures = LogLinesWith(run.log, std::string("    ") + c.failureLine);
    ASSERT_EQ(failures.size(), 1u) << run.log;
    // next is the start of the line after the failure line, and the database's reason must be on
    // that line.
    const size_t next = run.log.find('\n', run.log.find(failures[0])) + 1;
    EXPECT_NE(run.log.substr(next, run.log.find('\n', next) - next).find(c.reason),
              std::string::npos)
        << run.log;
  }
}

}  // namespace
}  // namespace kvl::test
