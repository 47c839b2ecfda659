// Document-type look-ups: the per-document-type settings of ADMMQ (or EFSMC when
// the system option SYS174 is "Y"), with the per-data-module cache and the
// company-wide switch CMSMA.MA060, and the numbering setting without cache.
// Edition 7.0 knows only ADMMQ and has no numbering look-up.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/BaseBatchSD.h"
#include "config/ConditionHelpers.h"
#include "data/TablePlaceholder.h"
#include "kvl/Exception.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"

namespace kvl {
namespace {

// The first column of each setting kind, by table (the second is MQ004 / MC009).
constexpr const char* kADMMQColumns[] = {"MQ008", "MQ007", "MQ006", "MQ003"};
constexpr const char* kEFSMCColumns[] = {"", "MC008", "MC007", "MC006"};

const char* const kADMMQSettings =
    "   FROM  $$ADMMQ  WHERE  MQ001=:MQ001 AND  (MQ002=:MQ002  OR  MQ002='****') order  by    "
    "MQ002 DESC  ";
const char* const kEFSMCSettings =
    "   FROM  $$EFSMC  WHERE  MC001=:MQ001 AND  (MC002=:MQ002  OR  MC002='****') order  by    "
    "MC002 DESC  ";

Variant NotFound() {
  return Variant::ArrayOf({Variant("N"), Variant("")});
}

// The text of a column on the current row; a result without rows reads "".
std::string FieldText(TKvADOQuery& query, TField& field) {
  return query.Eof() ? std::string() : field.AsString();
}

// One settings look-up: its columns, its statement and its cache key.
struct SettingsLookUp {
  std::string first;    // the setting's column
  std::string columns;  // the setting's column and the second one, as the statement names them
  int count = 0;        // how many columns
  std::string statement;
  std::string key;  // the sub-code keeps its case in the look-up but not in the key
};

// The look-up of setting `kind` (0 to 3); nullopt when the table keeps no such
// setting (EFSMC has no kind 0).
std::optional<SettingsLookUp> SettingsLookUpFor(const std::string& docType,
                                                const std::string& subCode, int kind, bool alt) {
  SettingsLookUp lookUp;
  lookUp.first = alt ? kEFSMCColumns[kind] : kADMMQColumns[kind];
  if (lookUp.first.empty()) return std::nullopt;
  lookUp.columns = alt ? lookUp.first + " ,MC009" : lookUp.first + ",MQ004";
  lookUp.count = CountTokens(lookUp.columns, ",");
  lookUp.statement = " SELECT top  1   " + lookUp.columns + (alt ? kEFSMCSettings : kADMMQSettings);
  lookUp.key = UpperCase(Trim(docType) + "-" + Trim(subCode) + "-" + lookUp.first);
  return lookUp;
}

// The company-wide switch CMSMA.MA060, read in qryTemp.
std::string ReadDocTypeSwitch(TdmBatch& batch) {
  TKvADOQuery& query = *batch.qryTemp;
  const ScopeExit close([&query] { query.Close(); });
  query.Close();
  query.SetSQLText("  SELECT  MA060  FROM  $$CMSMA   ");
  batch.ResolveTablePrefix("qryTemp");
  query.Open();
  query.First();
  return FieldText(query, query.FieldByName("MA060"));
}

// Runs the look-up in qryTemp: the texts of its columns, in order (empty texts
// without a row); nullopt when the result has no column of the setting.
std::optional<std::vector<std::string>> RunSettingsLookUp(TdmBatch& batch,
                                                          const SettingsLookUp& lookUp,
                                                          const std::string& docType,
                                                          const std::string& subCode) {
  TKvADOQuery& query = *batch.qryTemp;
  const ScopeExit close([&query] { query.Close(); });
  query.Close();
  query.SetSQLText(lookUp.statement);
  batch.ResolveTablePrefix("qryTemp");
  query.ParamByName("MQ001").SetAsString(UpperCase(Trim(docType)));
  query.ParamByName("MQ002").SetAsString(Trim(subCode));
  query.Open();
  if (query.FindField(lookUp.first) == nullptr) return std::nullopt;
  std::vector<std::string> texts;
  for (int d = 0; d < lookUp.count; ++d) {
    TField* field = query.FindField(Trim(GetToken(lookUp.columns, ",", d + 1)));
    texts.push_back(field ? FieldText(query, *field) : std::string());
  }
  return texts;
}

// The values of a look-up from the texts of its columns (missing ones empty);
// a blank first value reads "N".
Variant SettingsValues(const std::vector<std::string>& texts, int count) {
  Variant values = Variant::CreateArray({{0, count - 1}});
  for (int d = 0; d < count; ++d) {
    values[d] = Variant(static_cast<size_t>(d) < texts.size() ? texts[d] : std::string());
  }
  if (Trim(values[0].ToString()).empty()) values[0] = Variant("N");
  return values;
}

}  // namespace

void TdmBatch::GetDocTypeSettings(const std::string& docType, const std::string& subCode,
                                  Variant& values, int kind) {
  if (kind < 0 || kind > 3) return;  // no such setting: the values stay as they are
  const bool alt = GetEdition() == Edition::V90 && GetSysOption("SYS174") == "Y";
  const std::optional<SettingsLookUp> lookUp = SettingsLookUpFor(docType, subCode, kind, alt);
  if (!lookUp) {
    values = NotFound();  // nothing to find
    return;
  }
  values = SettingsValues({"N"}, lookUp->count);

  if (!DocTypeCache) {
    // The first call of the data module reads the switch and, when it is on,
    // looks up and caches the setting asked for.
    DocTypeCache = std::make_unique<DocTypeSettingsCache>();
    DocTypeEnabled = ReadDocTypeSwitch(*this);
    values = NotFound();
    if (DocTypeEnabled != "Y") return;
    const auto texts = RunSettingsLookUp(*this, *lookUp, docType, subCode);
    if (texts) values = SettingsValues(*texts, lookUp->count);
    (*DocTypeCache)[lookUp->key] = texts ? *texts : std::vector<std::string>{"N"};
    return;
  }
  if (DocTypeEnabled != "Y") return;
  auto cached = DocTypeCache->find(lookUp->key);
  if (cached == DocTypeCache->end()) {
    std::vector<std::string> texts =
        RunSettingsLookUp(*this, *lookUp, docType, subCode).value_or(std::vector<std::string>{});
    texts.resize(lookUp->count);
    cached = DocTypeCache->emplace(lookUp->key, std::move(texts)).first;
  }
  values = SettingsValues(cached->second, lookUp->count);
}

void TdmBatch::GetDocTypeNumbering(const std::string& docType, const std::string& subCode,
                                   Variant& values) {
  if (GetEdition() != Edition::V90) {
    throw Exception(std::string("GetDocTypeNumbering does not exist in edition ") +
                    EditionName(GetEdition()));
  }
  TKvADOQuery query;
  query.SetConnection(dbBatch);
  values = Variant::CreateArray({{0, 1}});
  const bool alt = GetSysOption("SYS174") == "Y";
  // The row of the sub-code comes before the "****" row, as in the settings
  // look-up; without an order the database could answer with either.
  const std::vector<std::string> lines =
      alt ? std::vector<std::string>{" SELECT MC001,MC002,MC006 ", " FROM $$EFSMC AS EFSMC ",
                                     " WHERE MC001=:MQ001 AND (MC002=:MQ002 OR MC002='****') ",
                                     " ORDER BY MC002 DESC "}
          : std::vector<std::string>{" SELECT MQ001,MQ002,MQ003 ", " FROM $$ADMMQ AS ADMMQ ",
                                     " WHERE MQ001=:MQ001 AND (MQ002=:MQ002 OR MQ002='****') ",
                                     " ORDER BY MQ002 DESC "};
  // This look-up names the company database with its default schema ("..").
  for (const std::string& line : lines)
    query.AddSQL(ReplaceTablePlaceholder(line, ConnectionPrefix("..")));
  query.ParamByName("MQ001").SetAsString(docType);
  query.ParamByName("MQ002").SetAsString(subCode);
  query.Open();
  query.First();
  if (!query.Eof()) {
    values[0] = Variant("0");
    values[1] = Variant(query.FieldByName(alt ? "MC006" : "MQ003").AsString());
  } else {
    values = NotFound();
  }
  query.Close();
}

}  // namespace kvl
