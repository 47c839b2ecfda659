// The rows the receipt-family steps share, built from a real source row (a
// receipt header joined with its line, read back from SQLite): every column of
// the insert's value array, with the amounts signed as asked.
#include "rebuild/LedgerRows.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

// Turns each value into its text with ToString, so a whole value array compares against one list
// of strings and a mismatch shows every column.
std::vector<std::string> Texts(const std::vector<Variant>& values) {
  std::vector<std::string> texts;
  for (const Variant& value : values) texts.push_back(value.ToString());
  return texts;
}

// One receipt header ('63','R1') and one line ('0001') are seeded, so the joined query below
// yields one source row that carries both the TK and the TL columns.
TEST(LedgerRowsTest, ReceiptFamilyRowsFromTheHeaderAndTheLine) {
  RebuildFixture company;
  company.Exec(
      "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK005,TK006,TK007,TK008,TK009,TK010,TK022,TK023,"
      "TK029,TK030,TK032,TK033,TK034) VALUES ('63','R1','20040401','C1','A5','A6','USD',7,'A9',"
      "'A10','A22','A23','A29','A30',100,700,55);"
      "INSERT INTO ACRTL(TL001,TL002,TL003,TL004,TL005,TL006,TL007,TL008,TL011,TL012,TL013,TL014,"
      "TL015,TL017,TL018,TL019,TL020,TL021,TL022,TL023,TL024) VALUES ('63','R1','0001','2','61',"
      "'I1','0007','L8','L11','L12','HKD',0.9,'L15',10,20,30,40,0,6,'L23','L24');");
  TKvADOConnection db("dbBatch");
  db.SetConnectionString("Data Source=sqlite:" + company.Folder() +
                         "/data;Initial Catalog=VELMORA");
  TKvADOQuery query("qryMain");
  query.SetConnection(&db);
  // The LEFT JOIN pairs the line with its header on type and number, and SELECT ACRTK.*,ACRTL.*
  // puts both tables' columns in that single row.
  query.SetSQLText(
      "SELECT ACRTK.*,ACRTL.* FROM DEMO..ACRTK ACRTK LEFT JOIN DEMO..ACRTL ACRTL ON TL001=TK001 "
      "AND TL002=TK002");
  query.Open();
  // The row is taken after Open, so it reads the first and only joined row.
  const SourceRow row(query);
  // The key for write-off rows is made from type and number; the expected write-off rows show it
  // as "63-R1" in their second column.
  const Variant key(WriteOffKey("63", "R1"));

  const struct {
    const char* name;
    std::function<void(std::vector<Variant>&)> values;
    std::vector<std::string> expected;
  } cases[] = {
      {"receipt ledger row",
       [&](auto& v) { AssignACRLBValues(v, DocumentLedgerRow(row, "3", 1), Edition::V90); },
       {"3",  "63",       "R1",  "20040401", "C1",  "A22", "USD", "7",  "63",
        "R1", "-1",       "",    "100",      "700", "0",   "0",   "0",  "0",
        "0",  "20040401", "A30", "N",        "V",   "A9",  "A5",  "A6", "A29"}},
      {"refund ledger row",
       [&](auto& v) { AssignACRLBValues(v, DocumentLedgerRow(row, "5", -1), Edition::V90); },
       {"5",  "63",       "R1",  "20040401", "C1",   "A22", "USD", "7",  "63",
        "R1", "-1",       "",    "-100",     "-700", "0",   "0",   "0",  "0",
        "0",  "20040401", "A30", "N",        "V",    "A9",  "A5",  "A6", "A29"}},
      {"header write-off row",
       [&](auto& v) { AssignACRLCValues(v, DocumentWriteOff(row, "6", key)); },
       {"6", "63-R1", "63",  "R1",       "",    "C1", "20040401", "USD", "7",  "A5", "A6",
        "",  "0",     "0",   "0",        "0",   "0",  "0",        "0",   "",   "",   "",
        "",  "",      "A30", "20040401", "A23", "N",  "",         "",    "A9", "A29"}},
      {"line write-off row",
       [&](auto& v) { AssignACRLCValues(v, LineWriteOff(row, "7", key, 1)); },
       {"7",  "63-R1", "61",  "I1",       "0007", "C1", "20040401", "HKD", "0.9", "L11", "L12",
        "L8", "10",    "20",  "30",       "40",   "0",  "6",        "0",   "",    "",    "L15",
        "",   "",      "A30", "20040401", "A23",  "N",  "",         "",    "L23", "L24"}},
      {"line write-off row, signs reversed (a zero stays 0)",
       [&](auto& v) { AssignACRLCValues(v, LineWriteOff(row, "D", key, -1)); },
       {"D",  "63-R1", "61",  "I1",       "0007", "C1", "20040401", "HKD", "0.9", "L11", "L12",
        "L8", "-10",   "-20", "-30",      "-40",  "0",  "-6",       "0",   "",    "",    "L15",
        "",   "",      "A30", "20040401", "A23",  "N",  "",         "",    "L23", "L24"}},
  };
  // One array for every case, as a step keeps it: a case must not see the last one's values.
  std::vector<Variant> values;
  // A case passes its sign as the last argument: with -1 the line's TL017-TL020 (10, 20, 30, 40)
  // come out as -10 to -40 and TL022 6 as -6, while TL021 0 stays "0", not "-0".
  for (const auto& c : cases) {
    c.values(values);
    // Streaming the case name makes a failing comparison say which of the five rows differed.
    EXPECT_EQ(Texts(values), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace kvl::test
