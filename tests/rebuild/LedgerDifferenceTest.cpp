// The comparison of a preview, run in the database of a small real company:
// ledger rows as multisets per kind, changed rows under a unique key, the CSV
// lines of the differing rows, the temporary tables gone after the run, and
// the comparison's work and memory flat in the size of the ledger.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "data/KvADO.h"
#include "rebuild/RQX40SD.h"
#include "rebuild/RQX40SD_Preview.h"
#include "rebuild/RebuildFixture.h"

namespace kvl::test {
namespace {

using Lines = std::vector<std::string>;

// A rebuild module that notes what its comparison did, and the temporary
// tables its connection holds once the run is over.
class CheckedModule : public TdmRQX40 {
 public:
  void AfterBatch() override {
    TdmRQX40::AfterBatch();
    statements = PreviewStatements;
    rowsHeld = PreviewRowsHeld;
    temporaryTables = TemporaryTables();
  }
  long long statements = 0;
  long long rowsHeld = 0;
  long long temporaryTables = -1;

 private:
  long long TemporaryTables() {
    TKvADOQuery query;
    query.SetConnection(dbBatch);
    query.SetSQLText("SELECT COUNT(*) AS TABLES_LEFT FROM temp.sqlite_master");
    query.Open();
    const long long tables = query.FieldByName("TABLES_LEFT").AsInteger();
    query.Close();
    return tables;
  }
};

struct Preview {
  std::string result;
  Lines lines;  // the CSV lines without the mark, the header first
  nlohmann::json tables;
  long long statements = 0;
  long long rowsHeld = 0;
  long long temporaryTables = -1;
};

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A preview from 200403 on the company, as the host runs it.
Preview RunPreview(const RebuildFixture& company) {
  const std::string report = company.Folder() + "/report.json";
  const std::string csv = company.Folder() + "/logs/Q1T1-preview.csv";
  std::remove(csv.c_str());
  setenv(kRunModeVariable, "preview", 1);
  setenv(kRunReportVariable, report.c_str(), 1);
  Preview preview;
  {
    CheckedModule module;
    const Variant runParams =
        Variant::ArrayOf({Variant("Q1"), Variant(kCompany), Variant(kUser),
                          RebuildFixture::JobParams(Variant("200403"), Variant("")),
                          Variant(kCompany), Variant("T1")});
    EXPECT_NO_THROW(module.RunBatch(runParams));
    preview.result = module.ResultMessage;
    preview.statements = module.statements;
    preview.rowsHeld = module.rowsHeld;
    preview.temporaryTables = module.temporaryTables;
  }
  unsetenv(kRunModeVariable);
  unsetenv(kRunReportVariable);
  const std::string text = ReadWholeFile(csv);
  std::istringstream in(text.size() >= 3 ? text.substr(3) : "");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    preview.lines.push_back(line);
  }
  const nlohmann::json json = nlohmann::json::parse(ReadWholeFile(report), nullptr, false);
  if (json.is_object()) preview.tables = json.value("tables", nlohmann::json::array());
  return preview;
}

// "ACRLB 1: -1 +2 =3 ~1" for every kind of every table.
Lines Counts(const nlohmann::json& tables) {
  Lines counts;
  for (const auto& table : tables) {
    for (const auto& kind : table.at("kinds")) {
      counts.push_back(table.at("table").get<std::string>() + " " +
                       kind.at("kind").get<std::string>() + ": -" +
                       std::to_string(kind.at("removed").get<long long>()) + " +" +
                       std::to_string(kind.at("added").get<long long>()) + " =" +
                       std::to_string(kind.at("kept").get<long long>()) + " ~" +
                       std::to_string(kind.at("changed").get<long long>()));
    }
  }
  return counts;
}

// The lines that start with `prefix`, each as its table, its change and the
// cells of `columns` (found by the header), comma-separated as in the file.
// The values of these tests hold no comma.
Lines LinesOf(const Preview& preview, const std::string& prefix, const Lines& columns) {
  const auto split = [](const std::string& line) {
    Lines cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    if (!line.empty() && line.back() == ',') cells.emplace_back();
    return cells;
  };
  const Lines header = preview.lines.empty() ? Lines{} : split(preview.lines[0]);
  Lines found;
  for (const std::string& line : preview.lines) {
    if (line.rfind(prefix, 0) != 0) continue;
    const Lines cells = split(line);
    std::string shown = cells.at(0) + "," + cells.at(1);
    for (const std::string& column : columns) {
      const size_t at = std::find(header.begin(), header.end(), column) - header.begin();
      shown += "," + (at < cells.size() ? cells[at] : std::string("?"));
    }
    found.push_back(shown);
  }
  return found;
}

// Sales invoices 0001 .. count of customer C1, each its own amount; with a
// write-off (ACRLC) for every even one.
void SeedInvoices(const RebuildFixture& company, int count) {
  std::string values;
  for (int i = 1; i <= count; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", i);
    values += std::string(values.empty() ? "" : ",") + "('61','" + number +
              "','20040401','C1','Y','1','" + (i % 2 == 0 ? "Y" : "N") + "'," +
              std::to_string(100 + i) + ",0,700,0,0,0,7,'" + (i % 2 == 0 ? "20040405" : "") +
              "','','','','')";
  }
  company.Exec(
      "INSERT INTO ACRTA(TA001,TA002,TA003,TA004,TA025,TA079,TA083,TA029,TA030,TA041,TA042,"
      "TA059,TA058,TA010,TA038,TA085,TA086,TA015,TA102) VALUES " +
      values + ";");
}

TEST(LedgerDifferenceTest, HandEditsOfTheLedgerShowAsRemovedAddedAndChangedRows) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  SeedInvoices(company, 4);
  RunFrom200403(company);  // the ledger as the documents give it

  company.Exec(
      // an amount changed under its key: one changed row
      "UPDATE ACRLB SET LB013=LB013+1 WHERE LB003='0001';"
      // a second row under the key of 0002: the key is not unique before, so
      // the copy is removed and nothing is paired
      "INSERT INTO ACRLB SELECT * FROM ACRLB WHERE LB003='0002';"
      "UPDATE ACRLB SET LB013=999 WHERE rowid=(SELECT MAX(rowid) FROM ACRLB WHERE LB003='0002');"
      // trailing blanks make no difference
      "UPDATE ACRLB SET LB012=LB012||'   ', LB007=LB007||'  ' WHERE LB003='0003';"
      // a null is not an empty text
      "UPDATE ACRLB SET LB012=NULL WHERE LB003='0004';"
      // a write-off deleted by hand comes back
      "DELETE FROM ACRLC WHERE LC004='0004';");
  company.SeedExistingLedger();  // kind X rows no step writes: removed when in scope
  const std::string ledger = company.LedgerSnapshot();

  const Preview preview = RunPreview(company);

  EXPECT_NE(preview.result.find("Commits: 0 Records, RollBacks: 0 Records"), std::string::npos)
      << preview.result;
  EXPECT_EQ(company.LedgerSnapshot(), ledger) << "a preview writes nothing";
  EXPECT_EQ(Counts(preview.tables), (Lines{"ACRLB 1: -3 +2 =2 ~2", "ACRLB X: -1 +0 =0 ~0",
                                           "ACRLC E: -0 +1 =1 ~0", "ACRLC X: -1 +0 =0 ~0"}));
  ASSERT_FALSE(preview.lines.empty());
  EXPECT_EQ(preview.lines[0].substr(0, 24), "table,change,LB001,LB002");
  // The old values first; the amount of 0001 differs, and LB012 of 0004: a
  // null before (an empty cell), an empty text after.
  EXPECT_EQ(LinesOf(preview, "ACRLB,changed", {"LB001", "LB003", "LB013", "LB012"}),
            (Lines{"ACRLB,changed-from,1,0001,102,\"\"", "ACRLB,changed-to,1,0001,101,\"\"",
                   "ACRLB,changed-from,1,0004,104,", "ACRLB,changed-to,1,0004,104,\"\""}));
  EXPECT_EQ(LinesOf(preview, "ACRLB,removed", {"LB001", "LB003", "LB013"}),
            (Lines{"ACRLB,removed,1,0002,999", "ACRLB,removed,X,OLD2,6"}));
  EXPECT_EQ(LinesOf(preview, "ACRLB,added", {}), Lines{});
  EXPECT_EQ(LinesOf(preview, "ACRLC,", {"LC001", "LC002", "LC004"}),
            (Lines{"ACRLC,added,E,'-,0004", "ACRLC,removed,X,61-OLD2,OLD2"}));
  EXPECT_EQ(preview.lines.size(), 1u + 4 + 2 + 2);
  EXPECT_EQ(preview.temporaryTables, 0) << "the preview's rollback takes its tables";
}

// The tables have no key: a row stored twice where the documents give it once
// is one row removed, and its twin is kept.
TEST(LedgerDifferenceTest, ARowStoredTwiceIsRemovedOnce) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  SeedInvoices(company, 4);
  RunFrom200403(company);
  company.Exec("INSERT INTO ACRLB SELECT * FROM ACRLB WHERE LB003='0003';");

  const Preview preview = RunPreview(company);

  EXPECT_EQ(Counts(preview.tables), (Lines{"ACRLB 1: -1 +0 =4 ~0", "ACRLC E: -0 +0 =2 ~0"}));
  EXPECT_EQ(LinesOf(preview, "ACRLB,", {"LB001", "LB003"}), (Lines{"ACRLB,removed,1,0003"}));
  EXPECT_EQ(preview.lines.size(), 2u);
}

// Rows before and after are read in the order of their keys, a null first
// and texts by their bytes without trailing blanks: a key with a null is
// another key, one with trailing blanks the same.
TEST(LedgerDifferenceTest, KeysWithNullsAndTrailingBlanksKeepTheirPlace) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  SeedInvoices(company, 4);
  RunFrom200403(company);
  company.Exec(
      "UPDATE ACRLB SET LB009=NULL WHERE LB003='0001';"
      "UPDATE ACRLB SET LB010=LB010||'  ', LB002=LB002||' ' WHERE LB003='0002';"
      "UPDATE ACRLB SET LB003=NULL, LB013=LB013+1 WHERE LB003='0004';");

  const Preview preview = RunPreview(company);

  EXPECT_EQ(Counts(preview.tables), (Lines{"ACRLB 1: -2 +2 =2 ~0", "ACRLC E: -0 +0 =2 ~0"}))
      << preview.result;
  EXPECT_EQ(LinesOf(preview, "ACRLB,", {"LB003", "LB009", "LB013"}),
            (Lines{"ACRLB,removed,,61,105", "ACRLB,removed,0001,,101", "ACRLB,added,0001,61,101",
                   "ACRLB,added,0004,61,104"}));
}

TEST(LedgerDifferenceTest, NoTemporaryTableOutlivesAFailedPreview) {
  RebuildFixture company;
  company.SeedDocumentTypes();
  SeedInvoices(company, 3);
  company.Exec(
      "CREATE TRIGGER refuse_row BEFORE INSERT ON ACRLB WHEN NEW.LB003='0002' "
      "BEGIN SELECT RAISE(ABORT, 'row refused'); END;");
  const Preview preview = RunPreview(company);
  EXPECT_NE(preview.result.find("row refused"), std::string::npos) << preview.result;
  EXPECT_EQ(preview.temporaryTables, 0);
  EXPECT_GT(preview.statements, 0) << "the scope was copied before the failure";
}

// Every row of the ledger changed at N and at 4N invoices: the statements of
// the comparison stay the same, the rows it holds at once stay three (the row
// being counted and the two of a changed row), and only the file grows with
// the differences.
TEST(LedgerDifferenceTest, ComparisonWorkAndMemoryStayFlatAsTheLedgerGrows) {
  std::map<int, Preview> previews;
  for (const int invoices : {40, 160}) {
    RebuildFixture company;
    company.SeedDocumentTypes();
    SeedInvoices(company, invoices);
    RunFrom200403(company);
    company.Exec("UPDATE ACRLB SET LB014=LB014+1; UPDATE ACRLC SET LC016=LC016+1;");
    previews[invoices] = RunPreview(company);
  }
  const Preview& small = previews[40];
  const Preview& large = previews[160];
  EXPECT_EQ(Counts(small.tables), (Lines{"ACRLB 1: -40 +40 =0 ~40", "ACRLC E: -20 +20 =0 ~20"}));
  EXPECT_EQ(Counts(large.tables), (Lines{"ACRLB 1: -160 +160 =0 ~160", "ACRLC E: -80 +80 =0 ~80"}));
  EXPECT_EQ(small.statements, large.statements);
  EXPECT_LE(large.rowsHeld, 3);
  EXPECT_EQ(small.lines.size(), 1u + 2 * 60);
  EXPECT_EQ(large.lines.size(), 1u + 2 * 240);
}

}  // namespace
}  // namespace kvl::test
