// Sub-steps 2-4 (receipts) and 2-5 (refunds): the ledger row, the header-level
// and the line-level write-off rows of each document, the write-off state of a
// receipt line, signs, and all-or-nothing on a failing row.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "rebuild/RQX40SD.h"
#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

const std::string kReceiptLedgerColumns = std::string(kLedgerColumns) + ",LB033";

const char* const kHeaderColumns =
    "TK001,TK002,TK003,TK004,TK005,TK006,TK007,TK008,TK009,TK010,TK014,TK017,TK018,TK019,TK020,"
    "TK022,TK023,TK025,TK029,TK030,TK032,TK033,TK034,TK035,TK036,TK037,TK038,TK049,TK050";
const char* const kLineColumns =
    "TL001,TL002,TL003,TL004,TL005,TL006,TL007,TL008,TL011,TL012,TL013,TL014,TL015,TL017,TL018,"
    "TL019,TL020,TL021,TL022,TL023,TL024,TL035,TL036";

// A receipt-family header with every column the sub-steps read set apart.
std::string Header(const std::string& type, const std::string& number, const std::string& date,
                   const std::string& customer, const std::string& posted = "Y") {
  return std::string("INSERT INTO ACRTK(") + kHeaderColumns + ") VALUES (" + SqlText(type) + "," +
         SqlText(number) + "," + SqlText(date) + "," + SqlText(customer) +
         ",'P5','P6','USD',7,'REF9','A10','A14','A17','A18','A19','" + posted +
         "','20040310','A23','','A29','A30',100,700,10,70,3,40,280,1,7);";
}

// A line settling `settled` (type 61) with amounts TL017..TL022 as given.
std::string Line(const std::string& type, const std::string& number, const std::string& line,
                 const std::string& kind, const std::string& settled, double tl017, double tl019,
                 double tl020) {
  return std::string("INSERT INTO ACRTL(") + kLineColumns + ") VALUES (" + SqlText(type) + "," +
         SqlText(number) + "," + SqlText(line) + "," + SqlText(kind) + ",'61'," + SqlText(settled) +
         ",'0007','L8','Q11','Q12','HKD',0.9,"
         "'L15'," +
         SqlNumber(tl017) + ",90," + SqlNumber(tl019) + "," + SqlNumber(tl020) +
         ",2,3,'L23','L24',4,5);";
}

// What the database stores decides: R1's header write-off LC015 is
// 55555555.55 - 55555555.00, 0.54999999701976776 as computed and 0.55 in a
// column of two decimals. R0's and R2's lines settle R1, so the sum for R2's
// line is 2 x (1 + 0.55) = 3.10, its TL017: the line is covered ("3"), with
// the running figures as with the statement itself.
TEST(ReceiptsTest, SettledFiguresHoldTheAmountsAsTheDatabaseStoresThem) {
  RebuildFixture company(CompanyShape::ProductionShaped);
  company.SeedDocumentTypes();
  company.Exec(Header("63", "R0", "20040301", "C1") + Header("63", "R1", "20040301", "C1") +
               Header("63", "R2", "20040301", "C1") +
               "UPDATE ACRTK SET TK037=55555555.55, TK034=55555555 WHERE TK002='R1';" +
               Line("63", "R0", "0001", "2", "R1", 5, 1, 1) +
               Line("63", "R2", "0001", "2", "R1", 3.10, 1, 1) + "UPDATE ACRTL SET TL005='63';");
  const std::function<void(TdmRQX40&)> ways[] = {
      [](TdmRQX40& module) { module.WriteOffStateByStatement = true; },
      [](TdmRQX40& module) { module.KeysPerBlockRead = 1; },
      [](TdmRQX40& module) { module.KeysPerBlockRead = 4; },
      [](TdmRQX40& module) { module.HoldSettledFiguresAtOnce = true; },
  };
  for (size_t way = 0; way < std::size(ways); ++way) {
    SCOPED_TRACE(way);
    RunFrom200403(company, Variant(""), Edition::V90, ways[way]);
    EXPECT_EQ(company.Values("SELECT LC015 FROM ACRLC WHERE LC002='63-R1' AND LC004='R1'"),
              (Rows{{"0.55"}}));
    EXPECT_EQ(company.Values("SELECT LC028 FROM ACRLC WHERE LC002='63-R2' AND LC004='R1'"),
              (Rows{{"3"}}));
  }
}

TEST(ReceiptsTest, ReceiptWritesLedgerRowHeaderRowAndOneRowPerLine) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.Exec(
      // Dated on the start date, type with trailing blanks, customer with a quote.
      Header("63  ", "R001", "20040301", "O'K") +
      Line("63  ", "R001", "0001", "1", "I1", 100, 100, 90) +
      Line("63  ", "R001", "0002", "9", "I9", 50, 0, 0) +
      Line("63  ", "R001", "0003", "2", "I3", 20, 20, 18) +
      // Without lines.
      Header("63", "R002", "20040302", "O'K") +
      // Not read: the day before the start, not posted, an offset document (the
      // offset step's), a refund (the refund step's), another customer.
      Header("63", "R003", "20040229", "O'K") + Header("63", "R004", "20040302", "O'K", "N") +
      Header("63", "R005", "20040302", "O'K") + "UPDATE ACRTK SET TK025='X1' WHERE TK002='R005';" +
      Header("6D", "R006", "20040302", "O'K") + Header("63", "R007", "20040302", "C1"));

  const RebuildRun run = RunFrom200403(company, RebuildFixture::List({"O'K"}));

  EXPECT_FALSE(LogLinesWith(run.log, "(TK004 IN ('O''K'))").empty()) << run.log;
  // Banner and completion line of 2-4 and of every later sub-step, once each.
  for (const char* line :
       {"    ********* 2-4.重计收款单 *******", "    2-4.重计收款单完成！",
        "    ********* 2-5.重计退款单 *******", "    2-5.重计退款单完成！",
        "    ********* 2-6.重计应收应付对冲单 *******", "    2-6.重计应收应付对冲单完成！",
        "    ********* 2-7.重计坏账损失单 *******", "    2-7.重计坏账损失单完成！",
        "    ********* 2-8.重计调汇单 *******", "    2-8.重计调汇单完成！"}) {
    EXPECT_EQ(LogLinesWith(run.log, line).size(), 1u) << line;
  }
  EXPECT_EQ(
      company.Values("SELECT " + kReceiptLedgerColumns +
                     " FROM ACRLB WHERE LB001='3' AND LB023='V' AND LB006='20040310'"
                     " ORDER BY LB003"),
      (Rows{{"3",    "63  ",     "R001", "20040301", "O'K", "20040310", "USD", "7",  "63  ",
             "R001", "-1",       "",     "100",      "700", "0",        "0",   "11", "77",
             "3",    "20040301", "A30",  "N",        "V",   "REF9",     "P5",  "P6", "A29"},
            {"3",    "63",       "R002", "20040302", "O'K", "20040310", "USD", "7",  "63",
             "R002", "-1",       "",     "100",      "700", "0",        "0",   "11", "77",
             "3",    "20040302", "A30",  "N",        "V",   "REF9",     "P5",  "P6", "A29"}}));
  // Per receipt its header row, then its lines in line order; a line of kind 9
  // settles the receipt itself; a receipt without lines gets one empty line row.
  EXPECT_EQ(
      company.Values(std::string("SELECT ") + kWriteOffColumns +
                     " FROM ACRLC WHERE LC001='6' ORDER BY rowid"),
      (Rows{
          {"6",   "63-R001",  "63  ", "R001", "",    "O'K", "20040301", "USD",
           "7",   "P5",       "P6",   "",     "100", "100", "30",       "207",
           "0",   "0",        "3",    "A10",  "A14", "",    "A17",      "A18",
           "A30", "20040301", "A23",  "N",    "",    "",    "REF9",     "A29"},
          {"6",  "63-R001", "61", "I1",       "0007", "O'K", "20040301", "HKD", "0.9", "Q11", "Q12",
           "L8", "100",     "90", "100",      "90",   "6",   "8",        "0",   "",    "",    "L15",
           "",   "",        "2",  "20040301", "A23",  "N",   "",         "",    "L23", "L24"},
          {"6",   "63-R001",  "63  ", "R001", "0002", "O'K", "20040301", "HKD",
           "0.9", "Q11",      "Q12",  "L8",   "50",   "90",  "0",        "0",
           "6",   "8",        "0",    "",     "",     "L15", "",         "",
           "3",   "20040301", "A23",  "N",    "",     "",    "L23",      "L24"},
          {"6",  "63-R001", "61", "I3",       "0007", "O'K", "20040301", "HKD", "0.9", "Q11", "Q12",
           "L8", "20",      "90", "20",       "18",   "6",   "8",        "0",   "",    "",    "L15",
           "",   "",        "2",  "20040301", "A23",  "N",   "",         "",    "L23", "L24"},
          {"6",   "63-R002",  "63",  "R002", "",    "O'K", "20040302", "USD",
           "7",   "P5",       "P6",  "",     "100", "100", "30",       "207",
           "0",   "0",        "3",   "A10",  "A14", "",    "A17",      "A18",
           "A30", "20040302", "A23", "N",    "",    "",    "REF9",     "A29"},
          {"6", "63-R002", "",  "",         "",    "O'K", "20040302", "",  "0", "", "",
           "",  "0",       "0", "0",        "0",   "0",   "0",        "0", "",  "", "",
           "",  "",        "3", "20040302", "A23", "N",   "",         "",  "",  ""}}));
}

TEST(ReceiptsTest, LineStateComparesTheLineWithWhatIsAlreadyWrittenOff) {
  struct Case {
    const char* settled;  // invoice number the line settles
    double tl017, tl019, tl020;
    std::vector<double> earlier;  // LC015 of write-off rows of the invoice before the run
    const char* state;
  };
  const Case cases[] = {
      {"I1", 100, 100, 700, {60}, "2"},              // partly written off
      {"I2", 100, 100, 700, {70, 30}, "3"},          // written off in full
      {"I3", 100, 100, 700, {150}, "3"},             // written off beyond the line
      {"I4", 100, 100, 700, {99.99999999999}, "3"},  // within 1e-10 counts as equal
      {"I5", 100, 100, 700, {}, "2"},                // nothing written off
      {"I6", 100, 0, 700, {}, "3"},                  // TL019 zero: no look-up
      {"I7", 100, 100, 0, {}, "3"},                  // TL020 zero: no look-up
  };
  RebuildFixture company;
  company.SeedDocumentTypes();
  std::string seed = Header("63", "R001", "20040401", "C1");
  int line = 0;
  for (const Case& c : cases) {
    seed += Line("63", "R001", SqlNumber(++line), "1", c.settled, c.tl017, c.tl019, c.tl020);
    for (double amount : c.earlier) {
      seed +=
          "INSERT INTO ACRLC(LC001,LC002,LC003,LC004,LC006,LC029,LC015) VALUES ('X','61-0',"
          "'61'," +
          SqlText(c.settled) + ",'C1','20040101'," + SqlNumber(amount) + ");";
    }
  }
  // Two receipts of this run settling the same invoice: the second sees the
  // first one's write-off row.
  seed += Line("63", "R001", SqlNumber(++line), "1", "I8", 100, 100, 700) +
          Header("63", "R002", "20040402", "C1") +
          Line("63", "R002", "1", "1", "I8", 100, 100, 700);
  company.Exec(seed);

  RunFrom200403(company);

  Rows expected;
  for (const Case& c : cases) expected.push_back({"63-R001", c.settled, c.state});
  expected.push_back({"63-R001", "I8", "2"});
  expected.push_back({"63-R002", "I8", "3"});
  EXPECT_EQ(company.Rows("SELECT LC002,LC004,LC028 FROM ACRLC WHERE LC001='6' AND LC003='61'"
                         " ORDER BY rowid"),
            expected);
}

TEST(ReceiptsTest, EarlierEditionWritesWriteOffsOnlyForMarkedTypes) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.Exec(
      "INSERT INTO CMSMQ(MQ001,MQ003,MQ055) VALUES ('64','63','N');" +
      Header("63", "R001", "20040401", "C1") + Line("63", "R001", "0001", "9", "I9", 50, 0, 0) +
      Header("64", "R002", "20040401", "C1") + Line("64", "R002", "0001", "1", "I1", 50, 0, 0));

  RunFrom200403(company, Variant(""), Edition::V70);

  // LB017/LB018 without TK049/TK050; LB033 not written.
  EXPECT_EQ(company.Values("SELECT LB002,LB017,LB018,LB033 FROM ACRLB ORDER BY LB002"),
            (Rows{{"63", "10", "70", ""}, {"64", "10", "70", ""}}));
  // Type 64 is not marked: no write-off rows. LC019 0, LC023/LC024 from
  // TK018/TK019; a line of kind 9 names the settled document like any other;
  // LC017/LC018 without TL035/TL036.
  EXPECT_EQ(company.Values("SELECT LC002,LC003,LC004,LC005,LC017,LC018,LC019,LC023,LC024"
                           " FROM ACRLC ORDER BY rowid"),
            (Rows{{"63-R001", "63", "R001", "", "0", "0", "0", "A18", "A19"},
                  {"63-R001", "61", "I9", "0007", "2", "3", "0", "", ""}}));
}

TEST(ReceiptsTest, RefundsAreWrittenWithTheirSignsReversed) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.Exec(
      // Two refunds whose type and number run together to the same text.
      "INSERT INTO CMSMQ(MQ001,MQ003) VALUES ('6DX','6D');" +
      Header("6D", "X1", "20040301", "O'K") + Line("6D", "X1", "0001", "1", "I1", 100, 80, 560) +
      Line("6D", "X1", "0002", "2", "I2", 20, 20, 140) + Header("6DX", "1", "20040302", "C1") +
      // Not read: the day before the start; not posted.
      Header("6D", "X0", "20040229", "C1") + Header("6D", "X2", "20040302", "C1", "N"));

  RunFrom200403(company);

  EXPECT_EQ(company.Values("SELECT " + kReceiptLedgerColumns +
                           " FROM ACRLB WHERE LB001='5' ORDER BY LB002"),
            (Rows{{"5",  "6D",       "X1",  "20040301", "O'K",  "20040310", "USD", "7",   "6D",
                   "X1", "-1",       "",    "-100",     "-700", "0",        "0",   "-10", "-70",
                   "-3", "20040301", "A30", "N",        "V",    "REF9",     "P5",  "P6",  "A29"},
                  {"5",  "6DX",      "1",   "20040302", "C1",   "20040310", "USD", "7",   "6DX",
                   "1",  "-1",       "",    "-100",     "-700", "0",        "0",   "-10", "-70",
                   "-3", "20040302", "A30", "N",        "V",    "REF9",     "P5",  "P6",  "A29"}}));
  // Header LC016 = TK035 - TK038 = 70 - 280; a refund without lines gets one
  // line row of zeros.
  EXPECT_EQ(
      company.Values(std::string("SELECT ") + kWriteOffColumns + " FROM ACRLC ORDER BY rowid"),
      (Rows{
          {"D", "6D-X1", "6D",   "X1",       "",     "O'K", "20040301", "USD", "7",    "P5",  "P6",
           "",  "-100",  "-100", "-40",      "-210", "0",   "0",        "-3",  "A10",  "A14", "",
           "",  "",      "A30",  "20040301", "A23",  "N",   "",         "",    "REF9", "A29"},
          {"D",  "6D-X1", "61",  "I1",       "0007", "O'K", "20040301", "HKD", "0.9", "Q11", "Q12",
           "L8", "-100",  "-90", "-80",      "-560", "-2",  "-3",       "0",   "",    "",    "L15",
           "",   "",      "A30", "20040301", "A23",  "N",   "",         "",    "L23", "L24"},
          {"D",  "6D-X1", "61",  "I2",       "0007", "O'K", "20040301", "HKD", "0.9", "Q11", "Q12",
           "L8", "-20",   "-90", "-20",      "-140", "-2",  "-3",       "0",   "",    "",    "L15",
           "",   "",      "A30", "20040301", "A23",  "N",   "",         "",    "L23", "L24"},
          {"D", "6DX-1", "6DX",  "1",        "",     "C1", "20040302", "USD", "7",    "P5",  "P6",
           "",  "-100",  "-100", "-40",      "-210", "0",  "0",        "-3",  "A10",  "A14", "",
           "",  "",      "A30",  "20040302", "A23",  "N",  "",         "",    "REF9", "A29"},
          {"D", "6DX-1", "",    "",         "",    "C1", "20040302", "",  "0", "", "",
           "",  "0",     "0",   "0",        "0",   "0",  "0",        "0", "",  "", "",
           "",  "",      "A30", "20040302", "A23", "N",  "",         "",  "",  ""}}));
}

TEST(ReceiptsTest, AFailingRowUndoesTheWholeRebuild) {
  const std::string seed =
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079) VALUES "
      "('61','0001','20040401','C1','Y','1');" +
      Header("63", "R001", "20040401", "C1") + Line("63", "R001", "0001", "1", "0001", 10, 10, 70) +
      Line("63", "R001", "0002", "1", "0001", 10, 10, 70) + Header("6D", "F001", "20040402", "C1") +
      Line("6D", "F001", "0001", "1", "0001", 5, 5, 35);
  const FailingRowCase cases[] = {
      {"2-4 second line", seed,
       "BEFORE INSERT ON ACRLC WHEN NEW.LC001='6' AND NEW.LC005='0007'"
       " AND (SELECT COUNT(*) FROM ACRLC WHERE LC001='6')=2",
       "2-4.重计收款单失败！", "2-5.重计退款单 *"},
      {"2-5 line row", seed, "BEFORE INSERT ON ACRLC WHEN NEW.LC001='D' AND NEW.LC004='0001'",
       "2-5.重计退款单失败！", "2-6.重计应收应付对冲单 *"},
  };
  for (const FailingRowCase& c : cases) ExpectAllOrNothing(c);
}

}  // namespace
}  // namespace kvl::test
