// The comparison of a preview: ledger rows as multisets, per kind, and the CSV
// lines of the differing rows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rebuild/RQX40SD_Preview.h"

namespace kvl {
namespace {

using Values = std::vector<std::optional<std::string>>;

LedgerRowSet Rows(const std::vector<Values>& rows) {
  LedgerRowSet set("ACRLB", {"LB001", "LB002", "LB019"}, "LB001");
  for (const Values& values : rows) set.Add({values});
  return set;
}

std::string Describe(const TableChanges& table) {
  std::string text = std::to_string(table.before) + "->" + std::to_string(table.after.value_or(-1));
  for (const KindChanges& kind : table.kinds) {
    text += " " + kind.kind + ":-" + std::to_string(kind.removed) + "+" +
            std::to_string(kind.added) + "=" + std::to_string(kind.kept);
  }
  return text;
}

TEST(LedgerDifferenceTest, RowsAreComparedAsMultisetsPerKind) {
  const Values a{"1", "61", "100"};
  const Values b{"2", "61", "50"};
  const struct {
    const char* what;
    std::vector<Values> before;
    std::vector<Values> after;
    std::string counts;
    std::vector<std::string> changes;  // "removed 1|61|100"
  } cases[] = {
      {"the same rows", {a, b}, {b, a}, "2->2 1:-0+0=1 2:-0+0=1", {}},
      {"a row deleted by hand comes back",
       {b},
       {a, b},
       "1->2 1:-0+1=0 2:-0+0=1",
       {"added 1|61|100"}},
      {"a changed amount",
       {a},
       {{"1", "61", "101"}},
       "1->1 1:-1+1=0",
       {"removed 1|61|100", "added 1|61|101"}},
      // two equal rows are two rows: one of them is removed
      {"a duplicate", {a, a}, {a}, "2->1 1:-1+0=1", {"removed 1|61|100"}},
      {"null is not empty",
       {{"1", std::nullopt, "5"}},
       {{"1", "", "5"}},
       "1->1 1:-1+1=0",
       {"removed 1|<null>|5", "added 1||5"}},
      // values holding the characters of the row key stay apart
      {"separators in values",
       {{"1", "6S1:", "N"}},
       {{"1", "6", "S1:N"}},
       "1->1 1:-1+1=0",
       {"removed 1|6S1:|N", "added 1|6|S1:N"}},
  };
  for (const auto& c : cases) {
    std::vector<LedgerRowSet::Change> changes;
    const TableChanges table = Rows(c.before).Compare(Rows(c.after), changes);
    EXPECT_EQ(Describe(table), c.counts) << c.what;
    std::vector<std::string> listed;
    for (const auto& change : changes) {
      std::string line = change.change + " ";
      for (size_t i = 0; i < change.row.values.size(); ++i) {
        line += (i ? "|" : "") + change.row.values[i].value_or("<null>");
      }
      listed.push_back(line);
    }
    EXPECT_EQ(listed, c.changes) << c.what;
  }
}

TEST(LedgerDifferenceTest, CsvLinesAndAuditColumns) {
  EXPECT_EQ(CsvLine({"ACRLB", "added", "1", std::nullopt, "", "a,b", "say \"x\"", " pad", "x\ny"}),
            "ACRLB,added,1,,\"\",\"a,b\",\"say \"\"x\"\"\",\" pad\",\"x\ny\"\r\n");
  for (const char* audit :
       {"COMPANY", "creator", "USR_GROUP", "CREATE_DATE", "MODIFIER", "MODI_DATE", "FLAG"}) {
    EXPECT_TRUE(IsAuditColumn(audit)) << audit;
  }
  EXPECT_FALSE(IsAuditColumn("LB001"));
}

}  // namespace
}  // namespace kvl
