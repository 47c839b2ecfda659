// Sub-steps 2-1 (sales invoices), 2-2 (other receivables) and 2-3 (advance
// receipts) of the ledger rebuild: one ledger row per source document, and for
// sales invoices settled on the invoice a write-off row of kind "E".
#include "config/ConditionHelpers.h"
#include "rebuild/RQX40SD.h"

namespace kvl {

namespace {

std::string TextOf(TKvADOQuery& query, std::string_view column) {
  return query.FieldByName(column).AsString();
}

// Write-off rows of the sibling job RQX24 with an amount, for an invoice's
// document type and number.
const char* const kRqx24WriteOffLookup =
    " SELECT LC001,LC002,LC003,LC004,LC005 FROM $$ACRLC   WHERE LC003 = :LC003   AND LC004 = "
    ":LC004   AND LC002 LIKE 'RQX24%' AND (LC015<>0 OR LC016 <> 0) ";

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

  const auto writeRows = [&] {
    TKvADOQuery& q = *qryMain;
    const std::string signMark = TextOf(q, "TA079");
    const double sign = signMark == "1" ? 1.0 : -1.0;
    const double amount = FieldAmount(q, "TA029") + FieldAmount(q, "TA030");
    const double localAmount = FieldAmount(q, "TA041") + FieldAmount(q, "TA042");

    LedgerRow ledger;
    ledger.LB001 = Variant(TextOf(q, "MQ003") == "6A" ? "0" : "1");
    ledger.LB002 = FieldText(q, "TA001");
    ledger.LB003 = FieldText(q, "TA002");
    ledger.LB004 = FieldText(q, "TA003");
    ledger.LB005 = FieldText(q, "TA004");
    ledger.LB006 = FieldText(q, "TA038");
    ledger.LB007 = FieldText(q, "TA009");
    ledger.LB008 = FieldText(q, "TA010");
    ledger.LB009 = FieldText(q, "TA001");
    ledger.LB010 = FieldText(q, "TA002");
    ledger.LB011 = Variant(1);
    ledger.LB012 = FieldText(q, "TA015");
    ledger.LB013 = Variant(amount * sign);
    ledger.LB014 = Variant(localAmount * sign);
    ledger.LB020 = FieldText(q, "TA003");
    ledger.LB021 = FieldText(q, "TA100");
    ledger.LB022 = Variant("N");
    ledger.LB023 = Variant("N");
    ledger.LB024 = FieldText(q, "TA022");
    ledger.LB025 = FieldText(q, "TA005");
    ledger.LB026 = FieldText(q, "TA070");
    ledger.LB033 = FieldText(q, "TA102");
    WriteACRLB(ledger);

    if (TextOf(q, "TA083") != "Y" || (signMark != "1" && signMark != "2")) return;
    const bool settledOnInvoice = signMark == "1";
    if (settledOnInvoice && v90) {
      // An invoice already written off by the sibling job RQX24 gets no row here.
      ACRLCLookupParams = {FieldText(q, "TA001"), FieldText(q, "TA002")};
      Execute(qryACRLC, ACRLCLookupParams);
      const bool writtenOffBySibling = !qryACRLC->Eof();
      qryACRLC->Close();
      if (writtenOffBySibling) return;
    }

    const double writeOffSign = settledOnInvoice ? 1.0 : -1.0;
    const double rate = CompareFloat(FieldAmount(q, "TA058"), 0) == 0 ? FieldAmount(q, "TA010")
                                                                      : FieldAmount(q, "TA058");
    WriteOffRow writeOff;
    writeOff.LC001 = Variant("E");
    writeOff.LC002 = settledOnInvoice
                         ? Variant(WriteOffKey(TextOf(q, "TA085"), TextOf(q, "TA086")))
                         : Variant(WriteOffKey(TextOf(q, "TA001"), TextOf(q, "TA002")));
    writeOff.LC003 = FieldText(q, "TA001");
    writeOff.LC004 = FieldText(q, "TA002");
    writeOff.LC006 = FieldText(q, "TA004");
    writeOff.LC007 = FieldText(q, settledOnInvoice ? "TA003" : "TA038");
    writeOff.LC008 = FieldText(q, "TA009");
    writeOff.LC009 = Variant(rate);
    writeOff.LC010 = FieldText(q, "TA005");
    writeOff.LC011 = FieldText(q, "TA070");
    writeOff.LC012 = FieldText(q, "TA015");
    writeOff.LC013 = Variant(amount * writeOffSign);
    writeOff.LC014 = writeOff.LC013;
    writeOff.LC015 = writeOff.LC013;
    writeOff.LC016 = Variant((localAmount + FieldAmount(q, "TA059")) * writeOffSign);
    writeOff.LC020 = FieldText(q, "TA089");
    writeOff.LC021 = FieldText(q, "TA093");
    writeOff.LC028 = Variant("3");
    writeOff.LC029 = FieldText(q, "TA038");
    writeOff.LC030 = Variant(UserID);
    writeOff.LC031 = Variant("V");
    if (v90) writeOff.LC035 = FieldText(q, "TA102");
    WriteACRLC(writeOff);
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
    TKvADOQuery& q = *qryMain;
    const double sign = TextOf(q, "TI031") == "1" ? 1.0 : -1.0;
    LedgerRow ledger;
    ledger.LB001 = Variant("2");
    ledger.LB002 = FieldText(q, "TI001");
    ledger.LB003 = FieldText(q, "TI002");
    ledger.LB004 = FieldText(q, "TI003");
    ledger.LB005 = FieldText(q, "TI004");
    ledger.LB006 = FieldText(q, "TI019");
    ledger.LB007 = FieldText(q, "TI007");
    ledger.LB008 = Variant(FieldAmount(q, "TI008"));
    ledger.LB009 = FieldText(q, "TI001");
    ledger.LB010 = FieldText(q, "TI002");
    ledger.LB011 = Variant(1);
    ledger.LB013 = Variant(FieldAmount(q, "TI015") * sign);
    ledger.LB014 = Variant(FieldAmount(q, "TI016") * sign);
    ledger.LB020 = FieldText(q, "TI003");
    ledger.LB021 = FieldText(q, "TI029");
    ledger.LB022 = Variant("N");
    ledger.LB023 = Variant("N");
    ledger.LB024 = FieldText(q, "TI012");
    ledger.LB025 = FieldText(q, "TI005");
    ledger.LB026 = FieldText(q, "TI006");
    ledger.LB033 = FieldText(q, "TI040");
    WriteACRLB(ledger);
  });
}

bool TdmRQX40::RebuildAdvanceReceipts() {
  const SubStepText texts{"    ********* 2-3.重计预收款 *******", "2-3.",
                          "    2-3.重计预收款完成！", "    2-3.重计预收款失败！"};
  const std::string source = SourceStatement(
      " SELECT ACRTK.* \n FROM $$ACRTK ACRTK \n LEFT JOIN $$CMSMQ ON TK001=MQ001 \n",
      " WHERE MQ003='6C' AND TK003 >='", " AND TK020='Y' ", "TK004", "  ORDER BY TK001,TK002 ");

  return RunSubStep(texts, source, [&] {
    TKvADOQuery& q = *qryMain;
    LedgerRow ledger;
    ledger.LB001 = Variant("4");
    ledger.LB002 = FieldText(q, "TK001");
    ledger.LB003 = FieldText(q, "TK002");
    ledger.LB004 = FieldText(q, "TK003");
    ledger.LB005 = FieldText(q, "TK004");
    ledger.LB006 = FieldText(q, "TK022");
    ledger.LB007 = FieldText(q, "TK007");
    ledger.LB008 = Variant(FieldAmount(q, "TK008"));
    ledger.LB009 = FieldText(q, "TK001");
    ledger.LB010 = FieldText(q, "TK002");
    ledger.LB011 = Variant(-1);
    ledger.LB013 = Variant(FieldAmount(q, "TK032"));
    ledger.LB014 = Variant(FieldAmount(q, "TK033"));
    ledger.LB020 = FieldText(q, "TK003");
    ledger.LB021 = FieldText(q, "TK030");
    ledger.LB022 = Variant("N");
    ledger.LB023 = Variant("V");
    ledger.LB024 = FieldText(q, "TK009");
    ledger.LB025 = FieldText(q, "TK005");
    ledger.LB026 = FieldText(q, "TK006");
    ledger.LB033 = FieldText(q, "TK029");
    WriteACRLB(ledger);
  });
}

}  // namespace kvl
