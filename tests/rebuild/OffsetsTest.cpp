// Sub-steps 2-6 (receivable/payable offset documents), 2-7 (bad-debt losses)
// and 2-8 (exchange-rate adjustments): the rows they write on the receivable
// and the payable side, signs, the insert-then-update of adjustments, and
// all-or-nothing on a failing row.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Env.h"
#include "platform/Progress.h"
#include "platform/RunSettings.h"
#include "rebuild/RQX40SD.h"
#include "rebuild/RebuildFixture.h"
#include "support/VariableEnv.h"

namespace kvl::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// ---- Offset documents ----

std::string OffsetHeader(const std::string& type, const std::string& number,
                         const std::string& date, const std::string& customer,
                         const std::string& offsetReference, const std::string& direction) {
  return "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK005,TK006,TK007,TK008,TK009,TK010,TK014,"
         "TK020,TK022,TK023,TK025,TK029,TK030,TK032,TK033,TK036,TK040) VALUES (" +
         SqlText(type) + "," + SqlText(number) + "," + SqlText(date) + "," + SqlText(customer) +
         ",'P5','P6','USD',7,'REF9','A10','A14','Y','20040310','A23'," + SqlText(offsetReference) +
         ",'A29','A30',999,9999,3," + SqlText(direction) + ");";
}

struct OffsetLine {
  const char* line;
  const char* kind;
  const char* settled;
  const char* currency;
  double rate, tl017, tl018, tl019, tl020, tl021, tl022;
};

std::string LinesOf(const std::string& type, const std::string& number,
                    const std::vector<OffsetLine>& lines) {
  std::string sql;
  for (const OffsetLine& l : lines) {
    sql +=
        "INSERT INTO ACRTL(TL001,TL002,TL003,TL004,TL005,TL006,TL007,TL008,TL011,TL012,TL013,"
        "TL014,TL015,TL017,TL018,TL019,TL020,TL021,TL022,TL023,TL024) VALUES (" +
        SqlText(type) + "," + SqlText(number) + "," + SqlText(l.line) + "," + SqlText(l.kind) +
        ",'61'," + SqlText(l.settled) + ",'0007','L8','Q11','Q12'," + SqlText(l.currency) + "," +
        SqlNumber(l.rate) + ",'L15'," + SqlNumber(l.tl017) + "," + SqlNumber(l.tl018) + "," +
        SqlNumber(l.tl019) + "," + SqlNumber(l.tl020) + "," + SqlNumber(l.tl021) + "," +
        SqlNumber(l.tl022) + ",'L23','L24');";
  }
  return sql;
}

// OF01: customer O'K (supplier S1), direction "1", two receivable lines, one
// payable line and a line of kind 3, type with trailing blanks, dated on the
// start date. OF02: customer C2 without a supplier, no lines. R001: a receipt
// (no offset reference), which belongs to the receipts step.
void SeedOffsetDocuments(const RebuildFixture& company) {
  company.SeedDocumentTypes();
  company.Exec(
      "INSERT INTO ACRMB(MB001,MB002) VALUES ('O''K','S1');"
      "INSERT INTO PURMA(MA001,MA002) VALUES ('S1','Supplier One');" +
      OffsetHeader("63  ", "OF01", "20040301", "O'K", "X1", "1") +
      LinesOf("63  ", "OF01",
              {{"0001", "1", "I1", "HKD", 0.9, 100, 90, 100, 700, 0, 0},
               {"0002", "1", "I2", "EUR", 1.1, 50, 45, 50, 350, 0, 0},
               {"0003", "6", "I3", "EUR", 1.1, 120, 108, 120, 840, 20, 140},
               {"0004", "3", "I4", "EUR", 1.1, 9, 9, 9, 9, 0, 0}}) +
      OffsetHeader("63", "OF02", "20040302", "C2", "X2", "") +
      OffsetHeader("63", "R001", "20040302", "O'K", "", "1") +
      // Not read: before the start date; another customer.
      OffsetHeader("63", "OF03", "20040229", "O'K", "X3", "1") +
      OffsetHeader("63", "OF04", "20040302", "C1", "X4", "1"));
}

TEST(OffsetsTest, OffsetDocumentWritesBothSides) {
  RebuildFixture company;
  SeedOffsetDocuments(company);

  RunFrom200403(company, RebuildFixture::List({"C2", "O'K"}));

  // Movement rows: amounts are the payable-side sums (kinds 6/7/8, TL019-TL021),
  // currency and rate from the first line.
  EXPECT_EQ(company.Values(std::string("SELECT ") + kLedgerColumns +
                           ",LB033 FROM ACRLB WHERE LB003 LIKE 'OF%' ORDER BY LB003"),
            (Rows{{"3",    "63  ",     "OF01", "20040301", "O'K", "20040301", "HKD", "0.9", "63  ",
                   "OF01", "-1",       "",     "100",      "700", "0",        "0",   "0",   "0",
                   "3",    "20040301", "A30",  "N",        "V",   "REF9",     "P5",  "P6",  "A29"},
                  {"3",    "63",       "OF02", "20040302", "C2", "20040302", "",   "0",  "63",
                   "OF02", "-1",       "",     "0",        "0",  "0",        "0",  "0",  "0",
                   "3",    "20040302", "A30",  "N",        "V",  "REF9",     "P5", "P6", "A29"}}));
  EXPECT_EQ(company.Values(std::string("SELECT ") + kLedgerColumns +
                           ",LB027,LB028 FROM ACPLB ORDER BY LB003"),
            (Rows{{"3",   "63  ", "OF01", "20040301", "S1", "20040301", "HKD",
                   "0.9", "63  ", "OF01", "-1",       "",   "100",      "700",
                   "0",   "0",    "0",    "0",        "0",  "20040301", "A30",
                   "N",   "N",    "REF9", "P5",       "P6", "1",        "Supplier One"},
                  {"3",   "63", "OF02", "20040302", "",   "20040302", "",  "0", "63", "OF02",
                   "-1",  "",   "0",    "0",        "0",  "0",        "0", "0", "0",  "20040302",
                   "A30", "N",  "N",    "REF9",     "P5", "P6",       "1", ""}}));
  // Receivable write-offs: header with the receivable-side sums, then the
  // lines of kinds 1/2/4 as read; kind "7" for direction "1", else "8".
  EXPECT_EQ(
      company.Values(std::string("SELECT ") + kWriteOffColumns +
                     " FROM ACRLC WHERE LC001 IN ('7','8') ORDER BY rowid"),
      (Rows{{"7",   "63-OF01",  "63  ", "OF01", "",  "O'K", "20040301", "USD", "7", "P5", "P6", "",
             "0",   "0",        "150",  "1050", "0", "0",   "3",        "",    "",  "",   "",   "",
             "A30", "20040301", "A23",  "N",    "",  "",    "REF9",     "A29"},
            {"7",   "63-OF01",  "61",  "I1", "0007", "O'K", "20040301", "HKD",
             "0.9", "Q11",      "Q12", "L8", "100",  "90",  "100",      "700",
             "0",   "0",        "0",   "",   "",     "L15", "",         "",
             "A30", "20040301", "A23", "N",  "",     "",    "L23",      "L24"},
            {"7",   "63-OF01",  "61",  "I2", "0007", "O'K", "20040301", "EUR",
             "1.1", "Q11",      "Q12", "L8", "50",   "45",  "50",       "350",
             "0",   "0",        "0",   "",   "",     "L15", "",         "",
             "A30", "20040301", "A23", "N",  "",     "",    "L23",      "L24"},
            {"8", "63-OF02", "63",  "OF02",     "",    "C2", "20040302", "USD", "7",    "P5", "P6",
             "",  "0",       "0",   "0",        "0",   "0",  "0",        "3",   "",     "",   "",
             "",  "",        "A30", "20040302", "A23", "N",  "",         "",    "REF9", "A29"}}));
  // Payable write-offs: the supplier, the payable-side sums, LC019 0, the
  // lines of kinds 6/7/8 without LC022.
  EXPECT_EQ(
      company.Values(std::string("SELECT ") + kWriteOffColumns +
                     ",LC036,LC037 FROM ACPLC ORDER BY rowid"),
      (Rows{{"7",  "63-OF01", "63  ", "OF01", "",    "S1",  "20040301",    "USD",      "7",
             "P5", "P6",      "",     "0",    "0",   "100", "700",         "0",        "0",
             "0",  "",        "",     "",     "",    "",    "A30",         "20040301", "A23",
             "N",  "",        "",     "REF9", "A29", "1",   "Supplier One"},
            {"7",   "63-OF01", "61", "I3",  "0007", "S1",  "20040301",    "EUR",      "1.1",
             "Q11", "Q12",     "L8", "120", "108",  "120", "840",         "20",       "140",
             "0",   "",        "",   "",    "",     "",    "A30",         "20040301", "A23",
             "N",   "",        "",   "L23", "L24",  "1",   "Supplier One"},
            {"8",   "63-OF02",  "63",  "OF02", "",  "",  "20040302", "USD", "7", "P5", "P6", "",
             "0",   "0",        "0",   "0",    "0", "0", "0",        "",    "",  "",   "",   "",
             "A30", "20040302", "A23", "N",    "",  "",  "REF9",     "A29", "1", ""}}));
}

TEST(OffsetsTest, EarlierEditionWritesOffsetDocumentsItsOwnWay) {
  RebuildFixture company;
  SeedOffsetDocuments(company);

  RunFrom200403(company, Variant(""), Edition::V70);

  const char* const offsetRows = " WHERE LB003='OF01'";
  // Currency and rate of the header; the payable row keeps TK036 and "V".
  EXPECT_EQ(company.Values(std::string("SELECT LB007,LB008,LB019,LB023 FROM ACRLB") + offsetRows +
                           " UNION ALL SELECT LB007,LB008,LB019,LB023 FROM ACPLB" + offsetRows),
            (Rows{{"USD", "7", "3", "V"}, {"USD", "7", "3", "V"}}));
  // Headers: sums in LC013/LC014, LC020/LC021 filled, the payable header
  // with the customer and TK036; lines with their signs reversed, the payable
  // line with LC022.
  const std::string columns =
      "LC004,LC006,LC013,LC014,LC015,LC016,LC017,LC018,LC019,LC020,LC021,LC022";
  EXPECT_EQ(
      company.Values("SELECT " + columns + " FROM ACRLC WHERE LC002='63-OF01' ORDER BY rowid"),
      (Rows{{"OF01", "O'K", "150", "1050", "0", "0", "0", "0", "3", "A10", "A14", ""},
            {"I1", "O'K", "-100", "-90", "-100", "-700", "0", "0", "0", "", "", "L15"},
            {"I2", "O'K", "-50", "-45", "-50", "-350", "0", "0", "0", "", "", "L15"}}));
  EXPECT_EQ(
      company.Values("SELECT " + columns + " FROM ACPLC WHERE LC002='63-OF01' ORDER BY rowid"),
      (Rows{{"OF01", "O'K", "100", "700", "0", "0", "0", "0", "3", "A10", "A14", ""},
            {"I3", "S1", "-120", "-108", "-120", "-840", "-20", "-140", "0", "", "", "L15"}}));
}

// ---- Bad-debt losses ----

TEST(OffsetsTest, BadDebtLossesAreSignedByTheirDirectionMark) {
  RebuildFixture company;
  company.Exec(
      "INSERT INTO ACRTN(TN001,TN002,TN003,TN004,TN005,TN006,TN007,TN008,TN009,TN010,TN011,"
      "TN014,TN015,TN016,TN017,TN019,TN030) VALUES "
      "('BD  ','0001','20040301','1','USD',7,500,3500,'O''K','N10','N11','61','I1','N16',"
      "'20040305','Y','N30'),"
      "('BD','0002','20040302','2','USD',7,500,3500,'O''K','','','61','I2','','','Y',''),"
      "('BD','0003','20040302','','USD',7,500,3500,'O''K','','','61','I3','','','Y',''),"
      // Not read: the day before the start, not posted, another customer.
      "('BD','0004','20040229','1','USD',7,500,3500,'O''K','','','61','I4','','','Y',''),"
      "('BD','0005','20040302','1','USD',7,500,3500,'O''K','','','61','I5','','','N',''),"
      "('BD','0006','20040302','1','USD',7,500,3500,'C1','','','61','I6','','','Y','');");

  const RebuildRun run = RunFrom200403(company, RebuildFixture::List({"O'K"}));

  EXPECT_FALSE(LogLinesWith(run.log, "(TN009 IN ('O''K'))").empty()) << run.log;
  EXPECT_EQ(
      company.Values(std::string("SELECT ") + kLedgerColumns + ",LB033 FROM ACRLB ORDER BY LB003"),
      (Rows{{"B",  "BD  ",     "0001", "20040301", "O'K",   "20040305", "USD", "7",   "61",
             "I1", "1",        "",     "-500",     "-3500", "0",        "0",   "0",   "0",
             "0",  "20040301", "",     "N",        "N",     "N16",      "N10", "N11", "N30"},
            {"B",  "BD",       "0002", "20040302", "O'K",  "",  "USD", "7", "61",
             "I2", "1",        "",     "500",      "3500", "0", "0",   "0", "0",
             "0",  "20040302", "",     "N",        "N",    "",  "",    "",  ""},
            {"B",  "BD",       "0003", "20040302", "O'K",  "",  "USD", "7", "61",
             "I3", "1",        "",     "500",      "3500", "0", "0",   "0", "0",
             "0",  "20040302", "",     "N",        "N",    "",  "",    "",  ""}}));
  EXPECT_TRUE(company.Rows("SELECT * FROM ACRLC").empty());
}

// ---- Exchange-rate adjustments ----

// Adjusted documents (none of them posted, so no other step writes them) and
// two adjustment documents of customer O'K; AD03 and AD04 are not read.
void SeedAdjustments(const RebuildFixture& company) {
  company.Exec(
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA005,TA070) VALUES "
      "('61','I1','20040101','O''K','N','A5','A70'),('61','I2','20040101','O''K','N','B5','B70');"
      "INSERT INTO ACRTI(TI001,TI002,TI003,TI004,TI013,TI005,TI006) VALUES "
      "('62','O1','20040101','O''K','N','C5','C6');"
      "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK020,TK005,TK006) VALUES "
      "('63','K1','20040101','O''K','N','D5','D6');"
      "INSERT INTO ACRLD(LD001,LD002,LD003,LD004,LD009,LD010,LD012) VALUES "
      "('AD','AD01','20040301','USD',7.5,'R10','Y'),('AD','AD02','20040302','USD',8,'R20','Y'),"
      "('AD','AD03','20040229','USD',8,'','Y'),('AD','AD04','20040302','USD',8,'','N');"
      "INSERT INTO ACRLE(LE001,LE002,LE003,LE004,LE005,LE006,LE007,LE014,LE016,LE023) VALUES "
      // Two lines on one invoice: one row.
      "('AD','AD01','1','1','O''K','61','I1',30,'E16','E23'),"
      "('AD','AD01','2','1','O''K','61','I1',20,'E16','E23'),"
      // An other receivable and a receipt.
      "('AD','AD01','3','2','O''K','62','O1',5,'E16','E23'),"
      "('AD','AD01','4','3','O''K','63','K1',-4,'E16','E23'),"
      // A document that exists nowhere; another customer.
      "('AD','AD01','5','1','O''K','61','NONE',1,'',''),"
      "('AD','AD01','6','1','C1','61','I2',1,'',''),"
      // One invoice, the second line lowering.
      "('AD','AD02','1','1','O''K','61','I2',30,'F16','F23'),"
      "('AD','AD02','2','3','O''K','61','I2',20,'F16','F23'),"
      "('AD','AD03','1','1','O''K','61','I1',1,'',''),"
      "('AD','AD04','1','1','O''K','61','I1',1,'','');");
}

// Keys are matched as the database matches them: under a case-insensitive
// collation LE007 "si01" and "SI01" name one invoice, and the look-up of the
// second line finds the row the first inserted, also when both keys were read
// ahead in one block: one row of kind "C" adding both lines. Under the binary
// collation "si01" names no invoice.
TEST(OffsetsTest, TwoSpellingsOfAKeyAreOneKeyUnderACaseInsensitiveCollation) {
  for (const char* collation : {"case-insensitive", "binary"}) {
    for (const size_t keysPerBlock : {1u, 4u}) {
      SCOPED_TRACE(std::string(collation) + ", keys per block " + std::to_string(keysPerBlock));
      testing::VariableEnv env(kCollationVariable, collation);
      const ScopedEnv scoped(env);
      RebuildFixture company;
      company.SeedAdjustmentLines("SI01", {{"SI01", "30"}, {"si01", "20"}});
      RunFrom200403(company, Variant(""), Edition::V90,
                    [&](TdmRQX40& module) { module.KeysPerBlockRead = keysPerBlock; });
      EXPECT_EQ(company.Values("SELECT UPPER(LB010), LB019 FROM ACRLB WHERE LB001='C'"),
                (Rows{{"SI01", std::string(collation) == "binary" ? "30" : "50"}}));
    }
  }
}

TEST(OffsetsTest, AdjustmentLinesOfOneDocumentAddUpInOneRow) {
  RebuildFixture company;
  SeedAdjustments(company);

  const RebuildRun run = RunFrom200403(company, RebuildFixture::List({"O'K"}));

  EXPECT_EQ(LogLinesWith(run.log, "(LE005 IN ('O''K'))").size(), 3u) << run.log;
  EXPECT_EQ(company.Values(std::string("SELECT ") + kLedgerColumns +
                           ",LB033,FLAG,MODIFIER FROM ACRLB ORDER BY LB003,LB010"),
            (Rows{{"C", "AD", "AD01", "20040301", "O'K", "R10", "USD", "7.5", "61", "I1",
                   "1", "",   "0",    "0",        "0",   "0",   "0",   "0",   "50", "20040301",
                   "",  "N",  "N",    "E16",      "A5",  "A70", "E23", "2",   "DS"},
                  {"C",  "AD", "AD01", "20040301", "O'K", "R10", "USD", "7.5", "63", "K1",
                   "-1", "",   "0",    "0",        "0",   "0",   "0",   "0",   "-4", "20040301",
                   "",   "N",  "N",    "E16",      "D5",  "D6",  "E23", "1",   ""},
                  {"C", "AD", "AD01", "20040301", "O'K", "R10", "USD", "7.5", "62", "O1",
                   "1", "",   "0",    "0",        "0",   "0",   "0",   "0",   "5",  "20040301",
                   "",  "N",  "N",    "E16",      "C5",  "C6",  "E23", "1",   ""},
                  {"C",  "AD", "AD02", "20040302", "O'K", "R20", "USD", "8", "61", "I2",
                   "-1", "",   "0",    "0",        "0",   "0",   "0",   "0", "50", "20040302",
                   "",   "N",  "N",    "F16",      "B5",  "B70", "F23", "2", "DS"}}));
  EXPECT_EQ(LogLinesWith(run.log, "UPDATE DEMO.dbo.ACRLB SET").size(), 2u) << run.log;
}

// The steps read what a block of source rows needs in one statement and keep it
// current with their own writes. Whatever the size of the blocks (one key, a
// few, all of them), the ledger and the statements logged must be the same:
// adjustment rows found before the run (two rows with one key, a key that
// differs in trailing blanks) and inserted then updated within a block, the
// line sums of offset documents, the sibling job's write-offs of invoices.
TEST(OffsetsTest, ReadingInBlocksOfAnySizeWritesTheSameLedgerAndLog) {
  struct Outcome {
    Rows statements;   // logged: inserts, updates, keyed reads
    Rows ledger;       // the four tables
    Rows adjustments;  // the "C" rows by document and adjusted document
    Rows invoiceWriteOffs;
    bool operator==(const Outcome&) const = default;
  };
  const auto runWithBlocksOf = [](size_t keys) {
    RebuildFixture company;
    SeedOffsetDocuments(company);
    SeedAdjustments(company);
    company.Exec(
        "INSERT INTO ACRLB(LB001,LB002,LB003,LB004,LB009,LB010,LB019,LB020) VALUES "
        "('C','AD','AD02','20040302','61','I2',7,'20040229'),"
        "('C','AD','AD02','20040302','61','I2',7,'20040229'),"
        "('C','AD','AD01','20040301','62','O1  ',2.5,'20040229');"
        "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083,TA029) VALUES "
        "('61','S1','20040401','C1','Y','1','Y',10),('61','S2','20040401','C1','Y','1','Y',10),"
        "('61','S3','20040401','C1','Y','1','Y',10),('61','S4','20040401','C1','Y','1','Y',10),"
        "('61','S5','20040401','C1','Y','1','Y',10);"
        "INSERT INTO ACRLC(LC001,LC002,LC003,LC004,LC029,LC015,LC016) VALUES "
        "('R','RQX24-1','61 ','S2','20040401',5,0),('R','RQX24-2','61','S4','20040401',0,3);");
    const RebuildRun run =
        RunFrom200403(company, Variant(""), Edition::V90,
                      [keys](TdmRQX40& module) { module.KeysPerBlockRead = keys; });
    EXPECT_NE(run.log.find("2-8.重计调汇单完成！"), std::string::npos) << keys;
    Outcome outcome;
    for (const char* kind : {"INSERT INTO", "UPDATE ", "SELECT LB001"}) {
      for (const std::string& line : LogLinesWith(run.log, kind)) {
        // without the time stamp of the audit columns
        outcome.statements.push_back({std::regex_replace(line, std::regex(R"(\d{17})"), "#")});
      }
    }
    const std::pair<const char*, const char*> tables[] = {{"ACRLB", kLedgerColumns},
                                                          {"ACPLB", kLedgerColumns},
                                                          {"ACRLC", kWriteOffColumns},
                                                          {"ACPLC", kWriteOffColumns}};
    for (const auto& [table, columns] : tables) {
      for (auto& row : company.Values(std::string("SELECT ") + columns + " FROM " + table +
                                      " ORDER BY " + columns)) {
        outcome.ledger.push_back(std::move(row));
      }
    }
    outcome.adjustments = company.Values(
        "SELECT LB003,RTRIM(LB010),LB019,COUNT(*) FROM ACRLB WHERE LB001='C' "
        "GROUP BY LB003,LB010,LB019 ORDER BY 1,2");
    outcome.invoiceWriteOffs = company.Rows("SELECT LC004 FROM ACRLC WHERE LC001='E' ORDER BY 1");
    return outcome;
  };
  const Outcome expected = runWithBlocksOf(256);
  EXPECT_GT(expected.statements.size(), 20u);
  // The rows found before the run were updated, none inserted beside them;
  // the others were inserted, then updated by the further lines of their pair.
  EXPECT_EQ(expected.adjustments, (Rows{{"AD01", "I1", "50", "1"},
                                        {"AD01", "I2", "1", "1"},
                                        {"AD01", "K1", "-4", "1"},
                                        {"AD01", "O1", "7.5", "1"},
                                        {"AD02", "I2", "57", "2"}}));
  // The sibling job wrote off S2 (its type with a trailing blank) and S4.
  EXPECT_EQ(expected.invoiceWriteOffs, (Rows{{"S1"}, {"S3"}, {"S5"}}));
  for (size_t keys : {1, 2, 3}) {
    const Outcome outcome = runWithBlocksOf(keys);
    EXPECT_EQ(outcome.statements, expected.statements) << keys << " keys a block";
    EXPECT_EQ(outcome.ledger, expected.ledger) << keys << " keys a block";
  }
}

// Remembers each progress phase a run draws: its label, gauge maximum and steps.
class PhaseRecorder : public ProgressRenderer {
 public:
  struct Phase {
    std::string label;
    int maximum = 0;
    int steps = 0;
  };
  PhaseRecorder() { previous_ = SetProgressRenderer(this); }
  ~PhaseRecorder() override { SetProgressRenderer(previous_); }
  void Started(const ProgressState& state) override {
    phases.push_back({state.label, state.maximum});
  }
  void Stepped(const ProgressState&) override {
    if (!phases.empty()) ++phases.back().steps;
  }
  void Finished(const ProgressState&) override {}
  std::vector<Phase> phases;

 private:
  ProgressRenderer* previous_ = nullptr;
};

// The gauge of a drawn sub-step holds as many rows as it steps through: one
// step per source row, plus the one the next sub-step makes before it starts.
// 2-8 counts the parts of its union instead of the union.
TEST(OffsetsTest, TheDrawnProgressCountsEverySourceRow) {
  for (const Edition edition : {Edition::V90, Edition::V70}) {
    for (const bool everyCustomer : {false, true}) {
      RebuildFixture company;
      SeedAdjustments(company);
      PhaseRecorder recorder;
      RunFrom200403(company, everyCustomer ? Variant("") : RebuildFixture::List({"O'K"}), edition);
      int subSteps = 0;
      for (size_t i = 0; i < recorder.phases.size(); ++i) {
        const PhaseRecorder::Phase& phase = recorder.phases[i];
        if (phase.label.find("-[2-") == std::string::npos) continue;
        ++subSteps;
        const bool last = phase.label.find("[2-8.]") != std::string::npos;
        EXPECT_EQ(phase.maximum, phase.steps - (last ? 0 : 1)) << phase.label;
        if (last) {
          EXPECT_EQ(phase.maximum, everyCustomer ? 7 : 6);
        }
      }
      EXPECT_EQ(subSteps, 8);
    }
  }
}

TEST(OffsetsTest, EarlierEditionWritesEveryAdjustmentLineWithTheOppositeSign) {
  RebuildFixture company;
  SeedAdjustments(company);

  const RebuildRun run = RunFrom200403(company, RebuildFixture::List({"O'K"}), Edition::V70);

  EXPECT_EQ(company.Values("SELECT LB003,LB010,LB011,LB019 FROM ACRLB ORDER BY LB003,LB010,LB019"),
            (Rows{{"AD01", "I1", "-1", "20"},
                  {"AD01", "I1", "-1", "30"},
                  {"AD01", "K1", "1", "-4"},
                  {"AD01", "O1", "-1", "5"},
                  {"AD02", "I2", "1", "20"},
                  {"AD02", "I2", "-1", "30"}}));
  EXPECT_TRUE(LogLinesWith(run.log, "ORDER BY LD001").empty());
}

// ---- All or nothing ----

TEST(OffsetsTest, AFailingRowUndoesTheWholeRebuild) {
  const std::string earlier =
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079) VALUES "
      "('61','0001','20040401','C1','Y','1');";
  const std::string offset = OffsetHeader("63", "OF01", "20040401", "C1", "X1", "1") +
                             LinesOf("63", "OF01",
                                     {{"0001", "1", "0001", "USD", 7, 10, 70, 10, 70, 0, 0},
                                      {"0002", "6", "0002", "USD", 7, 10, 70, 10, 70, 0, 0}});
  const std::string losses =
      "INSERT INTO ACRTN(TN001,TN002,TN003,TN009,TN019,TN007) VALUES "
      "('BD','0001','20040401','C1','Y',5),('BD','0002','20040402','C1','Y',6);";
  const std::string adjustments =
      "INSERT INTO ACRLD(LD001,LD002,LD003,LD012) VALUES ('AD','AD01','20040401','Y');"
      "INSERT INTO ACRLE(LE001,LE002,LE003,LE004,LE005,LE006,LE007,LE014) VALUES "
      "('AD','AD01','1','1','C1','61','0001',3),('AD','AD01','2','1','C1','61','0001',4);";
  const FailingRowCase cases[] = {
      {"2-6 payable line row", earlier + offset, "BEFORE INSERT ON ACPLC WHEN NEW.LC005<>''",
       "2-6.重计应收应付对冲单失败！", "2-7.重计坏账损失单 *"},
      {"2-7 second loss", earlier + offset + losses,
       "BEFORE INSERT ON ACRLB WHEN NEW.LB001='B' AND NEW.LB003='0002'", "2-7.重计坏账损失单失败！",
       "2-8.重计调汇单 *"},
      {"2-8 update of the adjustment row", earlier + offset + losses + adjustments,
       "BEFORE UPDATE ON ACRLB WHEN NEW.LB001='C'", "2-8.重计调汇单失败！", "2-8.重计调汇单完成"},
  };
  for (const FailingRowCase& c : cases) ExpectAllOrNothing(c);
}

}  // namespace
}  // namespace kvl::test
