// The stand-in statistics job RQX20.
#include "RQX20SD.h"

#include <algorithm>
#include <cctype>

#include "platform/Text.h"

namespace kvl {
namespace {

// Checks the form only: six characters, each a digit.
bool IsYearMonth(const std::string& text) {
  return text.size() == 6 &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Why the job parameter list is not the one the rebuild passes ("" when it is).
std::string JobParamsProblem(const Variant& params) {
  // The bounds must be exactly 0..5. The count in the message is HighBound - LowBound + 1, so
  // bounds 0..4 give "6 entries expected, got 5".
  if (!params.IsArray() || params.DimCount() != 1) return "not an array";
  if (params.LowBound() != 0 || params.HighBound() != 5) {
    return "6 entries expected, got " + std::to_string(params.HighBound() - params.LowBound() + 1);
  }
  if (!params[0].IsText() || !params[0].ToString().empty()) {
    return "entry 0 must be empty: " + params[0].DebugText();
  }
  const Variant& start = params[1];
  // Entry 1 passes as an empty Variant, as empty text, or as text of six digits.
  if (!start.IsEmpty() &&
      !(start.IsText() && (start.ToString().empty() || IsYearMonth(start.ToString())))) {
    return "entry 1 is no year-month: " + start.DebugText();
  }
  if (!params[3].IsText() || params[3].ToString() != "N") {
    return "entry 3 must be \"N\": " + params[3].DebugText();
  }
  // A non-text entry 4 becomes "" here, so it fails the "Y"/"N" test below and its DebugText is
  // reported.
  const std::string logSwitch = params[4].IsText() ? params[4].ToString() : "";
  if (logSwitch != "Y" && logSwitch != "N") {
    return "entry 4 must be \"Y\" or \"N\": " + params[4].DebugText();
  }
  return "";
}

}  // namespace

void TdmRQX20::InitRun() {
  TdmBatch::InitRun();
  SetBatchID("RQX20");
}

bool TdmRQX20::CheckJobParams() {
  if (!TdmBatch::CheckJobParams()) return false;
  const std::string problem = JobParamsProblem(JobParams);
  // A refused list is reported both in the result and in the log, and false stops the job before
  // StartYearMonth is set.
  if (!problem.empty()) {
    AddResultMessage("RQX20 job parameters: " + problem);
    WriteLog("RQX20 job parameters: " + problem);
    return false;
  }
  StartYearMonth = JobParams[1].ToString();
  return true;
}

void TdmRQX20::PrepareBatch() {
  TdmBatch::PrepareBatch();
  RecordLoopMode = false;
}

void TdmRQX20::DoBatch() {
  TdmBatch::DoBatch();
  SetQuerySQL(qryTemp, " SELECT COUNT(*) AS ROWCNT FROM $$ACRLB WHERE LB004>=:LB004 ");
  ResolveTablePrefix("qryTemp");
  WriteLog(qryTemp->SQLText());
  std::string text;
  try {
    // The bound value is the start month with "01" appended, e.g. "202401" binds "20240101"; an
    // empty start month binds "01".
    ExecQuery(qryTemp, {Variant(StartYearMonth + "01")});
    text = "Ledger rows from " + StartYearMonth + ": " + qryTemp->FieldByName("ROWCNT").AsString();
  } catch (const Exception& error) {
    text = "Ledger rows could not be counted: " + std::string(error.what());
  }
  // The query is closed on both paths, after the count has been read or the error caught.
  qryTemp->Close();
  WriteLog(text);
  AddResultMessage(text);
}

}  // namespace kvl
