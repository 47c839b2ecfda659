// The framework's texts: the built-in texts that the language package
// TdmBatch.Lng of the server may replace, and the look-ups in the message table
// that edition 7.0 makes through qryMsg.
#include "batch/BaseBatchSD.h"
#include "language/LangCommon.h"
#include "platform/Text.h"

namespace kvl {

std::string TdmBatch::GetBatchText(const std::string& key, const std::string& builtIn) {
  return GetLangMessage(LangSide::Server, "TdmBatch", key, builtIn);
}

std::string TdmBatch::LookupMessage(const std::string& type, const std::string& code) {
  qryMsg->Close();
  qryMsg->ParamByName("IDType").SetAsString(type);
  qryMsg->ParamByName("IDCode").SetAsString(code);
  qryMsg->Open();
  return qryMsg->Eof() ? std::string() : qryMsg->FieldByName("MSG").AsString();
}

std::string TdmBatch::GetDBMessage(const std::string& type, const std::string& code,
                                   const std::string& builtIn) {
  const std::string fallback = Trim(builtIn);
  std::string message;
  try {
    message = LookupMessage(type, code);
    if (message.empty()) {
      message = !fallback.empty() ? fallback : "MessageType: " + type + "\rMessageCode: " + code;
    }
  } catch (const Exception& error) {
    message.clear();
    AddResultMessage("(" + std::string(error.what()) + ")");
  }
  return message;
}

}  // namespace kvl
