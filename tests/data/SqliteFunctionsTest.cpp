// The SQL Server functions registered on a SQLite connection, called directly:
// what they make of texts that are no valid UTF-8 (a database file written by
// another program may hold such bytes).
#include "data/SqliteFunctions.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <memory>
#include <string>

namespace kvl {
namespace {

struct CloseDb {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};

class SqliteFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    db_.reset(db);
    RegisterSqlServerFunctions(db);
  }

  // The first column of the one row of `sql`, as text.
  std::string Value(const std::string& sql) {
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sql;
    std::string text = "<no row>";
    if (sqlite3_step(stmt) == SQLITE_ROW) {
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
      text = value ? value : "<null>";
    }
    sqlite3_finalize(stmt);
    return text;
  }

  std::unique_ptr<sqlite3, CloseDb> db_;
};

// A character is counted at each byte that is no continuation byte (10xxxxxx):
// a stray continuation byte belongs to the character before it (before the
// first one, to none: SUBSTRING leaves it out), and a sequence cut short, an
// overlong form or a byte that starts no sequence counts once.
// SUBSTRING and CHARINDEX count positions the same way as LEN.
TEST_F(SqliteFunctionsTest, InvalidUtf8IsCountedAtEveryByteThatStartsACharacter) {
  const struct {
    const char* text;  // hex of the bytes
    const char* len;
    const char* firstTwoHex;  // SUBSTRING(text, 1, 2) in hex
    const char* positionOfB;  // CHARINDEX('b', text)
  } cases[] = {
      {"61626364", "4", "6162", "2"},      // valid ASCII
      {"E5BA9462", "2", "E5BA9462", "2"},  // valid: one Chinese character, then "b"
      {"80616263", "3", "6162", "2"},      // a stray continuation byte first
      {"618062", "2", "618062", "2"},      // one inside: it joins "a"
      {"E4B862", "2", "E4B862", "2"},      // a three-byte sequence cut short
      {"C08062", "2", "C08062", "2"},      // an overlong form
      {"61FF62", "3", "61FF", "3"},        // a byte that starts no sequence
      {"EDA08062", "2", "EDA08062", "2"},  // a surrogate
  };
  for (const auto& c : cases) {
    const std::string text = "CAST(X'" + std::string(c.text) + "' AS TEXT)";
    EXPECT_EQ(Value("SELECT len(" + text + ")"), c.len) << c.text;
    EXPECT_EQ(Value("SELECT hex(substring(" + text + ", 1, 2))"), c.firstTwoHex) << c.text;
    EXPECT_EQ(Value("SELECT charindex('b', " + text + ")"), c.positionOfB) << c.text;
  }
}

// The row fingerprint agrees where the database finds values equal, and
// tells apart what it does not.
TEST_F(SqliteFunctionsTest, RowFingerprintsAgreeExactlyWhereTheValuesDo) {
  const struct {
    const char* left;  // the arguments after the kinds
    const char* right;
    const char* kinds;
    bool same;
  } cases[] = {
      {"'a', 1", "'a', 1", "TV", true},
      {"'a  ', 1", "'a', 1", "TV", true},   // a text's trailing blanks do not count
      {"'a  ', 1", "'a', 1", "VV", false},  // ... unless it is taken as it is
      {"' a', 1", "'a', 1", "TV", false},   // leading blanks do
      {"'a', 1", "'a', 1.0", "TV", true},   // 1 and 1.0 are equal
      {"'a', 0.0", "'a', -0.0", "TV", true},
      {"'a', 1.5", "'a', 1.25", "TV", false},
      {"'a', 1", "'a', '1'", "TV", false},      // a number is no text
      {"NULL, 1", "'', 1", "TV", false},        // a null is no empty text
      {"'ab', 'c'", "'a', 'bc'", "TT", false},  // values do not run into each other
      {"'a', NULL", "NULL, 'a'", "TT", false},
  };
  for (const auto& c : cases) {
    const std::string same =
        Value(std::string("SELECT kvl_row_fingerprint('") + c.kinds + "', " + c.left +
              ") = kvl_row_fingerprint('" + c.kinds + "', " + c.right + ")");
    EXPECT_EQ(same, c.same ? "1" : "0") << c.left << " / " << c.right;
  }
  EXPECT_EQ(Value("SELECT length(kvl_row_fingerprint('TV', 'a', 1))"), "16");
  EXPECT_EQ(Value("SELECT kvl_row_fingerprint('T', 'a', 1)"), "<no row>")
      << "a kind for each value, or an error";
}

// Fingerprints gathered into buckets: a bucket is set where the two sets'
// fingerprints in it differ as multisets, and a fingerprint is selected where
// its bucket is set.
TEST_F(SqliteFunctionsTest, PrintBucketsAreSetWhereTheSetsDiffer) {
  const struct {
    const char* rows;  // (side, text): side 1 before, 0 after
    const char* bucketsSet;
  } cases[] = {
      {"(1,'a'),(1,'b'),(0,'b'),(0,'a')", "0"},  // the same rows, in another order
      {"(1,'a  '),(0,'a')", "0"},                // trailing blanks do not count
      {"(1,'a'),(0,'a'),(0,'a')", "1"},          // a row stored twice
      {"(1,'a'),(1,'b'),(0,'a'),(0,'c')", "2"},  // one row changed: its two prints
      {"(1,'a'),(1,'a'),(0,'a'),(0,'a'),(1,'z')", "1"},
  };
  const std::string buckets = "kvl_print_buckets(kvl_row_fingerprint('T', R.column2), R.column1)";
  for (const auto& c : cases) {
    EXPECT_EQ(Value("SELECT kvl_print_buckets_set(" + buckets + ") FROM (VALUES " + c.rows + ") R"),
              c.bucketsSet)
        << c.rows;
  }
  EXPECT_EQ(Value("SELECT kvl_print_buckets_set(" + buckets + ") FROM (VALUES (1,'a')) R WHERE 0"),
            "0")
      << "no row, no bucket";

  // Which fingerprints the buckets of a changed row select.
  const std::string changed =
      "(SELECT " + buckets + " FROM (VALUES (1,'a'),(1,'b'),(0,'a'),(0,'c')) R)";
  for (const auto& [text, selected] : {std::pair{"b", "1"}, {"c", "1"}, {"a", "0"}}) {
    EXPECT_EQ(Value(std::string("SELECT kvl_print_in_buckets(kvl_row_fingerprint('T', '") + text +
                    "'), " + changed + ")"),
              selected)
        << text;
  }

  // What is no fingerprint, no side or no buckets blob is refused.
  for (const char* refused : {
           "SELECT kvl_print_buckets('abc', 1)",
           "SELECT kvl_print_buckets(kvl_row_fingerprint('T', 'a'), 2)",
           "SELECT kvl_print_in_buckets(kvl_row_fingerprint('T', 'a'), X'00')",
           "SELECT kvl_print_buckets_set('a')",
       }) {
    EXPECT_EQ(Value(refused), "<no row>") << refused;
  }
}

}  // namespace
}  // namespace kvl
