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

#include <unordered_map>

#include "platform/ScopeExit.h"
#include "rebuild/BlockReads.h"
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

// The line sums of both sides of a block of offset documents: the sums of the
// statements per document (QryACRTL_1, QryACRTL_2), each over the same lines
// in the same order, as columns P019, P020 (kinds 6/7/8) and R019, R020
// (kinds 1/2/4) of the document in slot I.
std::string OffsetSumsOfBlock(size_t slots) {
  const auto sum = [](const char* difference, const char* kinds, const char* name) {
    return std::string(" (SELECT SUM(") + difference + ") FROM $$ACRTL ACRTL WHERE " + kinds +
           " AND TL001=K.A AND TL002=K.B) AS " + name;
  };
  const char* const payable = "( TL004='6' OR TL004='7' OR TL004='8' )";
  const char* const receivable = "( TL004='1' OR TL004='2' OR TL004='4' )";
  return " SELECT K.I," + sum("TL019-TL021", payable, "P019") + ",\n" +
         sum("TL020-TL022", payable, "P020") + ",\n" + sum("TL019-TL021", receivable, "R019") +
         ",\n" + sum("TL020-TL022", receivable, "R020") + "\n FROM" +
         KeyBlockTable(slots, {"A", "B"});
}

// The document of an offset source row: TK001, TK002.
std::optional<BlockKey> OffsetDocumentOf(const SourceRow& row) {
  return BlockKey{{row.Str("TK001"), row.Str("TK002")}};
}

// The line sums of an offset document, payable side (kinds 6/7/8) and
// receivable side (kinds 1/2/4).
struct DocumentSums {
  LineSums payable, receivable;
};

// The rows an offset document writes at its first source row: the ledger row
// and the header write-off row on the receivable and on the payable side.
struct OffsetDocumentRows {
  LedgerRow ledger, payableLedger;
  WriteOffRow writeOff, payableWriteOff;
};

OffsetDocumentRows OffsetDocumentRowsOf(const SourceRow& row, const DocumentSums& sums,
                                        const Variant& key, const char* kind, bool v70) {
  OffsetDocumentRows rows;
  // The document's first source row holds its line with the lowest number.
  LedgerRow& lb = rows.ledger;
  lb = DocumentLedgerRow(row, "3", 1);
  lb.LB006 = row.Text("TK003");
  lb.LB007 = row.Text(v70 ? "TK007" : "TL013");
  lb.LB008 = row.Amount(v70 ? "TK008" : "TL014");
  lb.LB013 = sums.payable.TL019S;
  lb.LB014 = sums.payable.TL020S;
  lb.LB019 = row.Amount("TK036");

  LedgerRow& pb = rows.payableLedger;
  pb = lb;
  pb.LB005 = row.Text("ACRMB002");
  pb.LB019 = v70 ? Variant(row.Amount("TK036")) : Variant(0);
  pb.LB023 = v70 ? "V" : "N";
  pb.LB027 = "1";
  pb.LB028 = row.Text("PURMA002");

  const auto header = [&](const LineSums& side) {
    WriteOffRow lc = DocumentWriteOff(row, kind, key);
    if (v70) {
      lc.LC013 = side.TL019S;
      lc.LC014 = side.TL020S;
      lc.LC020 = row.Text("TK010");
      lc.LC021 = row.Text("TK014");
    } else {
      lc.LC015 = side.TL019S;
      lc.LC016 = side.TL020S;
    }
    lc.LC019 = row.Amount("TK036");
    return lc;
  };
  rows.writeOff = header(sums.receivable);
  WriteOffRow& pc = rows.payableWriteOff;
  pc = header(sums.payable);
  if (!v70) {
    pc.LC006 = row.Text("ACRMB002");
    pc.LC019 = 0;
  }
  pc.LC036 = "1";
  pc.LC037 = row.Text("PURMA002");
  return rows;
}

// The line-level write-off row of an offset line, on the side its kind belongs
// to; none for a line of another kind.
struct OffsetLineRow {
  WriteOffRow writeOff;
  bool payable = false;
};

std::optional<OffsetLineRow> OffsetLineRowOf(const SourceRow& row, const Variant& key,
                                             const char* kind, bool v70) {
  const std::string lineKind = row.Str("TL004");
  const bool receivableLine = lineKind == "1" || lineKind == "2" || lineKind == "4";
  const bool payableLine = lineKind == "6" || lineKind == "7" || lineKind == "8";
  if (!receivableLine && !payableLine) return std::nullopt;
  // Edition 7.0 writes the line amounts with their sign reversed.
  OffsetLineRow line{LineWriteOff(row, kind, key, v70 ? -1 : 1), payableLine};
  if (payableLine) {
    WriteOffRow& lc = line.writeOff;
    lc.LC006 = row.Text("ACRMB002");
    if (!v70) lc.LC022 = "";
    lc.LC036 = "1";
    lc.LC037 = row.Text("PURMA002");
  }
  return line;
}

// ---- Exchange-rate adjustments ----

// The source of 2-8: the adjusted invoices, other receivables and receipts of
// the adjustment documents of the period (`condition`), ordered by adjustment
// document except in edition 7.0.
std::string AdjustmentSource(const std::string& condition, bool v70) {
  std::string sql = std::string(kAdjustedInvoices) + condition + "\n" + "UNION " + "\n" +
                    kAdjustedOtherReceivables + condition + "\n" + "UNION " + "\n" +
                    kAdjustedReceipts + condition;
  if (!v70) sql += std::string("\n") + " ORDER BY LD001,LD002 ";
  return sql;
}

// The rows of AdjustmentSource counted without the union: every row of a part
// carries its own line of $$ACRLE (the key LE001..LE003, each of the other
// tables joined on its key) and the part's ITEM, so no row of one part equals
// another row and the union counts what its parts count. Each part is counted
// from the adjustment documents of the period (CROSS JOIN keeps that order
// where the engine plans without statistics).
std::string AdjustmentRowCount(const std::string& condition) {
  std::string sql = "SELECT ";
  for (const char* document : {"ACRTA", "ACRTI", "ACRTK"}) {
    const std::string prefix = std::string(document).substr(3, 2);  // TA, TI, TK
    if (sql.size() > 7) sql += " + ";
    sql += "(SELECT COUNT(*) FROM $$ACRLD ACRLD CROSS JOIN $$ACRLE ACRLE CROSS JOIN $$" +
           std::string(document) + " " + document + " " + condition +
           " AND LD001=LE001 AND LD002=LE002 AND " + prefix + "001=LE006 AND " + prefix +
           "002=LE007)";
  }
  return sql + " AS ROWS_IN_SOURCE";
}

// The adjustment rows ("C") of a block of keys as the keyed read per row
// (kAdjustmentLookup) finds them: how many match the key in slot I, and the
// LB019 of one of them (all of them when only one matches). A block of one key
// is read without the table of keys: to group by the slot, the engine would
// build two temporary tables on each of the many executions. It is grouped by
// LB001, which all its rows share, so that a key without rows gives no row.
std::string AdjustmentRowsOfBlock(size_t slots) {
  if (slots == 1) {
    return " SELECT 0 AS I, COUNT(*) AS MATCHING, MAX(LB019) AS LB019 \n FROM $$ACRLB ACRLB "
           "WHERE LB001='C' AND LB002=:A0 AND LB003=:B0 AND LB004=:C0 AND LB009=:D0 AND "
           "LB010=:E0 \n GROUP BY LB001";
  }
  return " SELECT K.I, COUNT(*) AS MATCHING, MAX(LB019) AS LB019 \n FROM" +
         KeyBlockTable(slots, {"A", "B", "C", "D", "E"}) +
         "\n INNER JOIN $$ACRLB ACRLB ON LB001='C' AND LB002=K.A AND LB003=K.B AND LB004=K.C AND "
         "LB009=K.D AND LB010=K.E \n GROUP BY K.I";
}

// The key of the adjustment row of an adjustment source row: the adjustment
// document LD001, LD002, its date LD003 and the adjusted document LE006, LE007.
std::optional<BlockKey> AdjustmentKeyOf(const SourceRow& row) {
  return BlockKey{
      {row.Str("LD001"), row.Str("LD002"), row.Str("LD003"), row.Str("LE006"), row.Str("LE007")}};
}

// The values of the keyed read of an adjustment row, as it is logged.
std::vector<Variant> AdjustmentLookupValues(const SourceRow& row) {
  return {row.Text("LD001"), row.Text("LD002"), row.Text("LD003"), row.Text("LE006"),
          row.Text("LE007")};
}

// What the keyed read of an adjustment row gives at a moment of the step:
// none, one row with its LB019 as a read gives it, or something only the read
// itself can tell (several rows, or an LB019 whose stored value is not known).
struct AdjustmentRow {
  enum class Found { None, One, ReadEachTime } found = Found::None;
  double LB019 = 0;  // of the one row
};

// The one row a step's write left for a key, with LB019 `stored` as a read
// gives it back (none when that cannot be told).
AdjustmentRow WrittenAdjustmentRow(std::optional<double> stored) {
  if (!stored) return {AdjustmentRow::Found::ReadEachTime, 0};
  return {AdjustmentRow::Found::One, *stored};
}

// The values of the update that adds a line to the adjustment row it found
// with LB019 `found`.
std::vector<Variant> AdjustmentUpdateValues(const SourceRow& row, double adjusted, int sign) {
  return {Variant(adjusted), Variant(sign),     Variant(row.Amount("LD009")),
          row.Text("LB025"), row.Text("LB026"), Variant("C"),
          row.Text("LD001"), row.Text("LD002"), row.Text("LD003"),
          row.Text("LE006"), row.Text("LE007")};
}

// The adjustment row a pair's first line inserts.
LedgerRow AdjustmentLedgerRow(const SourceRow& row, int sign) {
  LedgerRow lb = LedgerRowOf(row, "C", sign, "N",
                             {.type = "LD001",
                              .number = "LD002",
                              .date = "LD003",
                              .customer = "LE005",
                              .reference = "LD010",
                              .currency = "LD004",
                              .rate = "LD009",
                              .movedType = "LE006",
                              .movedNumber = "LE007",
                              .reference24 = "LE016",
                              .account25 = "LB025",
                              .account26 = "LB026",
                              .attribute33 = "LE023"});
  lb.LB019 = row.Amount("LE014");
  return lb;
}

}  // namespace

bool TdmRQX40::RebuildOffsetDocuments() {
  const bool v70 = GetEdition() == Edition::V70;
  const std::string sourceSql = SourceStatement(kOffsetSource, " WHERE MQ003='63' AND TK003 >='",
                                                " AND TK020='Y' AND TK025<>'' ", "TK004",
                                                " ORDER BY TK001,TK002,TL001,TL002,TL003 ");

  // The line sums of the documents of the current block; the lines are not
  // written here, so they hold as read.
  SourceLookAhead lookAhead([&] { return OpenLookAhead(sourceSql); }, OffsetDocumentOf,
                            KeysWithoutCase());
  TKvADOQuery* blockRead = nullptr;
  BlockAnswers<DocumentSums> lineSums(
      lookAhead, BlockSlots(KeysPerBlock()),
      [&](const std::vector<BlockKey>& keys, std::vector<DocumentSums>& sums) {
        ReadBlock(blockRead, OffsetSumsOfBlock, keys, [&](size_t slot, TKvADOQuery& block) {
          sums[slot].payable = {FieldAmount(block, "P019"), FieldAmount(block, "P020")};
          sums[slot].receivable = {FieldAmount(block, "R019"), FieldAmount(block, "R020")};
        });
      });

  std::optional<std::pair<std::string, std::string>> previous;
  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    lookAhead.NextRow();
    std::pair<std::string, std::string> document{row.Str("TK001"), row.Str("TK002")};
    const Variant key(WriteOffKey(document.first, document.second));
    // Write-off kind of every write-off row of the document, on both sides.
    const char* const kind = row.Str("TK040") == "1" ? "7" : "8";

    if (!previous || *previous != document) {
      const OffsetDocumentRows rows =
          OffsetDocumentRowsOf(row, lineSums.Of(*OffsetDocumentOf(row)), key, kind, v70);
      WriteACRLB(rows.ledger);
      WriteACPLB(rows.payableLedger);
      WriteACRLC(rows.writeOff);
      WriteACPLC(rows.payableWriteOff);
    }
    previous = std::move(document);

    if (const std::optional<OffsetLineRow> line = OffsetLineRowOf(row, key, kind, v70)) {
      if (line->payable) {
        WriteACPLC(line->writeOff);
      } else {
        WriteACRLC(line->writeOff);
      }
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
    LedgerRow lb = LedgerRowOf(row, "B", 1, "N",
                               {.type = "TN001",
                                .number = "TN002",
                                .date = "TN003",
                                .customer = "TN009",
                                .reference = "TN017",
                                .currency = "TN005",
                                .rate = "TN006",
                                .movedType = "TN014",
                                .movedNumber = "TN015",
                                .reference24 = "TN016",
                                .account25 = "TN010",
                                .account26 = "TN011",
                                .attribute33 = "TN030"});
    lb.LB013 = reversed ? row.Negated("TN007") : row.Amount("TN007");
    lb.LB014 = reversed ? row.Negated("TN008") : row.Amount("TN008");
    WriteACRLB(lb);
  };

  return RunSubStep(kBadDebtTexts, sourceSql, writeRows);
}

bool TdmRQX40::RebuildExchangeAdjustments() {
  const bool v70 = GetEdition() == Edition::V70;
  const std::string condition = SourceCondition(" WHERE LD003 >='", " AND LD012='Y' ", "LE005");
  const std::string sourceSql = AdjustmentSource(condition, v70);

  const auto prepareLookup = [this] {
    SetQuerySQL(qryTemp, kAdjustmentLookup);
    TempParams.assign(5, Variant());
    ResolveTablePrefix("qryTemp");
  };

  // The adjustment rows of the keys of the current block, kept as this step
  // changes them: an insert gives a key its one row, an update sets that row's
  // LB019. A key with several rows is read with the statement per row.
  SourceLookAhead lookAhead([&] { return OpenLookAhead(sourceSql); }, AdjustmentKeyOf,
                            KeysWithoutCase());
  TKvADOQuery* blockRead = nullptr;
  BlockAnswers<AdjustmentRow> adjustmentRows(
      lookAhead, BlockSlots(KeysPerBlock()),
      [&](const std::vector<BlockKey>& keys, std::vector<AdjustmentRow>& rows) {
        ReadBlock(blockRead, AdjustmentRowsOfBlock, keys, [&](size_t slot, TKvADOQuery& block) {
          rows[slot].found = block.FieldByName("MATCHING").AsInteger() == 1
                                 ? AdjustmentRow::Found::One
                                 : AdjustmentRow::Found::ReadEachTime;
          rows[slot].LB019 = FieldAmount(block, "LB019");
        });
      });

  // The LB019 of the adjustment row the keyed read (logged as if it ran)
  // finds now, none when it finds none.
  const auto foundLB019 =
      [&](const SourceRow& row) -> std::pair<AdjustmentRow&, std::optional<double>> {
    TempParams = AdjustmentLookupValues(row);
    LogStatement(qryTemp, TempParams);
    AdjustmentRow& known = adjustmentRows.Of(*AdjustmentKeyOf(row));
    std::optional<double> found;
    if (known.found == AdjustmentRow::Found::ReadEachTime) {
      Execute(qryTemp, TempParams);
      if (!qryTemp->Eof()) found = FieldAmount(*qryTemp, "LB019");
    } else if (known.found == AdjustmentRow::Found::One) {
      found = known.LB019;
    }
    return {known, found};
  };

  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    lookAhead.NextRow();
    const std::string lineKind = row.Str("LE004");
    const bool raising = lineKind == "1" || lineKind == "2";
    // Edition 7.0 carries the opposite sign and writes every line as its own row.
    const int sign = (raising != v70) ? 1 : -1;
    if (v70) {
      WriteACRLB(AdjustmentLedgerRow(row, sign));
      return;
    }

    auto [known, found] = foundLB019(row);
    if (found) {
      const double adjusted = *found + row.Amount("LE014");
      UpdateParams = AdjustmentUpdateValues(row, adjusted, sign);
      LogStatement(qryOther, UpdateParams);
      Execute(qryOther, UpdateParams);
      // The update may change one row or several: only a read tells then.
      if (known.found == AdjustmentRow::Found::One) {
        known = WrittenAdjustmentRow(AsStored("ACRLB", "LB019", adjusted));
      }
    } else {
      const LedgerRow lb = AdjustmentLedgerRow(row, sign);
      WriteACRLB(lb);
      known = WrittenAdjustmentRow(AsStored("ACRLB", "LB019", lb.LB019.ToDouble()));
    }
    if (!KeyKeptExactly(AdjustmentKeyOf(row)->parts)) adjustmentRows.Forget();
  };

  // Read from the adjustment documents of the period, not from every adjustment
  // line of the company (which an engine without statistics of the data picks).
  // A union sorts its rows by their values to drop duplicates, so the order its
  // tables are read in changes the time and nothing else.
  qryMain->SetKeepJoinOrder(true);
  const ScopeExit joinOrderKept([this] { qryMain->SetKeepJoinOrder(false); });
  return RunSubStep(kAdjustmentTexts, sourceSql, writeRows,
                    v70 ? std::function<void()>() : prepareLookup, AdjustmentRowCount(condition));
}

}  // namespace kvl
