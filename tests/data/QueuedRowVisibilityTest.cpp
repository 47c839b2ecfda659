// Which queued writes a statement could meet, decided from statement texts and
// bound values alone: reads, inserts and updates against queues of inserts and
// updates, with the values that may compare equal under a server's collation.
#include "data/QueuedRowVisibility.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "data/SqlTokens.h"

namespace kvl {
namespace {

// A statement with its values: texts in order of the parameters' first
// appearance; a value starting with '#' is the number that follows.
struct Bound {
  const char* sql;
  std::vector<std::string> values = {};
};

BoundRow RowOf(const std::vector<std::string>& values) {
  BoundRow row;
  for (const std::string& v : values) {
    if (v.starts_with('#')) {
      row.push_back({TFieldType::Float, Variant(std::stod(v.substr(1)))});
    } else {
      row.push_back({TFieldType::String, Variant(v)});
    }
  }
  return row;
}

// Whether `statement` could meet the queue of `queued` holding `rows`.
bool Meets(const Bound& statement, const char* queued,
           const std::vector<std::vector<std::string>>& rows) {
  const StatementShape shape = ShapeOf(statement.sql, ParseParameterNames(statement.sql));
  const StatementShape queuedShape = ShapeOf(queued, ParseParameterNames(queued));
  std::vector<BoundRow> queuedRows;
  for (const auto& row : rows) queuedRows.push_back(RowOf(row));
  return CouldMeet(shape, RowOf(statement.values), queuedShape, queuedRows);
}

constexpr const char* kInsert =
    "INSERT INTO DEMO.dbo.ACRLB (LB001, LB002, LB003, LB008) VALUES ('C', :LB002, :LB003, :A)";
constexpr const char* kUpdate =
    " UPDATE DEMO.dbo.ACRLB SET LB019=:LB019, LB003=:NEW \n WHERE LB001=:LB001 AND LB002=:LB002 "
    "AND LB004=:LB004";

TEST(StatementShapeTest, KindTableAndKeysOfEachForm) {
  using Kind = StatementShape::Kind;
  struct Case {
    const char* sql;
    Kind kind;
    const char* table;
    const char* keys;  // the key columns, each followed by a blank
  };
  const Case cases[] = {
      {kInsert, Kind::QueueableInsert, "ACRLB", "LB001 LB002 LB003 LB008 "},
      {"INSERT INTO T (A, B) VALUES (UPPER(:X), :Y)", Kind::QueueableInsert, "T", "B "},
      {"INSERT INTO T (A) SELECT A FROM U", Kind::Other, "", ""},
      // An update's keys leave out the columns it sets.
      {kUpdate, Kind::QueueableUpdate, "ACRLB", "LB001 LB002 LB004 "},
      {"UPDATE T SET A = A + 1", Kind::QueueableUpdate, "T", ""},
      {"UPDATE T SET A = 1 WHERE B = 'x' OR C = 'y'", Kind::QueueableUpdate, "T", ""},
      {"UPDATE T SET A = (SELECT MAX(A) FROM U) WHERE B = 'x'", Kind::Other, "", ""},
      {"UPDATE T SET A = U.A FROM T JOIN U ON U.B = T.B", Kind::Other, "", ""},
      {"UPDATE T SET A = 1 WHERE B = 'x'; DELETE FROM U", Kind::Other, "", ""},
      {"SELECT A FROM DEMO..T X WHERE X.B = :B AND 'k' = C AND D > 1", Kind::Read, "T", "B C "},
      {"SELECT A FROM T JOIN U ON U.A = T.A WHERE T.B = 'x'", Kind::Read, "", ""},
      {"SELECT A INTO #copy FROM T WHERE B = 'x'", Kind::Other, "", ""},
      {"DELETE FROM T WHERE B = 'x'", Kind::Other, "", ""},
  };
  for (const Case& c : cases) {
    const StatementShape shape = ShapeOf(c.sql, ParseParameterNames(c.sql));
    std::string keys;
    for (const KeyTest& key : shape.keys) keys += key.column + " ";
    EXPECT_EQ(shape.kind, c.kind) << c.sql;
    EXPECT_EQ(shape.table, c.table) << c.sql;
    EXPECT_EQ(keys, c.keys) << c.sql;
  }
}

TEST(QueuedRowVisibilityTest, ReadsAgainstQueuedInserts) {
  // Queued rows: LB002 '61', LB003 '1' and '2'.
  const std::vector<std::vector<std::string>> rows = {{"61", "1", "#0.5"}, {"61", "2", "#1"}};
  struct Case {
    Bound read;
    bool meets;
  };
  const Case cases[] = {
      {{"SELECT MQ002 FROM DEMO.dbo.CMSMQ WHERE MQ001 = '61'"}, false},
      {{"SELECT COUNT(*) FROM DEMO.dbo.ACRLB"}, true},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB002 = :V AND LB003 = '9'", {"61"}}, false},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB003 = :V", {"2"}}, true},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB A WHERE :V = a.lb003", {"7"}}, false},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB001 = 'c'", {}}, true},    // case
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB003 = '2  '", {}}, true},  // trailing blanks
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB003 = :V", {"\xef\xbc\x92"}}, true},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB008 = :V", {"#9"}}, true},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB001 = 'x' OR LB003 = '9'"}, true},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB003 = '9' AND LB002 IN (SELECT LB002 FROM "
        "DEMO.dbo.ACRLB)"},
       true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Meets(c.read, kInsert, rows), c.meets) << c.read.sql;
  }
}

TEST(QueuedRowVisibilityTest, UpdatesAgainstReadsInsertsAndOtherUpdates) {
  // Queued updates of the rows C/61/D1 and C/61/D2 (values: LB019, NEW, LB001,
  // LB002, LB004).
  const std::vector<std::vector<std::string>> updates = {{"#5", "1", "C", "61", "D1"},
                                                         {"#6", "2", "C", "61", "D2"}};
  const char* const lookup =
      "SELECT LB001,LB002,LB019 FROM DEMO.dbo.ACRLB ACRLB WHERE LB001='C' AND LB002=:LB002 AND "
      "LB004=:LB004";
  struct Case {
    Bound statement;
    const char* queued;
    std::vector<std::vector<std::string>> rows;
    bool meets;
  };
  const Case cases[] = {
      // A look-up of another row leaves the updates queued; of a changed row not.
      {{lookup, {"61", "D3"}}, kUpdate, updates, false},
      {{lookup, {"61", "D2"}}, kUpdate, updates, true},
      // A column the update sets is no key: its new value may be what a read seeks.
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB003 = '2'"},
       "UPDATE DEMO.dbo.ACRLB SET LB003 = :NEW WHERE LB003 = :OLD",
       {{"2", "1"}},
       true},
      {{"SELECT LB019 FROM DEMO.dbo.ACRLB WHERE LB003 = '9' AND LB004 = 'D3'"},
       kUpdate,
       updates,
       false},
      // An update waits for the queued inserts of rows it may change only.
      {{kUpdate, {"#1", "x", "C", "61", "D3"}}, kInsert, {{"61", "D3", "#1"}}, true},
      {{kUpdate, {"#1", "x", "C", "62", "D3"}}, kInsert, {{"61", "D3", "#1"}}, false},
      // An insert after queued updates: of a row they may change, they go first.
      {{kInsert, {"61", "1", "#1"}}, kUpdate, updates, true},
      {{kInsert, {"62", "1", "#1"}}, kUpdate, updates, false},
      {{"INSERT INTO DEMO.dbo.ACRLC (LC001) VALUES ('1')"}, kUpdate, updates, false},
      // Another update statement of the same rows keeps the order.
      {{"UPDATE DEMO.dbo.ACRLB SET LB008 = 0 WHERE LB002 = :K", {"61"}}, kUpdate, updates, true},
      {{"UPDATE DEMO.dbo.ACRLB SET LB008 = 0 WHERE LB002 = :K", {"63"}}, kUpdate, updates, false},
      {{"UPDATE DEMO.dbo.ACRLB SET LB002 = :K", {"63"}}, kUpdate, updates, true},
      // Anything that is no plain read or queued write sends every queue.
      {{"DELETE FROM DEMO.dbo.ACRLC WHERE LC001 = '9'"}, kUpdate, updates, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Meets(c.statement, c.queued, c.rows), c.meets)
        << c.statement.sql << "\n  against " << c.queued;
  }
}

}  // namespace
}  // namespace kvl
