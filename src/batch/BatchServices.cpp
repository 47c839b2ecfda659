// Back-end service objects (the options service Brevan, the checker Ostrel, the
// transaction manager, a customer-specific transaction manager from KVLMC) and
// the generic by-name entry point of Brevan with the user-defined field updates
// that go through it.
#include <exception>
#include <optional>

#include "batch/BaseBatchSD.h"
#include "config/ConditionHelpers.h"
#include "data/QuotedSQL.h"
#include "platform/Automation.h"
#include "platform/DateTime.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"

namespace kvl {
namespace {

constexpr const char* kBrevanProgID = "BrevanS.Class1";
constexpr const char* kQuilletProgID = "Quillet.TxnManager";
constexpr const char* kOstrelProgID = "OstrelS.Class1";

// The first "%s" of a message replaced by a value.
std::string FormatOne(std::string pattern, const std::string& value) {
  const auto at = pattern.find("%s");
  if (at != std::string::npos) pattern.replace(at, 2, value);
  return pattern;
}

// The object held in `slot`, created when the slot is empty.
void EnsureObject(Variant& slot, const char* progId) {
  if (slot.IsEmpty()) slot = CreateOleObject(progId);
}

// Fills `options` from the answer of GetSysInfo: row 0 the names, row 1 the values.
void ReadSysInfoAnswer(const Variant& answer, TStringList& options) {
  if (answer.IsEmpty()) return;
  for (int column = 0; column <= answer.HighBound(2); ++column) {
    options.SetValue(answer.At(0, column).ToString(), answer.At(1, column).ToString());
  }
}

}  // namespace

void TdmBatch::StartServices() {
  // The services in the order they start: the flags that ask for one, where its
  // object is kept, and the result text when it cannot be started.
  static constexpr struct {
    unsigned flags;
    Variant TdmBatch::*object;
    const char* progId;
    bool readsSysInfo;  // the options service answers the system options
    const char* failureKey;
    const char* failureText;
  } kServices[] = {
      {kServiceBrevan1 | kServiceBrevan2, &TdmBatch::BrevanObject, kBrevanProgID, true,
       "sRunBrevanFailed", "无法启动后端柜台(Brevan)"},
      {kServiceQuillet, &TdmBatch::QuilletObject, kQuilletProgID, false, "sRunTransFailed",
       "无法启动后端审核员(Quillet)"},
      {kServiceOstrel, &TdmBatch::OstrelObject, kOstrelProgID, false, "sRunValidFailed",
       "无法启动后端检查员(Ostrel)"},
  };
  for (const auto& service : kServices) {
    if ((Services & service.flags) == 0) continue;
    Variant& object = this->*service.object;
    try {
      EnsureObject(object, service.progId);
      if (service.readsSysInfo) {
        SysInfo = std::make_unique<TStringList>();
        if (!object.IsEmpty()) {
          std::vector<Variant> args{Variant(CompanyID)};
          ReadSysInfoAnswer(OleInvoke(object, "GetSysInfo", args), *SysInfo);
        }
      }
    } catch (const std::exception&) {
      object = Variant();
      AddResultMessage(GetBatchText(service.failureKey, service.failureText));
    }
  }
}

void TdmBatch::StartCustomTxnManager() {
  if (!CustomModuleKey.empty()) {
    // The key is quoted as a text, so that a quote inside it stays part of the value.
    SetQuerySQL(qryMain, " SELECT * FROM KVLMC WHERE MC005=" + QuotedSQL(CustomModuleKey));
    ResolveTablePrefix("qryMain");
    const ScopeExit closeAndClear([this] {
      qryMain->Close();
      qryMain->ClearSQL();
    });
    qryMain->Open();
    qryMain->First();
    if (!qryMain->Eof()) {
      CustomProgID = qryMain->FieldByName("MC003").AsString();
      CustomModuleKey = qryMain->FieldByName("MC004").AsString();
    }
  }
  if (!Trim(CustomProgID).empty()) {
    QuilletObject = Variant();
    try {
      QuilletObject = CreateOleObject(CustomProgID);
    } catch (const std::exception&) {
      QuilletObject = Variant();
      AddResultMessage(FormatOne(GetBatchText("sRunModiTransFailed", "无法启动个案后端审核员(%s)"),
                                 CustomProgID));
    }
  }
}

std::string TdmBatch::GetSysOption(const std::string& name) {
  if (BrevanObject.IsEmpty() || !SysInfo) return "";
  return SysInfo->Value(name);
}

Variant TdmBatch::CallBrevanFunction(const std::string& functionName, const Variant& params) {
  if (BrevanObject.IsEmpty()) return Variant();
  std::vector<Variant> args{Variant(functionName), params,
                            Variant::ArrayOf({Variant(CompanyID), Variant(Connection)})};
  return OleInvoke(BrevanObject, "GetBrevan", args);
}

std::string TdmBatch::GetRunGUID() {
  if (RunGUID.empty()) {
    const std::optional<std::string> guid = NewGuidText();
    RunGUID = guid ? *guid : BatchID + "-" + DefaultDateTimeText(Now());
  }
  return RunGUID;
}

bool TdmBatch::UpdateUDFFields() {
  if (UDFTimes.empty()) return true;
  // No Brevan object answers nothing, which counts as no update.
  return CallBrevanFunction("DoUpdateUDFFields", Variant::ArrayOf({Variant(GetRunGUID())}))
      .ToBool();
}

}  // namespace kvl
