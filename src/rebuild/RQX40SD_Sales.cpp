// Sub-steps 2-1 (sales invoices), 2-2 (other receivables) and 2-3 (advance
// receipts) of the ledger rebuild: one ledger row per source document, and for
// sales invoices settled on the invoice a write-off row of kind "E".
#include <cctype>

#include "config/ConditionHelpers.h"
#include "rebuild/BlockReads.h"
#include "rebuild/RQX40SD.h"

namespace kvl {

namespace {

// Write-off rows of the sibling job RQX24 with an amount, for an invoice's
// document type and number.
const char* const kRqx24WriteOffLookup =
    " SELECT LC001,LC002,LC003,LC004,LC005 FROM $$ACRLC   WHERE LC003 = :LC003   AND LC004 = "
    ":LC004   AND LC002 LIKE 'RQX24%' AND (LC015<>0 OR LC016 <> 0) ";

// kRqx24WriteOffLookup for a block of invoices: the slots I of those that have
// such a row.
std::string Rqx24WriteOffsOfBlock(size_t slots) {
  return " SELECT K.I FROM" + KeyBlockTable(slots, {"A", "B"}) +
         "\n WHERE EXISTS (SELECT 1 FROM $$ACRLC ACRLC WHERE LC003 = K.A AND LC004 = K.B AND "
         "LC002 LIKE 'RQX24%' AND (LC015<>0 OR LC016 <> 0)) ";
}

// Whether a key LC002 may pass LIKE 'RQX24%', which may ignore the case of
// letters.
bool MayBeRqx24Key(const std::string& key) {
  static const char prefix[] = "RQX24";
  if (key.size() < sizeof prefix - 1) return false;
  for (size_t i = 0; i + 1 < sizeof prefix; ++i) {
    if (std::toupper(static_cast<unsigned char>(key[i])) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

bool TdmRQX40::RebuildSalesInvoices() {
  const SubStepText texts{"    ********* 2-1.取销售发票信息 *******", "2-1.",
                          "    2-1.取销售发票信息完成！", "    2-1.取销售发票信息失败！"};
  const std::string source = SourceStatement(
      " SELECT ACRTA.* ,MQ003 \n FROM $$ACRTA ACRTA \n LEFT JOIN $$COPMA COPMA ON MA001=TA004 \n"
      " LEFT JOIN $$CMSMQ CMSMQ ON MQ001=TA001 \n",
      " WHERE TA003 >='", " AND TA025='Y' ", "TA004", "  ORDER BY TA001,TA002 ");
  const bool v90 = GetEdition() == Edition::V90;

  // The look-up of the sibling job's write-offs, compiled once for all invoices.
  const auto prepareLookup = [&] {
    if (!v90) return;
    SetQuerySQL(qryACRLC, kRqx24WriteOffLookup);
    ResolveTablePrefix("qryACRLC");
  };

  // The invoice a source row looks up: one settled on the invoice (edition 9.0).
  const auto lookedUpInvoiceOf = [v90](const SourceRow& row) -> std::optional<BlockKey> {
    if (!v90 || row.Str("TA083") != "Y" || row.Str("TA079") != "1") return std::nullopt;
    return BlockKey{{row.Str("TA001"), row.Str("TA002")}};
  };
  // The answers of the look-up for the invoices of the current block. A
  // write-off row this step writes that the look-up might find drops them.
  SourceLookAhead lookAhead([&] { return OpenLookAhead(source); }, lookedUpInvoiceOf,
                            KeysWithoutCase());
  TKvADOQuery* blockRead = nullptr;
  BlockAnswers<bool> writtenOffBySibling(
      lookAhead, BlockSlots(KeysPerBlock()),
      [&](const std::vector<BlockKey>& keys, std::vector<bool>& found) {
        ReadBlock(blockRead, Rqx24WriteOffsOfBlock, keys,
                  [&](size_t slot, TKvADOQuery&) { found[slot] = true; });
      });

  const auto writeRows = [&] {
    const SourceRow row(*qryMain);
    lookAhead.NextRow();
    const std::string signMark = row.Str("TA079");
    const double sign = signMark == "1" ? 1.0 : -1.0;
    const double amount = row.Amount("TA029") + row.Amount("TA030");
    const double localAmount = row.Amount("TA041") + row.Amount("TA042");

    LedgerRow ledger;
    ledger.LB001 = Variant(row.Str("MQ003") == "6A" ? "0" : "1");
    ledger.LB002 = row.Text("TA001");
    ledger.LB003 = row.Text("TA002");
    ledger.LB004 = row.Text("TA003");
    ledger.LB005 = row.Text("TA004");
    ledger.LB006 = row.Text("TA038");
    ledger.LB007 = row.Text("TA009");
    ledger.LB008 = row.Text("TA010");
    ledger.LB009 = row.Text("TA001");
    ledger.LB010 = row.Text("TA002");
    ledger.LB011 = Variant(1);
    ledger.LB012 = row.Text("TA015");
    ledger.LB013 = Variant(amount * sign);
    ledger.LB014 = Variant(localAmount * sign);
    ledger.LB020 = row.Text("TA003");
    ledger.LB021 = row.Text("TA100");
    ledger.LB022 = Variant("N");
    ledger.LB023 = Variant("N");
    ledger.LB024 = row.Text("TA022");
    ledger.LB025 = row.Text("TA005");
    ledger.LB026 = row.Text("TA070");
    ledger.LB033 = row.Text("TA102");
    WriteACRLB(ledger);

    if (row.Str("TA083") != "Y" || (signMark != "1" && signMark != "2")) return;
    const bool settledOnInvoice = signMark == "1";
    if (settledOnInvoice && v90) {
      // An invoice already written off by the sibling job RQX24 gets no row here.
      if (writtenOffBySibling.Of(*lookedUpInvoiceOf(row))) return;
    }

    const double writeOffSign = settledOnInvoice ? 1.0 : -1.0;
    const double rate =
        CompareFloat(row.Amount("TA058"), 0) == 0 ? row.Amount("TA010") : row.Amount("TA058");
    WriteOffRow writeOff;
    writeOff.LC001 = Variant("E");
    writeOff.LC002 = settledOnInvoice ? Variant(WriteOffKey(row.Str("TA085"), row.Str("TA086")))
                                      : Variant(WriteOffKey(row.Str("TA001"), row.Str("TA002")));
    writeOff.LC003 = row.Text("TA001");
    writeOff.LC004 = row.Text("TA002");
    writeOff.LC006 = row.Text("TA004");
    writeOff.LC007 = row.Text(settledOnInvoice ? "TA003" : "TA038");
    writeOff.LC008 = row.Text("TA009");
    writeOff.LC009 = Variant(rate);
    writeOff.LC010 = row.Text("TA005");
    writeOff.LC011 = row.Text("TA070");
    writeOff.LC012 = row.Text("TA015");
    writeOff.LC013 = Variant(amount * writeOffSign);
    writeOff.LC014 = writeOff.LC013;
    writeOff.LC015 = writeOff.LC013;
    writeOff.LC016 = Variant((localAmount + row.Amount("TA059")) * writeOffSign);
    writeOff.LC020 = row.Text("TA089");
    writeOff.LC021 = row.Text("TA093");
    writeOff.LC028 = Variant("3");
    writeOff.LC029 = row.Text("TA038");
    writeOff.LC030 = Variant(UserID);
    writeOff.LC031 = Variant("V");
    if (v90) writeOff.LC035 = row.Text("TA102");
    WriteACRLC(writeOff);
    if (MayBeRqx24Key(writeOff.LC002.ToString())) writtenOffBySibling.Forget();
  };

  return RunSubStep(texts, source, writeRows, prepareLookup);
}

bool TdmRQX40::RebuildOtherReceivables() {
  const SubStepText texts{"    ********* 2-2.重计其他应收 *******", "2-2.",
                          "    2-2.重计其他应收完成！", "    2-2.重计其他应收失败！"};
  const std::string source =
      SourceStatement(" SELECT ACRTI.* \n FROM $$ACRTI ACRTI \n", " WHERE TI003 >='",
                      " AND TI013='Y' ", "TI004", "  ORDER BY TI001,TI002 ");

  return RunSubStep(texts, source, [&] {
    const SourceRow row(*qryMain);
    const double sign = row.Str("TI031") == "1" ? 1.0 : -1.0;
    LedgerRow ledger;
    ledger.LB001 = Variant("2");
    ledger.LB002 = row.Text("TI001");
    ledger.LB003 = row.Text("TI002");
    ledger.LB004 = row.Text("TI003");
    ledger.LB005 = row.Text("TI004");
    ledger.LB006 = row.Text("TI019");
    ledger.LB007 = row.Text("TI007");
    ledger.LB008 = Variant(row.Amount("TI008"));
    ledger.LB009 = row.Text("TI001");
    ledger.LB010 = row.Text("TI002");
    ledger.LB011 = Variant(1);
    ledger.LB013 = Variant(row.Amount("TI015") * sign);
    ledger.LB014 = Variant(row.Amount("TI016") * sign);
    ledger.LB020 = row.Text("TI003");
    ledger.LB021 = row.Text("TI029");
    ledger.LB022 = Variant("N");
    ledger.LB023 = Variant("N");
    ledger.LB024 = row.Text("TI012");
    ledger.LB025 = row.Text("TI005");
    ledger.LB026 = row.Text("TI006");
    ledger.LB033 = row.Text("TI040");
    WriteACRLB(ledger);
  });
}

bool TdmRQX40::RebuildAdvanceReceipts() {
  const SubStepText texts{"    ********* 2-3.重计预收款 *******", "2-3.",
                          "    2-3.重计预收款完成！", "    2-3.重计预收款失败！"};
  const std::string source = SourceStatement(
      " SELECT ACRTK.* \n FROM $$ACRTK ACRTK \n LEFT JOIN $$CMSMQ ON TK001=MQ001 \n",
      " WHERE MQ003='6C' AND TK003 >='", " AND TK020='Y' ", "TK004", "  ORDER BY TK001,TK002 ");

  return RunSubStep(texts, source,
                    [&] { WriteACRLB(DocumentLedgerRow(SourceRow(*qryMain), "4", 1)); });
}

}  // namespace kvl
