// The data-access components: the connection TKvADOConnection and the query
// TKvADOQuery, with their parameters (TParam) and fields (TField). All database
// work of the framework and the jobs goes through them.
//
// Contract:
// - Statements are T-SQL exactly as the system composes them. The engine behind
//   the connection is chosen by the connection string's "Data Source":
//   "sqlite:<folder>" is embedded SQLite (main database <folder>/<Initial
//   Catalog>.db, a company database X reached as X.dbo.T or X..T is
//   <folder>/X.db, attached on first use); "odbc:<DSN>" is an ODBC data source
//   and anything else a SQL Server reached through the FreeTDS ODBC driver (see
//   OdbcEngine.h). Where the database is SQLite, each statement is translated
//   internally; the translation never shows in a statement text, a log or a
//   message.
// - Statement lines: SQLText() joins the lines with CR LF (no line break after
//   the last); SetSQLText splits at CR LF, CR or LF. Changing the statement
//   closes the query, clears its prepared state and parses its parameters: one
//   parameter per distinct ":NAME" outside quotes and comments, in order of first
//   appearance (a name that appears twice is one parameter).
// - Prepare/UnPrepare only mark the query prepared; the statement is compiled by
//   the engine when it first runs, and the compiled form is reused for every later
//   execution until the statement text changes (UnPrepare keeps it).
// - Open runs a statement that returns rows and positions on the first row;
//   ExecSQL runs one that returns none. Reading is forward only: First re-runs the
//   statement. RecordCount counts the rows of the open result without loading
//   them (on an ODBC driver that allows one active statement at a time it
//   reads the rest of the result into memory to count it). Fields are valid from Open to Close;
//   FieldByName returns the same TField for the whole time the query is open.
// - One transaction at a time on a connection; every query bound to it runs
//   inside it. Reads see uncommitted rows of the same connection.
// - Every database error surfaces as EDBEngineError, raised from the operation
//   that met it, carrying the engine's message, its native code and (ODBC) its
//   SQLSTATE in Entries().
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "data/DbEngine.h"
#include "data/DbErrors.h"
#include "kvl/Variant.h"
#include "platform/Component.h"
#include "platform/DateTime.h"

namespace kvl {

class DbEngine;
class DbStatement;
class TKvADOQuery;

enum class TIsolationLevel { ReadUncommitted, ReadCommitted, RepeatableRead, Serializable };

class TKvADOConnection : public TComponent {
 public:
  explicit TKvADOConnection(std::string name = "");
  ~TKvADOConnection() override;
  const char* ClassName() const override { return "TKvADOConnection"; }

  const std::string& ConnectionString() const { return connectionString_; }
  // Setting the string of a connected connection disconnects it first.
  void SetConnectionString(std::string connectionString);
  TIsolationLevel IsolationLevel() const { return isolationLevel_; }
  void SetIsolationLevel(TIsolationLevel level) { isolationLevel_ = level; }
  // How the engines opened from now on work (RunSettings.h). Until set, each
  // Open reads them from the process environment through Env::Default().
  void SetRunSettings(RunSettings settings) { runSettings_ = std::move(settings); }
  bool LoginPrompt() const { return loginPrompt_; }
  void SetLoginPrompt(bool prompt) { loginPrompt_ = prompt; }

  bool Connected() const { return engine_ != nullptr; }
  // Opens the database without a login prompt; raises EDBEngineError when it cannot.
  void Open();
  // Closes every open query, rolls back an open transaction, closes the database.
  void Close();

  // The queries currently open on this connection, in the order they were opened.
  int DataSetCount() const { return static_cast<int>(openQueries_.size()); }
  TKvADOQuery* DataSets(int index) const { return openQueries_.at(index); }

  void StartTransaction();
  void Commit();
  void Rollback();
  bool InTransaction() const { return inTransaction_; }
  // Sends what the engine holds back (writes queued as parameter arrays), so
  // that a failure among them surfaces here; nothing when not connected.
  void FlushPendingWrites();
  // See DbEngine; 0 and INT64_MAX when no engine is open.
  int64_t ExecutionsStarted() const { return engine_ ? engine_->ExecutionsStarted() : 0; }
  int64_t FirstExecutionHeldBack() const {
    return engine_ ? engine_->FirstExecutionHeldBack() : INT64_MAX;
  }
  // See DbEngine::UseDatabase; raises EDatabaseError when not connected or in a
  // transaction.
  void UseDatabase(const std::string& name, std::chrono::milliseconds wait);
  // See DbEngine::LockForRun; raises EDatabaseError when not connected.
  bool LockForRun(const std::string& name, std::chrono::milliseconds wait);

  // The open engine; raises EDatabaseError when not connected. For queries.
  DbEngine& Engine();
  // The work of every engine this connection has opened, the open one included.
  EngineWork WorkDone() const;

 private:
  friend class TKvADOQuery;
  void QueryOpened(TKvADOQuery* query);
  void QueryClosed(TKvADOQuery* query);
  void QueryDetached(TKvADOQuery* query);

  std::string connectionString_;
  TIsolationLevel isolationLevel_ = TIsolationLevel::ReadCommitted;
  bool loginPrompt_ = true;
  std::optional<RunSettings> runSettings_;
  std::unique_ptr<DbEngine> engine_;
  EngineWork closedEnginesWork_;
  bool inTransaction_ = false;
  // Observers, not owners: a query adds and removes itself (QueryOpened,
  // QueryClosed, QueryDetached from its Close, SetConnection and destructor).
  // Close relies on them to free every statement before engine_ (see there).
  std::vector<TKvADOQuery*> openQueries_;
  std::vector<TKvADOQuery*> boundQueries_;  // queries whose compiled statements use engine_
};

// A statement parameter. The typed setters decide how it is bound.
class TParam {
 public:
  explicit TParam(std::string name) : name_(std::move(name)) {}
  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return dataType_; }
  const Variant& Value() const { return value_; }
  bool IsNull() const { return value_.IsEmptyOrNull(); }

  void SetAsInteger(int64_t value);
  void SetAsFloat(double value);
  void SetAsDateTime(TDateTime value);
  void SetAsString(std::string value);
  // As SetAsString with the text of `text` (a String value), copied into the
  // storage this parameter already holds.
  void SetAsText(const Variant& text);
  void Clear();  // unbound: NULL

 private:
  std::string name_;
  TFieldType dataType_ = TFieldType::Unknown;
  Variant value_;
};

// A column of the open result; its value is read from the current row.
class TField {
 public:
  TField(TKvADOQuery& query, int index, std::string name);
  const std::string& FieldName() const { return name_; }
  int Index() const { return index_; }
  TFieldType DataType() const;  // of the value in the current row

  bool IsNull() const;
  std::string AsString() const;  // null reads as ""; numbers in their text form
  double AsFloat() const;        // null reads as 0; a text that is no number raises
  int64_t AsInteger() const;     // null reads as 0
  TDateTime AsDateTime() const;  // null reads as 0; texts "yyyy-mm-dd hh:nn:ss[.zzz]"
  Variant Value() const;         // Null, an integer, a double or a text
  ColumnView View() const;       // the same, without a copy: valid until the query moves or Value

 private:
  TKvADOQuery& query_;
  int index_;
  std::string name_;
};

class TKvADOQuery : public TComponent {
 public:
  explicit TKvADOQuery(std::string name = "");
  ~TKvADOQuery() override;
  const char* ClassName() const override { return "TKvADOQuery"; }

  TKvADOConnection* Connection() const { return connection_; }
  void SetConnection(TKvADOConnection* connection);

  // Statement lines.
  const std::vector<std::string>& SQLLines() const { return lines_; }
  int SQLLineCount() const { return static_cast<int>(lines_.size()); }
  const std::string& SQLText() const { return sqlText_; }
  void SetSQLText(std::string_view text);
  void ClearSQL();
  void AddSQL(std::string_view line);
  void SetSQLLine(int index, std::string line);

  // See StatementHints; a change compiles the statement anew.
  void SetKeepJoinOrder(bool keep);
  bool KeepJoinOrder() const { return hints_.keepJoinOrder; }
  void SetReadInStorageOrder(bool read);

  void Prepare();
  void UnPrepare();
  bool Prepared() const { return prepared_; }

  int ParamCount() const { return static_cast<int>(params_.size()); }
  TParam& Params(int index) { return *params_.at(index); }
  TParam& ParamByName(std::string_view name);  // raises EDatabaseError naming it
  TParam* FindParam(std::string_view name);

  void ExecSQL();
  // -1 for an execution the engine queued without knowing its count (DbEngine.h).
  int64_t RowsAffected() const { return rowsAffected_; }
  void Open();
  void Close();
  bool Active() const { return active_; }

  void First();
  void Next();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  int RecordCount();
  bool IsEmpty() const { return active_ && bof_ && eof_; }

  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) { return *fields_.at(index); }
  TField& FieldByName(std::string_view name);  // raises EDatabaseError "Field 'X' not found"
  TField* FindField(std::string_view name);

  // The compiled statement of the open result (for TField).
  DbStatement& Statement();

 private:
  friend class TKvADOConnection;
  void StatementChanged();
  void EnsureCompiled();
  void BindParams();
  void DropCompiled();  // the connection closed its engine
  void ChangeHints(const StatementHints& hints);

  TKvADOConnection* connection_ = nullptr;
  std::vector<std::string> lines_;
  std::string sqlText_;  // the lines joined, kept with them: read on every execution
  std::vector<std::unique_ptr<TParam>> params_;
  std::vector<std::unique_ptr<TField>> fields_;
  // Field names compared without regard to case, found without composing a key.
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view name) const noexcept;
  };
  struct NameEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept;
  };
  // Each name to the first field of that name: rows are read by name many times
  // per record.
  std::unordered_map<std::string, TField*, NameHash, NameEqual> fieldIndex_;
  // The fields last found, by where the looked-up name was stored.
  struct RecentName {
    const char* data = nullptr;
    TField* field = nullptr;
  };
  std::array<RecentName, 256> recentNames_{};
  // The fields of the statement when it was last closed, taken back if it opens
  // with the same columns.
  std::vector<std::unique_ptr<TField>> closedFields_;
  std::unordered_map<std::string, TField*, NameHash, NameEqual> closedIndex_;
  std::unique_ptr<DbStatement> compiled_;
  StatementHints hints_;
  bool prepared_ = false;
  bool active_ = false;
  bool eof_ = true;
  bool bof_ = true;
  int64_t rowsAffected_ = 0;
  int recordCount_ = -1;
};

}  // namespace kvl
