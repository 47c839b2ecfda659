// The work of a rebuild grows with the company, not faster: the engine's steps
// of a whole run (SQLite virtual-machine steps, which count rows visited) on a
// company of N documents and on one of 4N. A run whose cost grows with the
// square or the cube of the company (a per-line join over documents that many
// lines share) takes 16 or 64 times the steps at 4N.
#include <gtest/gtest.h>

#include <string>

#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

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

}  // namespace
}  // namespace kvl::test
