// Document-type look-ups: the per-document-type settings of ADMMQ (or EFSMC when
// the system option SYS174 is "Y"), with the per-data-module cache and the
// company-wide switch CMSMA.MA060, and the numbering setting without cache.
// Edition 7.0 knows only ADMMQ and has no numbering look-up.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "batch/BaseBatchSD.h"
#include "config/ConditionHelpers.h"
#include "kvl/Exception.h"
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

// Every "$$" of a statement line replaced by the prefix.
std::string WithPrefix(std::string line, const std::string& prefix) {
  for (size_t at = line.find("$$"); at != std::string::npos; at = line.find("$$", at)) {
    line.replace(at, 2, prefix);
    at += prefix.size();
  }
  return line;
}

}  // namespace

void TdmBatch::GetDocTypeSettings(const std::string& docType, const std::string& subCode,
                                  Variant& values, int kind) {
  if (kind < 0 || kind > 3) return;  // no such setting: the values stay as they are
  const bool alt = GetEdition() == Edition::V90 && GetSysOption("SYS174") == "Y";
  const std::string first = alt ? kEFSMCColumns[kind] : kADMMQColumns[kind];
  if (first.empty()) {
    // EFSMC keeps no setting of kind 0: there is nothing to find.
    values = NotFound();
    return;
  }
  const std::string columns = alt ? first + " ,MC009" : first + ",MQ004";
  const int n = CountTokens(columns, ",");

  values = Variant::CreateArray({{0, n - 1}});
  values[0] = Variant("N");
  for (int i = 1; i < n; ++i) values[i] = Variant("");

  // The sub-code keeps its case in the look-up but not in the cache key.
  const std::string key = UpperCase(Trim(docType) + "-" + Trim(subCode) + "-" + first);
  const std::string statement =
      " SELECT top  1   " + columns + (alt ? kEFSMCSettings : kADMMQSettings);

  // Runs the look-up in qryTemp and returns the cache value; `found` tells
  // whether the first column was there to be read.
  const auto lookUp = [&](bool& found) {
    qryTemp->Close();
    qryTemp->SetSQLText(statement);
    ResolveTablePrefix("qryTemp");
    qryTemp->ParamByName("MQ001").SetAsString(UpperCase(Trim(docType)));
    qryTemp->ParamByName("MQ002").SetAsString(Trim(subCode));
    qryTemp->Open();
    std::vector<std::string> texts;
    found = qryTemp->FindField(first) != nullptr;
    if (found) {
      for (int d = 0; d < n; ++d) {
        const std::string column = Trim(GetToken(columns, ",", d + 1));
        TField* field = qryTemp->FindField(column);
        texts.push_back(field ? FieldText(*qryTemp, *field) : std::string());
      }
    }
    return texts;
  };
  if (!DocTypeCache) {
    DocTypeCache = std::make_unique<DocTypeSettingsCache>();
    qryTemp->Close();
    qryTemp->SetSQLText("  SELECT  MA060  FROM  $$CMSMA   ");
    ResolveTablePrefix("qryTemp");
    qryTemp->Open();
    qryTemp->First();
    DocTypeEnabled = FieldText(*qryTemp, qryTemp->FieldByName("MA060"));
    values = NotFound();
    if (DocTypeEnabled == "Y") {
      bool found = false;
      const std::vector<std::string> texts = lookUp(found);
      if (found) {
        values = Variant::CreateArray({{0, n - 1}});
        for (int d = 0; d < n; ++d) values[d] = Variant(texts[d]);
        if (Trim(texts[0]).empty()) values[0] = Variant("N");
        (*DocTypeCache)[key] = texts;
      } else {
        (*DocTypeCache)[key] = {"N"};
      }
    }
    qryTemp->Close();
  } else if (DocTypeEnabled == "Y") {
    auto cached = DocTypeCache->find(key);
    if (cached == DocTypeCache->end()) {
      bool found = false;
      std::vector<std::string> texts = lookUp(found);
      texts.resize(n);
      cached = DocTypeCache->emplace(key, std::move(texts)).first;
      qryTemp->Close();
    }
    const std::vector<std::string>& texts = cached->second;
    for (int d = 0; d < n; ++d) {
      values[d] = Variant(static_cast<size_t>(d) < texts.size() ? texts[d] : std::string());
    }
    if (Trim(values[0].ToString()).empty()) values[0] = Variant("N");
  }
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
  for (const std::string& line : lines) query.AddSQL(WithPrefix(line, ConnectionPrefix("..")));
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
