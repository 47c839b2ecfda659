// Sub-steps 2-4 (receipts) and 2-5 (refunds) of the ledger rebuild.
//
// Both read one source row per receipt line ($$ACRTK left-joined with $$ACRTL,
// ordered by document and line) and write, at the first row of a document, its
// ledger row and its header-level write-off row, then one line-level write-off
// row per source row. A document without lines still gives one line-level row
// built from the null line columns (empty texts, zero amounts).
#include <optional>
#include <string>
#include <utility>

#include "config/ConditionHelpers.h"
#include "platform/ScopeExit.h"
#include "rebuild/BlockReads.h"
#include "rebuild/RQX40SD.h"
#include "rebuild/SettledSums.h"

namespace kvl {

namespace {

const SubStepText kReceiptTexts{"    ********* 2-4.重计收款单 *******", "2-4.",
                                "    2-4.重计收款单完成！", "    2-4.重计收款单失败！"};

const SubStepText kRefundTexts{"    ********* 2-5.重计退款单 *******", "2-5.",
                               "    2-5.重计退款单完成！", "    2-5.重计退款单失败！"};

const char* const kReceiptSource =
    " SELECT ACRTK.*,ACRTL.* \n FROM $$ACRTK ACRTK \n LEFT JOIN $$ACRTL ACRTL ON TL001=TK001 AND "
    "TL002=TK002 \n LEFT JOIN $$CMSMQ ON TK001=MQ001 \n";
// Edition 7.0 also reads the document type's mark MQ055.
const char* const kReceiptSourceV70 =
    " SELECT ACRTK.*,ACRTL.* , MQ055 \n FROM $$ACRTK ACRTK \n LEFT JOIN $$ACRTL ACRTL ON "
    "TL001=TK001 AND TL002=TK002 \n LEFT JOIN $$CMSMQ ON TK001=MQ001 \n";
const char* const kReceiptOrdering = " ORDER BY TK001,TK002,TL001,TL002,TL003 ";

const char* const kWriteOffSum =
    " SELECT SUM(LC015) AS SUMLC015 FROM $$ACRTL ACRTL  INNER JOIN  $$ACRLC ACRLC ON LC003=TL005 "
    "AND LC004=TL006 \n WHERE LC003=:LC003 AND LC004=:LC004 ";

// What the write-off sum of a settled document is made of (SettledFigure): the
// receipt lines that name the document, and its write-off rows' LC015.
const char* const kSettledFigure =
    " SELECT (SELECT COUNT(*) FROM $$ACRTL ACRTL WHERE TL005=:LC003 AND TL006=:LC004) AS LINES,"
    " COUNT(LC015) AS WRITEOFFS, SUM(LC015) AS SUMLC015, SUM(ABS(LC015)) AS MAGNITUDE \n"
    " FROM $$ACRLC ACRLC WHERE LC003=:LC003 AND LC004=:LC004 ";

// The figures of a block of settled documents: kSettledFigure for the
// document in slot I.
std::string SettledFiguresOfBlock(size_t slots) {
  return " SELECT K.I, (SELECT COUNT(*) FROM $$ACRTL ACRTL WHERE TL005=K.A AND TL006=K.B) AS "
         "LINES,\n COUNT(LC015) AS WRITEOFFS, SUM(LC015) AS SUMLC015, SUM(ABS(LC015)) AS "
         "MAGNITUDE \n FROM" +
         KeyBlockTable(slots, {"A", "B"}) +
         "\n LEFT JOIN $$ACRLC ACRLC ON LC003=K.A AND LC004=K.B \n GROUP BY K.I, K.A, K.B";
}

// The figures of the documents most lines settle, one row per write-off row.
const char* const kSettledWriteOffsInOnePass =
    " SELECT K.TL005, K.TL006, K.LINES, LC015 FROM $$ACRLC ACRLC CROSS JOIN \n"
    " (SELECT TOP 8192 TL005, TL006, COUNT(*) AS LINES FROM $$ACRTL ACRTL \n"
    "  GROUP BY TL005, TL006 ORDER BY COUNT(*) DESC) K \n"
    " WHERE LC003=K.TL005 AND LC004=K.TL006 ";

// The document of a source row: its type and number exactly as read.
using DocumentKey = std::pair<std::string, std::string>;

DocumentKey DocumentOf(const SourceRow& row) {
  return {row.Str("TK001"), row.Str("TK002")};
}

}  // namespace

bool TdmRQX40::RebuildReceipts() {
  const bool v70 = GetEdition() == Edition::V70;
  const std::string sourceSql =
      SourceStatement(v70 ? kReceiptSourceV70 : kReceiptSource, " WHERE MQ003='63' AND TK003 >='",
                      " AND TK020='Y' AND TK025='' ", "TK004", kReceiptOrdering);
  std::optional<DocumentKey> previous;

  const auto prepareWriteOffSum = [this] {
    SetQuerySQL(qryTemp, kWriteOffSum);
    ResolveTablePrefix("qryTemp");
    TempParams.assign(2, Variant());
    SetQuerySQL(qrySettledSum, kSettledFigure);
    ResolveTablePrefix("qrySettledSum");
  };

  // The figures of the settled documents, read from the tables on first use
  // (with those of the lines ahead) and kept up to date with every write-off
  // row this step writes.
  const auto figureOf = [](TKvADOQuery& query) {
    SettledFigure figure;
    figure.lines = query.FieldByName("LINES").AsInteger();
    figure.rows = query.FieldByName("WRITEOFFS").AsInteger();
    figure.total = FieldAmount(query, "SUMLC015");
    figure.magnitude = FieldAmount(query, "MAGNITUDE");
    return figure;
  };
  SettledSums settledSums([&](const std::string& docType, const std::string& docNumber) {
    Execute(qrySettledSum, {Variant(docType), Variant(docNumber)});
    const ScopeExit closed([this] { qrySettledSum->Close(); });
    return figureOf(*qrySettledSum);
  });
  // The settled document of a line whose state the figures decide.
  const auto settledDocumentOf = [v70](const SourceRow& row) -> std::optional<BlockKey> {
    if (v70 && row.Str("MQ055") != "Y") return std::nullopt;
    if (CompareFloat(row.Amount("TL019"), 0) == 0 || CompareFloat(row.Amount("TL020"), 0) == 0)
      return std::nullopt;
    return BlockKey{{row.Str("TL005"), row.Str("TL006")}};
  };
  SourceLookAhead lookAhead([&] { return OpenLookAhead(sourceSql); }, settledDocumentOf,
                            KeysWithoutCase());
  settledSums.CompareWithoutCase(KeysWithoutCase());
  TKvADOQuery* blockRead = nullptr;
  // A block of one document is the figure's own statement: loaded one at a time.
  if (KeysPerBlock() > 1) {
    settledSums.LoadInBlocks(
        [&](const std::vector<SettledSums::Document>& documents) {
          std::vector<BlockKey> keys;
          for (const auto& [type, number] : documents) keys.push_back({{type, number}});
          std::vector<SettledFigure> figures(documents.size());
          ReadBlock(blockRead, SettledFiguresOfBlock, keys,
                    [&](size_t slot, TKvADOQuery& block) { figures[slot] = figureOf(block); });
          return figures;
        },
        [&](const SettledSums::Document& document, size_t count) {
          std::vector<SettledSums::Document> documents;
          for (BlockKey& key : lookAhead.KeysFrom({{document.first, document.second}}, count))
            documents.emplace_back(std::move(key.parts.at(0)), std::move(key.parts.at(1)));
          return documents;
        },
        BlockSlots(KeysPerBlock()));
  }
  // The pass groups the receipt lines by the settled document's texts, which
  // a case-insensitive collation would have to group as it compares them:
  // there the figures are loaded per document instead.
  if (!KeysWithoutCase()) {
    settledSums.HoldInOnePassWhenItPays(
        [this](SettledSums& sums) {
          SetQuerySQL(qrySettledSum, kSettledWriteOffsInOnePass);
          ResolveTablePrefix("qrySettledSum");
          Execute(qrySettledSum, {});
          {
            const ScopeExit closed([this] { qrySettledSum->Close(); });
            for (; !qrySettledSum->Eof(); qrySettledSum->Next()) {
              const TField& amount = qrySettledSum->FieldByName("LC015");
              sums.HoldWriteOff(
                  qrySettledSum->FieldByName("TL005").AsString(),
                  qrySettledSum->FieldByName("TL006").AsString(),
                  qrySettledSum->FieldByName("LINES").AsInteger(),
                  amount.IsNull() ? std::nullopt : std::optional<double>(amount.AsFloat()));
            }
          }
          SetQuerySQL(qrySettledSum, kSettledFigure);
          ResolveTablePrefix("qrySettledSum");
        },
        [this] { return dbBatch->WorkDone().pagesRead; }, HoldSettledFiguresAtOnce);
  }
  const auto writeOff = [&](const WriteOffRow& lc) {
    WriteACRLC(lc);
    std::vector<std::string> document{lc.LC003.ToString(), lc.LC004.ToString()};
    if (!KeyKeptExactly(document)) settledSums.Forget();
    settledSums.Written(document[0], document[1], AsStored("ACRLC", "LC015", lc.LC015.ToDouble()));
  };

  // "2" when the line settles part of its document that earlier write-offs of
  // this run have not yet covered, "3" otherwise. The sum statement runs only
  // for a line within rounding of the threshold.
  const auto lineState = [&](const SourceRow& row) -> std::string {
    if (CompareFloat(row.Amount("TL019"), 0) == 0 || CompareFloat(row.Amount("TL020"), 0) == 0)
      return "3";
    const double lineAmount = row.Amount("TL017");
    if (!WriteOffStateByStatement) {
      const WriteOffState state = StateAgainst(
          lineAmount, settledSums.Of(row.Str("TL005"), row.Str("TL006")), NumberReadDigits());
      if (state != WriteOffState::Undecided) return state == WriteOffState::Open ? "2" : "3";
    }
    TempParams = {row.Text("TL005"), row.Text("TL006")};
    Execute(qryTemp, TempParams);
    if (qryTemp->Eof()) return "3";
    const double settled = FieldAmount(*qryTemp, "SUMLC015");
    return CompareFloat(lineAmount - settled, 0) > 0 ? "2" : "3";
  };

  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    lookAhead.NextRow();
    const DocumentKey document = DocumentOf(row);
    // Edition 7.0 writes the write-off rows only for types marked MQ055 "Y".
    const bool writeOffs = !v70 || row.Str("MQ055") == "Y";
    const Variant key(WriteOffKey(document.first, document.second));

    if (!previous || *previous != document) {
      LedgerRow lb = DocumentLedgerRow(row, "3", 1);
      lb.LB017 = v70 ? row.Amount("TK034") : row.Amount("TK034") + row.Amount("TK049");
      lb.LB018 = v70 ? row.Amount("TK035") : row.Amount("TK035") + row.Amount("TK050");
      lb.LB019 = row.Amount("TK036");
      WriteACRLB(lb);

      if (writeOffs) {
        WriteOffRow lc = DocumentWriteOff(row, "6", key);
        lc.LC013 = row.Amount("TK032");
        lc.LC014 = row.Amount("TK032");
        lc.LC015 = row.Amount("TK037") - row.Amount("TK034");
        lc.LC016 = (row.Amount("TK038") - row.Amount("TK035")) - row.Amount("TK036");
        lc.LC019 = v70 ? Variant(0) : Variant(row.Amount("TK036"));
        lc.LC020 = row.Text("TK010");
        lc.LC021 = row.Text("TK014");
        lc.LC023 = row.Text(v70 ? "TK018" : "TK017");
        lc.LC024 = row.Text(v70 ? "TK019" : "TK018");
        writeOff(lc);
      }
    }
    previous = document;

    if (!writeOffs) return;
    WriteOffRow lc = LineWriteOff(row, "6", key, 1);
    // A line of kind "9" concerns the receipt itself (edition 9.0).
    if (!v70 && row.Str("TL004") == "9") {
      lc.LC003 = row.Text("TK001");
      lc.LC004 = row.Text("TK002");
      lc.LC005 = row.Text("TL003");
    }
    if (!v70) {
      lc.LC017 = row.Amount("TL021") + row.Amount("TL035");
      lc.LC018 = row.Amount("TL022") + row.Amount("TL036");
    }
    lc.LC028 = lineState(row);
    writeOff(lc);
  };

  return RunSubStep(kReceiptTexts, sourceSql, writeRows, prepareWriteOffSum);
}

bool TdmRQX40::RebuildRefunds() {
  const std::string sourceSql = SourceStatement(kReceiptSource, " WHERE MQ003='6D' AND TK003 >='",
                                                " AND TK020='Y'  ", "TK004", kReceiptOrdering);
  std::optional<DocumentKey> previous;

  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    const DocumentKey document = DocumentOf(row);
    const Variant key(WriteOffKey(document.first, document.second));

    if (!previous || *previous != document) {
      LedgerRow lb = DocumentLedgerRow(row, "5", -1);
      lb.LB017 = row.Negated("TK034");
      lb.LB018 = row.Negated("TK035");
      lb.LB019 = row.Negated("TK036");
      WriteACRLB(lb);

      WriteOffRow lc = DocumentWriteOff(row, "D", key);
      lc.LC013 = row.Negated("TK032");
      lc.LC014 = row.Negated("TK032");
      lc.LC015 = row.Negated("TK037");
      lc.LC016 = row.Negated("TK038") - row.Negated("TK035");
      lc.LC019 = row.Negated("TK036");
      lc.LC020 = row.Text("TK010");
      lc.LC021 = row.Text("TK014");
      WriteACRLC(lc);
    }
    previous = document;

    WriteACRLC(LineWriteOff(row, "D", key, -1));
  };

  return RunSubStep(kRefundTexts, sourceSql, writeRows);
}

}  // namespace kvl
