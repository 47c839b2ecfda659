// Sub-steps 2-6 (offset documents), 2-7 (bad-debt losses) and 2-8
// (exchange-rate adjustments) of the ledger rebuild.
//
// 2-6 writes both sides of a receivable/payable offset document: a ledger row
// and a header write-off row in the receivable and in the payable tables, with
// the header amounts summed over the document's lines of each side, then one
// write-off row per line on the side the line kind belongs to.
// 2-7 writes one ledger row per bad-debt loss document.
// 2-8 writes one ledger row per adjustment document and adjusted document: the
// first line of a pair inserts it, every further line adds its amount to it.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rebuild/RQX40SD.h"

namespace kvl {

namespace {

const SubStepText kOffsetTexts{"    ********* 2-6.重计应收应付对冲单 *******", "2-6.",
                               "    2-6.重计应收应付对冲单完成！",
                               "    2-6.重计应收应付对冲单失败！"};

const SubStepText kBadDebtTexts{"    ********* 2-7.重计坏账损失单 *******", "2-7.",
                                "    2-7.重计坏账损失单完成！", "    2-7.重计坏账损失单失败！"};

const SubStepText kAdjustmentTexts{"    ********* 2-8.重计调汇单 *******", "2-8.",
                                   "    2-8.重计调汇单完成！", "    2-8.重计调汇单失败！"};

const char* const kOffsetSource =
    " SELECT ACRTK.*,ACRTL.*,ACRMB.MB002 AS ACRMB002, PURMA.MA002 AS PURMA002 \n FROM $$ACRTK "
    "ACRTK \n LEFT JOIN $$ACRTL ACRTL ON TL001=TK001 AND TL002=TK002 \n LEFT JOIN $$CMSMQ CMSMQ ON "
    "TK001=MQ001 \n LEFT JOIN $$ACRMB ACRMB ON MB001=TK004 \n LEFT JOIN $$PURMA PURMA ON "
    "MA001=MB002 \n";

const char* const kBadDebtSource = " SELECT ACRTN.* \n FROM $$ACRTN ACRTN \n";

const char* const kAdjustedInvoices =
    " SELECT '1' AS ITEM ,TA005 AS LB025,TA070 AS LB026,ACRLD.*, ACRLE.* \n FROM $$ACRLD ACRLD \n "
    "INNER JOIN $$ACRLE ACRLE ON LD001=LE001 AND LD002=LE002 \n INNER JOIN $$ACRTA ACRTA ON "
    "TA001=LE006 AND TA002=LE007 \n";
const char* const kAdjustedOtherReceivables =
    " SELECT '2' AS ITEM ,TI005 AS LB025,TI006 AS LB026,ACRLD.* ,ACRLE.*\n FROM $$ACRLD ACRLD \n "
    "INNER JOIN $$ACRLE ACRLE ON LD001=LE001 AND LD002=LE002 \n INNER JOIN $$ACRTI ACRTI ON "
    "TI001=LE006 AND TI002=LE007 \n";
const char* const kAdjustedReceipts =
    " SELECT '3' AS ITEM ,TK005 AS LB025,TK006 AS LB026,ACRLD.* ,ACRLE.*\n FROM $$ACRLD ACRLD \n "
    "INNER JOIN $$ACRLE ACRLE ON LD001=LE001 AND LD002=LE002 \n INNER JOIN $$ACRTK ACRTK ON "
    "TK001=LE006 AND TK002=LE007 \n";

const char* const kAdjustmentLookup =
    " SELECT LB001,LB002,LB019 FROM $$ACRLB ACRLB \n   WHERE LB001='C' AND LB002=:LB002 AND "
    "LB003=:LB003 AND LB004=:LB004 AND LB009=:LB009 AND LB010=:LB010";

// The two sums of one side of an offset document: the integer 0 each when the
// sum statement gives no row, else the sums as numbers (null reads as 0).
struct LineSums {
  Variant TL019S{0};
  Variant TL020S{0};
};

}  // namespace

bool TdmRQX40::RebuildOffsetDocuments() {
  const bool v70 = GetEdition() == Edition::V70;
  const std::string sourceSql = SourceStatement(kOffsetSource, " WHERE MQ003='63' AND TK003 >='",
                                                " AND TK020='Y' AND TK025<>'' ", "TK004",
                                                " ORDER BY TK001,TK002,TL001,TL002,TL003 ");
  std::optional<std::pair<std::string, std::string>> previous;

  const auto sumsOf = [this](TKvADOQuery* sumQuery, std::vector<Variant>& params,
                             const SourceRow& row) {
    params = {row.Text("TK001"), row.Text("TK002")};
    Execute(sumQuery, params);
    LineSums sums;
    if (!sumQuery->Eof()) {
      sums.TL019S = FieldAmount(*sumQuery, "TL019S");
      sums.TL020S = FieldAmount(*sumQuery, "TL020S");
    }
    return sums;
  };

  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    std::pair<std::string, std::string> document{row.Str("TK001"), row.Str("TK002")};
    const Variant key(WriteOffKey(document.first, document.second));
    // Write-off kind of every write-off row of the document, on both sides.
    const char* const kind = row.Str("TK040") == "1" ? "7" : "8";

    if (!previous || *previous != document) {
      const LineSums payableSums = sumsOf(QryACRTL_1, ACRTL1Params, row);

      // The document's first source row holds its line with the lowest number.
      LedgerRow lb = DocumentLedgerRow(row, "3", 1);
      lb.LB006 = row.Text("TK003");
      lb.LB007 = row.Text(v70 ? "TK007" : "TL013");
      lb.LB008 = row.Amount(v70 ? "TK008" : "TL014");
      lb.LB013 = payableSums.TL019S;
      lb.LB014 = payableSums.TL020S;
      lb.LB019 = row.Amount("TK036");
      WriteACRLB(lb);

      LedgerRow pb = lb;
      pb.LB005 = row.Text("ACRMB002");
      pb.LB019 = v70 ? Variant(row.Amount("TK036")) : Variant(0);
      pb.LB023 = v70 ? "V" : "N";
      pb.LB027 = "1";
      pb.LB028 = row.Text("PURMA002");
      WriteACPLB(pb);

      const LineSums receivableSums = sumsOf(QryACRTL_2, ACRTL2Params, row);

      const auto header = [&](const LineSums& sums) {
        WriteOffRow lc = DocumentWriteOff(row, kind, key);
        if (v70) {
          lc.LC013 = sums.TL019S;
          lc.LC014 = sums.TL020S;
          lc.LC020 = row.Text("TK010");
          lc.LC021 = row.Text("TK014");
        } else {
          lc.LC015 = sums.TL019S;
          lc.LC016 = sums.TL020S;
        }
        lc.LC019 = row.Amount("TK036");
        return lc;
      };
      WriteACRLC(header(receivableSums));

      WriteOffRow pc = header(payableSums);
      if (!v70) {
        pc.LC006 = row.Text("ACRMB002");
        pc.LC019 = 0;
      }
      pc.LC036 = "1";
      pc.LC037 = row.Text("PURMA002");
      WriteACPLC(pc);
    }
    previous = std::move(document);

    const std::string lineKind = row.Str("TL004");
    const bool receivableLine = lineKind == "1" || lineKind == "2" || lineKind == "4";
    const bool payableLine = lineKind == "6" || lineKind == "7" || lineKind == "8";
    if (!receivableLine && !payableLine) return;

    // Edition 7.0 writes the line amounts with their sign reversed.
    WriteOffRow lc = LineWriteOff(row, kind, key, v70 ? -1 : 1);
    if (receivableLine) {
      WriteACRLC(lc);
    } else {
      lc.LC006 = row.Text("ACRMB002");
      if (!v70) lc.LC022 = "";
      lc.LC036 = "1";
      lc.LC037 = row.Text("PURMA002");
      WriteACPLC(lc);
    }
  };

  return RunSubStep(kOffsetTexts, sourceSql, writeRows);
}

bool TdmRQX40::RebuildBadDebtLosses() {
  const std::string sourceSql = SourceStatement(
      kBadDebtSource, " WHERE TN003 >='", " AND TN019='Y' ", "TN009", "  ORDER BY TN001,TN002 ");

  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    // A direction mark "1" turns the loss into a reduction.
    const bool reversed = row.Str("TN004") == "1";
    LedgerRow lb;
    lb.LB001 = "B";
    lb.LB002 = row.Text("TN001");
    lb.LB003 = row.Text("TN002");
    lb.LB004 = row.Text("TN003");
    lb.LB005 = row.Text("TN009");
    lb.LB006 = row.Text("TN017");
    lb.LB007 = row.Text("TN005");
    lb.LB008 = row.Amount("TN006");
    lb.LB009 = row.Text("TN014");
    lb.LB010 = row.Text("TN015");
    lb.LB011 = 1;
    lb.LB013 = reversed ? row.Negated("TN007") : row.Amount("TN007");
    lb.LB014 = reversed ? row.Negated("TN008") : row.Amount("TN008");
    lb.LB020 = row.Text("TN003");
    lb.LB022 = "N";
    lb.LB023 = "N";
    lb.LB024 = row.Text("TN016");
    lb.LB025 = row.Text("TN010");
    lb.LB026 = row.Text("TN011");
    lb.LB033 = row.Text("TN030");
    WriteACRLB(lb);
  };

  return RunSubStep(kBadDebtTexts, sourceSql, writeRows);
}

bool TdmRQX40::RebuildExchangeAdjustments() {
  const bool v70 = GetEdition() == Edition::V70;
  const std::string condition = SourceCondition(" WHERE LD003 >='", " AND LD012='Y' ", "LE005");
  std::string sourceSql = std::string(kAdjustedInvoices) + condition + "\n" + "UNION " + "\n" +
                          kAdjustedOtherReceivables + condition + "\n" + "UNION " + "\n" +
                          kAdjustedReceipts + condition;
  if (!v70) sourceSql += std::string("\n") + " ORDER BY LD001,LD002 ";
  // Every row of a part carries its own line of $$ACRLE (the key LE001..LE003,
  // each of the other tables joined on its key) and the part's ITEM: no row of
  // one part equals another row, and the union counts what its parts count.
  // Each part is counted from the adjustment documents of the period (CROSS JOIN
  // keeps that order where the engine plans without statistics).
  std::string rowCountSql = "SELECT ";
  for (const char* document : {"ACRTA", "ACRTI", "ACRTK"}) {
    const std::string prefix = std::string(document).substr(3, 2);  // TA, TI, TK
    if (rowCountSql.size() > 7) rowCountSql += " + ";
    rowCountSql += "(SELECT COUNT(*) FROM $$ACRLD ACRLD CROSS JOIN $$ACRLE ACRLE CROSS JOIN $$" +
                   std::string(document) + " " + document + " " + condition +
                   " AND LD001=LE001 AND LD002=LE002 AND " + prefix + "001=LE006 AND " + prefix +
                   "002=LE007)";
  }
  rowCountSql += " AS ROWS_IN_SOURCE";

  const auto prepareLookup = [this] {
    SetQuerySQL(qryTemp, kAdjustmentLookup);
    TempParams.assign(5, Variant());
    ResolveTablePrefix("qryTemp");
  };

  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    const std::string lineKind = row.Str("LE004");
    const bool raising = lineKind == "1" || lineKind == "2";
    // Edition 7.0 carries the opposite sign and writes every line as its own row.
    const int sign = (raising != v70) ? 1 : -1;

    if (!v70) {
      TempParams = {row.Text("LD001"), row.Text("LD002"), row.Text("LD003"), row.Text("LE006"),
                    row.Text("LE007")};
      LogStatement(qryTemp, TempParams);
      Execute(qryTemp, TempParams);
      if (!qryTemp->Eof()) {
        UpdateParams = {Variant(FieldAmount(*qryTemp, "LB019") + row.Amount("LE014")),
                        Variant(sign),
                        Variant(row.Amount("LD009")),
                        row.Text("LB025"),
                        row.Text("LB026"),
                        Variant("C"),
                        row.Text("LD001"),
                        row.Text("LD002"),
                        row.Text("LD003"),
                        row.Text("LE006"),
                        row.Text("LE007")};
        LogStatement(qryOther, UpdateParams);
        Execute(qryOther, UpdateParams);
        return;
      }
    }

    LedgerRow lb;
    lb.LB001 = "C";
    lb.LB002 = row.Text("LD001");
    lb.LB003 = row.Text("LD002");
    lb.LB004 = row.Text("LD003");
    lb.LB005 = row.Text("LE005");
    lb.LB006 = row.Text("LD010");
    lb.LB007 = row.Text("LD004");
    lb.LB008 = row.Amount("LD009");
    lb.LB009 = row.Text("LE006");
    lb.LB010 = row.Text("LE007");
    lb.LB011 = sign;
    lb.LB019 = row.Amount("LE014");
    lb.LB020 = row.Text("LD003");
    lb.LB022 = "N";
    lb.LB023 = "N";
    lb.LB024 = row.Text("LE016");
    lb.LB025 = row.Text("LB025");
    lb.LB026 = row.Text("LB026");
    lb.LB033 = row.Text("LE023");
    WriteACRLB(lb);
  };

  // Read from the adjustment documents of the period, not from every adjustment
  // line of the company (which an engine without statistics of the data picks).
  // A union sorts its rows by their values to drop duplicates, so the order its
  // tables are read in changes the time and nothing else.
  struct JoinOrderKept {
    TKvADOQuery* query;
    explicit JoinOrderKept(TKvADOQuery* q) : query(q) { query->SetKeepJoinOrder(true); }
    ~JoinOrderKept() { query->SetKeepJoinOrder(false); }
  } joinOrderKept(qryMain);
  return RunSubStep(kAdjustmentTexts, sourceSql, writeRows,
                    v70 ? std::function<void()>() : prepareLookup, rowCountSql);
}

}  // namespace kvl
