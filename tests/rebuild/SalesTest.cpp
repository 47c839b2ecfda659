// Sub-steps 2-1 (sales invoices), 2-2 (other receivables) and 2-3 (advance
// receipts): the rows they write from the posted source documents.
#include <gtest/gtest.h>

#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Nature 6A gives LB001 '0', other types '1', and the undefined type 99 still gets a ledger row.
// Amounts add tax: 100 + 10 = 110 and 700 + 70 = 770. The unposted 0006 gives no row at all.
TEST(SalesTest, InvoicesGiveLedgerRowsAndWriteOffsByKindAndSign) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.Exec(
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083,TA029,TA030,TA041,TA042,"
      "TA059,TA058,TA010,TA038,TA085,TA086,TA015,TA102) VALUES "
      // nature 6A, type with trailing blanks, no write-off
      "('6A  ','0001','20040401','C1','Y','1','N',100,10,700,70,0,0,7,'','','','S1','R1'),"
      // sign mark 2 with write-off: case 2, negated
      "('61  ','0002','20040402','C1','Y','2','Y',100,0,700,0,5,0,7,'20040405','','','',''),"
      // sign mark 3 with write-off mark: negated ledger row only
      "('61','0003','20040403','C1','Y','3','Y',40,0,280,0,0,0,7,'','','','',''),"
      // sign mark 1 with write-off: case 1, key from TA085/TA086, rate near 0
      "('61','0004','20040404','C1','Y','1','Y',50,0,300,0,3,1e-11,6.5,'20040406',' 61  ','0001',"
      "'',''),"
      // type missing from the document types
      "('99','0005','20040405','C1','Y','1','N',1,0,1,0,0,0,1,'','','','',''),"
      // not posted
      "('61','0006','20040405','C1','N','1','Y',1,0,1,0,0,0,1,'','','','','');");

  RunFrom200403(company);

  // Sign marks 2 and 3 negate the ledger amounts; mark 1 keeps them positive. LB033 comes from
  // TA102 and LB012 from TA015.
  EXPECT_EQ(
      company.Rows("SELECT LB002,LB003,LB001,LB011,printf('%g',LB013),printf('%g',LB014),"
                   "printf('%g',LB008),LB012,LB020,LB022,LB023,LB033 FROM ACRLB ORDER BY LB003"),
      (Rows{{"6A  ", "0001", "0", "1", "110", "770", "7", "S1", "20040401", "N", "N", "R1"},
            {"61  ", "0002", "1", "1", "-100", "-700", "7", "", "20040402", "N", "N", ""},
            {"61", "0003", "1", "1", "-40", "-280", "7", "", "20040403", "N", "N", ""},
            {"61", "0004", "1", "1", "50", "300", "6.5", "", "20040404", "N", "N", ""},
            {"99", "0005", "1", "1", "1", "1", "1", "", "20040405", "N", "N", ""}}));
  // Only 0002 and 0004 get write-off rows. 0003's mark 3 gives a ledger row only. LC016 adds TA059
  // to TA041, e.g. -(700 + 5) = -705 and 300 + 3 = 303. 0004's LC002 is built from the trimmed
  // TA085/TA086, giving 61-0001. LC029 takes TA038.
  EXPECT_EQ(company.Rows("SELECT LC001,LC002,LC003,LC004,LC007,printf('%g',LC009),"
                         "printf('%g',LC013),printf('%g',LC014),printf('%g',LC015),"
                         "printf('%g',LC016),LC028,LC029,LC030,LC031 FROM ACRLC ORDER BY LC004"),
            (Rows{{"E", "61-0002", "61  ", "0002", "20040405", "7", "-100", "-100", "-100", "-705",
                   "3", "20040405", "DS", "V"},
                  {"E", "61-0001", "61", "0004", "20040404", "6.5", "50", "50", "50", "303", "3",
                   "20040406", "DS", "V"}}));
}

TEST(SalesTest, InvoiceWrittenOffBySiblingJobGetsNoWriteOffRow) {
  struct Case {
    Edition edition;
    Rows writeOffs;  // LC001='E' rows by invoice number
  };
  // In V90 the RQX24 row of 0008, with LC015 = 5, stops its write-off row. 0007's row, with both
  // amounts 0, does not. V70 writes both invoices.
  const Case cases[] = {
      // An RQX24 row with amounts blocks the write-off; one without does not.
      {Edition::V90, Rows{{"0007"}}},
      // The earlier edition makes no look-up.
      {Edition::V70, Rows{{"0007"}, {"0008"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(EditionName(c.edition));
    RebuildFixture company;
    company.SeedDocumentTypes();
    company.Exec(
        "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083,TA029) VALUES "
        "('61','0007','20040401','C1','Y','1','Y',10),('61','0008','20040401','C1','Y','1','Y',10);"
        "INSERT INTO ACRLC(LC001,LC002,LC003,LC004,LC029,LC015,LC016) VALUES "
        "('R','RQX24-1','61','0007','20040401',0,0),('R','RQX24-2','61','0008','20040401',5,0);");

    RunFrom200403(company, Variant(""), c.edition);

    EXPECT_EQ(company.Rows("SELECT LC004 FROM ACRLC WHERE LC001='E' ORDER BY LC004"), c.writeOffs);
    // The look-up decides only the write-off rows; both ledger rows are written in either edition.
    EXPECT_EQ(company.Rows("SELECT LB003 FROM ACRLB ORDER BY LB003"), (Rows{{"0007"}, {"0008"}}));
  }
}

// TI031 '1' keeps the amounts positive, while '2' and an empty mark both negate them. 0004, with
// TI013 'N', is not read, and LB033 takes TI040.
TEST(SalesTest, OtherReceivablesAreSignedByTheirSignMark) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.Exec(
      "INSERT INTO ACRTI(TI001,TI002,TI003,TI004,TI013,TI031,TI015,TI016,TI008,TI040) VALUES "
      "('62','0001','20040401','C1','Y','1',10,70,7,'A'),"
      "('62','0002','20040401','C1','Y','2',10,70,7,'B'),"
      "('62','0003','20040401','C1','Y','',10,70,7,'C'),"
      "('62','0004','20040401','C1','N','1',10,70,7,'D');");

  RunFrom200403(company);

  EXPECT_EQ(company.Rows("SELECT LB003,LB001,LB011,printf('%g',LB013),printf('%g',LB014),"
                         "printf('%g',LB008),LB023,LB033 FROM ACRLB ORDER BY LB003"),
            (Rows{{"0001", "2", "1", "10", "70", "7", "N", "A"},
                  {"0002", "2", "1", "-10", "-70", "7", "N", "B"},
                  {"0003", "2", "1", "-10", "-70", "7", "N", "C"}}));
}

// Only the posted document of type 6C gives a row, with LB001 '4' and LB011 -1. The unposted one
// and type 98 are not read.
TEST(SalesTest, AdvanceReceiptsAreDocumentsOfNature6C) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  company.Exec(
      "INSERT INTO ACRTK(TK001,TK002,TK003,TK004,TK020,TK032,TK033,TK008,TK029) VALUES "
      "('6C','0001','20040401','C1','Y',50,350,7,'A'),"
      "('6C','0002','20040401','C1','N',50,350,7,'B'),"
      "('98','0003','20040401','C1','Y',50,350,7,'C');");

  RunFrom200403(company);

  EXPECT_EQ(company.Rows("SELECT LB003,LB001,LB011,printf('%g',LB013),printf('%g',LB014),"
                         "LB022,LB023,LB033 FROM ACRLB ORDER BY LB003"),
            (Rows{{"0001", "4", "-1", "50", "350", "N", "V", "A"}}));
}

}  // namespace
}  // namespace kvl::test
