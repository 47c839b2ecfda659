// The work of a rebuild grows with the company, not faster: the engine's steps
// of a whole run (SQLite virtual-machine steps, which count rows visited) on a
// company of N documents and on one of 4N. A run whose cost grows with the
// square or the cube of the company (a per-line join over documents that many
// lines share) takes 16 or 64 times the steps at 4N.
//
// The statements a rebuild executes: on a server each one is a round trip. The
// reads a block of source rows needs are made in one statement, so through
// ODBC with parameter arrays a generated company costs few executions per
// ledger row written, at N documents as at 4N.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "data/OdbcEngine.h"
#include "rebuild/RebuildFixture.h"
#include "support/OdbcSandbox.h"

namespace kvl::test {
namespace {

// The smaller of the generated companies of the execution counts.
constexpr int kWorkDocuments = 3000;

// `receipts` receipts dated after the start month, as real ones are: a bank
// line that settles no document (most with a settled amount), a line settling
// one of three popular invoices and one settling an invoice of its own; the
// invoices themselves, some settled on the invoice; write-off rows of the
// popular invoices and of bank lines left by an earlier run.
void SeedCompany(const RebuildFixture& company, int receipts) {
  company.SeedDocumentTypes();
  std::string seed = "BEGIN;";
  for (int i = 0; i < 3; ++i) {
    seed +=
        "INSERT INTO ACRLC(LC001,LC002,LC003,LC004,LC006,LC029,LC015) VALUES "
        "('6','63-OLD','61','POP" +
        std::to_string(i) + "','C1','20040101',10),('6','63-OLD','','','C1','20040101',5);";
  }
  for (int r = 0; r < receipts; ++r) {
    const std::string number = "R" + std::to_string(10000 + r);
    const std::string invoice = "I" + std::to_string(10000 + r);
    const std::string date = "200404" + std::to_string(10 + r % 18);
    const std::string customer = "'C" + std::to_string(r % 7) + "'";
    seed +=
        "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA029,TA079,TA083,TA085,TA086) "
        "VALUES ('61','" +
        invoice + "','" + date + "'," + customer + ",'Y',300,'1','" + (r % 3 == 0 ? "Y" : "N") +
        "','6C','A1');";
    seed += "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK020,TK025,TK032) VALUES ('63','" + number +
            "','" + date + "'," + customer + ",'Y','',300);";
    const double bankSettled = r % 4 == 0 ? 0 : 120;
    seed +=
        "INSERT INTO ACRTL(TL001,TL002,TL003,TL004,TL005,TL006,TL017,TL019,TL020) VALUES "
        "('63','" +
        number + "','1','1','',''," + "120," + SqlNumber(bankSettled) + "," +
        SqlNumber(bankSettled * 7) + "),('63','" + number + "','2','2','61','POP" +
        std::to_string(r % 3) + "',100,100,700),('63','" + number + "','3','2','61','" + invoice +
        "',80,80,560);";
  }
  company.Exec(seed + "COMMIT;");
}

int64_t StepsOfARun(int receipts) {
  RebuildFixture company;
  SeedCompany(company, receipts);
  const RebuildRun run = RunFrom200403(company);
  EXPECT_NE(run.log.find("2-8.重计调汇单完成！"), std::string::npos) << receipts;
  EXPECT_EQ(company.Rows("SELECT COUNT(*) FROM ACRLC WHERE LC001='6'"),
            (std::vector<std::vector<std::string>>{{std::to_string(6 + 4 * receipts)}}));
  return run.steps;
}

TEST(RebuildWorkTest, FourTimesTheDocumentsTakeAboutFourTimesTheWork) {
  const int64_t small = StepsOfARun(150);
  const int64_t large = StepsOfARun(600);
  ASSERT_GT(small, 0);
  const double growth = static_cast<double>(large) / static_cast<double>(small);
  EXPECT_GT(growth, 3.0) << small << " steps, then " << large;
  EXPECT_LT(growth, 5.0) << small << " steps, then " << large;
}

// What a run on a generated company of `documents` documents executed, with
// its whole ledger in scope; through ODBC (parameter arrays) when `odbc`.
struct Executions {
  int64_t all = 0;      // statement executions (ODBC: sent to the driver)
  int64_t updates = 0;  // the updates among them (one a logged UPDATE)
  int64_t rows = 0;     // ledger rows written
};

Executions OfAGeneratedCompany(int documents, bool odbc) {
  RebuildFixture company;
  const std::string data = company.Folder() + "/data";
  const std::string schema = KVL_SCHEMA_DIR;
  const std::string command = "python3 " + schema + "/../tools/demo/make-company.py --schema-dir " +
                              schema + " --data-dir " + data +
                              " --main VELMORA --company DEMO --documents " +
                              std::to_string(documents) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  static int dsnCount = 0;
  if (odbc) {
    const std::string dsn = "RQX40_WORK" + std::to_string(++dsnCount);
    testing::OdbcSandbox::ForThisProcess().SetSqliteDsn(dsn, data + "/VELMORA.db");
    std::ofstream(company.Folder() + "/server/VelmoraS.ini")
        << "[DBE Setting]\nMainUserName=sa\nMainDBType=MSSQL\nMainDBName=VELMORA\n"
        << "MainServerName=odbc:" << dsn << "\n\n[BATCH Setting]\nBATCHPath=" << company.Folder()
        << "/logs/\n";
  }
  const auto count = [&](const char* table) {
    return std::stoll(company.Rows(std::string("SELECT COUNT(*) FROM ") + table)[0][0]);
  };
  const auto ledgerRows = [&] {
    return count("ACRLB") + count("ACRLC") + count("ACPLB") + count("ACPLC");
  };
  const OdbcCounters before = OdbcExecutionCounters();
  const RebuildRun run = company.Run(RebuildFixture::JobParams(Variant("202301"), Variant("")));
  const OdbcCounters after = OdbcExecutionCounters();
  EXPECT_NE(run.resultMessage.find("Commits: 1 Records"), std::string::npos) << run.resultMessage;
  Executions executions;
  executions.all = odbc ? after.executions - before.executions : run.executions;
  executions.updates = static_cast<int64_t>(LogLinesWith(run.log, "UPDATE ").size());
  executions.rows = odbc ? after.insertRows - before.insertRows : ledgerRows();
  return executions;
}

TEST(RebuildWorkTest, ReadsCostFewExecutionsPerWrittenRowThroughOdbcWithArrays) {
  if (!testing::OdbcSandbox::ForThisProcess().HasSqliteDriver()) {
    GTEST_SKIP() << "SQLite ODBC driver (libsqliteodbc) not installed";
  }
  setenv("KVL_ODBC_ARRAY_SIZE", "1000", 1);
  for (int documents : {kWorkDocuments, 4 * kWorkDocuments}) {
    const Executions run = OfAGeneratedCompany(documents, true);
    ASSERT_GT(run.rows, documents / 2) << documents;
    const double perRow = static_cast<double>(run.all) / static_cast<double>(run.rows);
    EXPECT_LT(perRow, 0.02) << documents << " documents: " << run.all << " executions ("
                            << run.updates << " updates) for " << run.rows << " rows";
    RecordProperty("executionsPerRow" + std::to_string(documents), std::to_string(perRow));
  }
  unsetenv("KVL_ODBC_ARRAY_SIZE");
}

// On the embedded engine every insert is an execution and a read answers one
// source row (the source is not run a second time to look ahead): the reads
// per written row stay what they are at N when the company is 4N.
TEST(RebuildWorkTest, ReadsPerWrittenRowOnTheEmbeddedEngineDoNotGrowWithTheCompany) {
  std::vector<double> readsPerRow;
  for (int documents : {kWorkDocuments, 4 * kWorkDocuments}) {
    const Executions run = OfAGeneratedCompany(documents, false);
    const double reads = static_cast<double>(run.all - run.updates - run.rows);
    readsPerRow.push_back(reads / static_cast<double>(run.rows));
    EXPECT_LT(readsPerRow.back(), 0.5) << documents << " documents: " << run.all << " executions ("
                                       << run.updates << " updates) for " << run.rows << " rows";
  }
  EXPECT_LT(readsPerRow[1], readsPerRow[0] * 1.25) << readsPerRow[0] << " then " << readsPerRow[1];
}

}  // namespace
}  // namespace kvl::test
