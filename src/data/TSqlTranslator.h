// Translation of the T-SQL statements the system writes into SQLite's dialect,
// for the embedded SQLite engine. The statement is split into tokens and a set
// of rewrite rules is applied to the tokens; the rules keep the results the
// system relies on:
// - text comparison ignores trailing blanks, also between computed texts
//   (COLLATE RTRIM on the left operand of a comparison), and the case of
//   letters where the catalog's collation does (COLLATE KVL_CI, which the
//   engine registers: trailing blanks and the case of ASCII letters ignored);
// - '+' whose neighbouring operand is a text (a literal, a text function, a
//   column declared as text) concatenates ('||', NULL when either side is NULL);
// - LEN, CHARINDEX, SUBSTRING, getdate() and convert(type, x) run as functions
//   the engine registers (see SqliteEngine.cpp); ISNULL becomes IFNULL;
// - TOP n becomes LIMIT n; "DELETE T FROM T WHERE ..." drops the first T;
//   "alias=expression" in a select list becomes "expression AS alias";
// - @@version is a version text of this engine (RQX classifies it as "8.0");
// - "db.dbo.t" and "db..t" name table t of the database db, attached through the
//   catalog; ".dbo.t" and "dbo.t" name a table of the main database;
// - a temporary table #t is temp."#t" (the connection's temporary schema), and
//   "SELECT list INTO #t FROM ..." creates it: "CREATE TABLE temp."#t" AS
//   SELECT list FROM ...";
// - [names] become quoted names, N'..' plain literals;
// - ":NAME" parameters become "?N", numbered in order of first appearance;
// - a parameter or literal assigned to a numeric column (INSERT ... VALUES,
//   UPDATE ... SET) is converted as SQL Server converts it on insert;
// - "DELETE FROM t WHERE c" on a table with rowids deletes the rows c selects in
//   the order they are stored ("WHERE rowid IN (SELECT rowid FROM t WHERE c)"):
//   each page of the table is rewritten once, where deleting in the order of an
//   index on c would touch the pages at random and, on a table larger than the
//   page cache, write the same pages out again and again. Where c is a chain of
//   terms joined by AND, its first term finds the rows and the whole of c is
//   applied to them ("rowid IN (SELECT rowid FROM t WHERE c1) AND (c)"): a later
//   term that needs the row would read the table at random all the same;
// - with hints.readInStorageOrder, a SELECT that reads a table of the company
//   alone ("FROM t WHERE c") reads the rows of c the same way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/DbEngine.h"
#include "data/SqlTokens.h"

namespace kvl {

enum class SqlColumnKind { Unknown, Text, Integer, Real };

// The kind of a column by its declared SQLite type ("varchar(8)", "REAL", ...).
SqlColumnKind KindOfDeclaredType(const std::string& declared);

// What the translator needs to know about the databases.
class SqlCatalog {
 public:
  virtual ~SqlCatalog() = default;
  // The schema under which the database of that name is reached ("main" for
  // the main database), attaching it on first use; raises when it cannot.
  virtual std::string SchemaOf(const std::string& database) = 0;
  // The declared kind of a column of a table (schema "main" or an attached one).
  virtual SqlColumnKind ColumnKind(const std::string& schema, const std::string& table,
                                   const std::string& column) = 0;
  // Whether texts compare without regard to the case of letters (the
  // installation's collation).
  virtual bool ComparesWithoutCase() const { return false; }
  // Whether the table is an ordinary table whose rows are reached by "rowid":
  // not a view, not WITHOUT ROWID, and no column of its own takes that name.
  virtual bool IsRowidTable(const std::string& schema, const std::string& table) {
    (void)schema;
    (void)table;
    return false;
  }
};

// The version text that "@@version" gives on the SQLite engine.
std::string EmbeddedEngineVersionText();

class TSqlTranslator {
 public:
  // With hints.keepJoinOrder, every inner join becomes a CROSS JOIN, which
  // SQLite reads in the order written.
  explicit TSqlTranslator(SqlCatalog& catalog, StatementHints hints = {})
      : catalog_(catalog), hints_(hints) {}
  // The statement in SQLite's dialect; parameters are "?1", "?2", ... in order of
  // first appearance of their names (compared without regard to case). With
  // `markerParams` they are plain "?" markers instead, and markerParams[i] is the
  // 0-based parameter of marker i. Trailing ';' are dropped; a text that holds
  // several statements raises EDatabaseError.
  std::string Translate(std::string_view tsql, std::vector<int>* markerParams = nullptr) const;

 private:
  SqlCatalog& catalog_;
  StatementHints hints_;
};

}  // namespace kvl
