// The data-access components over the engine interface; see KvADO.h.
#include "data/KvADO.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "data/DbEngine.h"
#include "data/SqlTokens.h"
#include "platform/Env.h"
#include "platform/Errors.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {

// ---- connection ----------------------------------------------------------

TKvADOConnection::TKvADOConnection(std::string name) : TComponent(std::move(name)) {}

// Close can still raise from a query's Close or the engine's Work; a destructor must not pass that
// on.
TKvADOConnection::~TKvADOConnection() {
  try {
    Close();
  } catch (...) {
    // closing in a destructor: nothing to report to
  }
  // The queries outlive their connection: they hold no statement any more
  // (Close dropped them) and must not call back into it.
  for (TKvADOQuery* query : boundQueries_) query->connection_ = nullptr;
}

// Only the string changes; the engine is closed so the next Open parses the new one, and nothing
// reopens here.
void TKvADOConnection::SetConnectionString(std::string connectionString) {
  if (Connected()) Close();
  connectionString_ = std::move(connectionString);
}

// The run settings given to the connection win; without them they are read from the default
// environment on every open.
void TKvADOConnection::Open() {
  if (Connected()) return;
  engine_ = OpenDbEngine(ParseConnectionString(connectionString_),
                         runSettings_ ? *runSettings_ : ReadRunSettings(Env::Default()));
}

void TKvADOConnection::Close() {
  if (!Connected()) return;
  // The order matters. An engine's statements point into it, and an engine may
  // point back at its statements (a statement with queued rows, the one whose
  // result the driver holds), so every compiled statement is gone before the
  // engine: first the open results end (the latest opened first), then every
  // query bound here drops its statement, and only then is the transaction
  // rolled back (no result is still being read) and the engine freed.
  while (!openQueries_.empty()) openQueries_.back()->Close();
  for (TKvADOQuery* query : boundQueries_) query->DropCompiled();
  if (inTransaction_) {
    inTransaction_ = false;
    try {
      engine_->RollbackTransaction();
    } catch (const EDatabaseError&) {
      // the database is closed next, which ends the transaction anyway
    }
  }
  // The closing engine's work is kept, so WorkDone keeps counting across reopenings of the
  // connection.
  closedEnginesWork_ += engine_->Work();
  engine_.reset();
}

DbEngine& TKvADOConnection::Engine() {
  if (!engine_) throw EDatabaseError("Connection '" + Name() + "' is not open");
  return *engine_;
}

// Closed engines' totals plus the open one's: 10 executions done before a reopen and 3 since give
// 13.
EngineWork TKvADOConnection::WorkDone() const {
  EngineWork work = closedEnginesWork_;
  if (engine_) work += engine_->Work();
  return work;
}

// The flag is set only after the engine began, so a failing BeginTransaction leaves the connection
// outside one.
void TKvADOConnection::StartTransaction() {
  if (inTransaction_) {
    throw EDatabaseError("Connection '" + Name() + "' already has an active transaction");
  }
  Engine().BeginTransaction();
  inTransaction_ = true;
}

void TKvADOConnection::Commit() {
  if (!inTransaction_)
    throw EDatabaseError("Connection '" + Name() + "' has no active transaction");
  // If the commit raises, the flag stays set, so the caller can still call Rollback.
  Engine().CommitTransaction();
  inTransaction_ = false;
}

void TKvADOConnection::Rollback() {
  if (!inTransaction_)
    throw EDatabaseError("Connection '" + Name() + "' has no active transaction");
  // Cleared before the engine is asked, so a rollback that raises still leaves the connection
  // outside a transaction and a new one can start.
  inTransaction_ = false;
  Engine().RollbackTransaction();
}

// A closed connection holds nothing back, so there is nothing to send.
void TKvADOConnection::FlushPendingWrites() {
  if (engine_) engine_->FlushPendingWrites();
}

// The engine contract allows reaching a database only outside a transaction; this refuses early
// with the connection's name.
void TKvADOConnection::UseDatabase(const std::string& name, std::chrono::milliseconds wait) {
  if (inTransaction_) {
    throw EDatabaseError("Connection '" + Name() + "' cannot reach database '" + name +
                         "' inside a transaction");
  }
  Engine().UseDatabase(name, wait);
}

bool TKvADOConnection::LockForRun(const std::string& name, std::chrono::milliseconds wait) {
  return Engine().LockForRun(name, wait);
}

// A query opened twice is listed once, so Close's loop ends each open query once.
void TKvADOConnection::QueryOpened(TKvADOQuery* query) {
  if (std::find(openQueries_.begin(), openQueries_.end(), query) == openQueries_.end()) {
    openQueries_.push_back(query);
  }
}

void TKvADOConnection::QueryClosed(TKvADOQuery* query) {
  openQueries_.erase(std::remove(openQueries_.begin(), openQueries_.end(), query),
                     openQueries_.end());
}

// Used when a query leaves this connection or is destroyed: it is removed from both lists, so
// neither Close nor the destructor reaches it again.
void TKvADOConnection::QueryDetached(TKvADOQuery* query) {
  QueryClosed(query);
  boundQueries_.erase(std::remove(boundQueries_.begin(), boundQueries_.end(), query),
                      boundQueries_.end());
}

// ---- parameters ----------------------------------------------------------

void TParam::SetAsInteger(int64_t value) {
  // The setter picks the type that BindParams later passes to Bind together with the value.
  dataType_ = TFieldType::Integer;
  value_ = Variant(value);
}

void TParam::SetAsFloat(double value) {
  dataType_ = TFieldType::Float;
  value_ = Variant(value);
}

void TParam::SetAsDateTime(TDateTime value) {
  dataType_ = TFieldType::DateTime;
  value_ = Variant::FromDate(value);
}

void TParam::SetAsString(std::string value) {
  dataType_ = TFieldType::String;
  value_ = Variant(std::move(value));
}

// The text variant is kept as it is, whatever its text form; any other kind raises naming its
// type.
void TParam::SetAsText(const Variant& text) {
  if (!text.IsText())
    throw EDatabaseError("Parameter " + name_ + ": " + text.TypeName() + " is not a text");
  dataType_ = TFieldType::String;
  value_ = text;
}

// The type stays as it was; the null value binds NULL.
void TParam::Clear() {
  value_ = Variant::Null();
}

// ---- fields --------------------------------------------------------------

TField::TField(TKvADOQuery& query, int index, std::string name)
    : query_(query), index_(index), name_(std::move(name)) {}

// Every read goes to the statement's current row; a closed query raises through Statement().
Variant TField::Value() const {
  return query_.Statement().ColumnValue(index_);
}

ColumnView TField::View() const {
  return query_.Statement().ViewColumn(index_);
}

// Taken from the current row's value, so the same column can report different types on different
// rows, and a null reports Unknown.
TFieldType TField::DataType() const {
  Variant value = Value();
  if (value.IsText()) return TFieldType::String;
  if (value.IsOrdinal()) return TFieldType::Integer;
  if (value.IsFloat()) return TFieldType::Float;
  return TFieldType::Unknown;
}

bool TField::IsNull() const {
  return Value().IsEmptyOrNull();
}

std::string TField::AsString() const {
  Variant value = Value();
  if (value.IsEmptyOrNull()) return "";
  if (value.IsFloat()) return FloatToStr(value.ToDouble());
  return value.ToString();
}

// Text must be a number as a whole once trimmed: " 2.5 " gives 2.5, while "2.5x" raises because
// only 3 of its 4 characters were used.
double TField::AsFloat() const {
  Variant value = Value();
  if (value.IsEmptyOrNull()) return 0;
  if (!value.IsText()) return value.ToDouble();
  std::string text = Trim(value.ToString());
  const NumberPrefix<double> result = DoublePrefix(text);
  if (text.empty() || result.used != text.size()) {
    throw EConvertError("'" + value.ToString() + "' is not a valid floating point value");
  }
  return result.value;
}

int64_t TField::AsInteger() const {
  Variant value = Value();
  if (value.IsEmptyOrNull()) return 0;
  if (value.IsOrdinal()) return value.ToInt64();
  // Rounds halves away from zero: 2.5 gives 3, -2.5 gives -3.
  if (value.IsFloat()) return static_cast<int64_t>(std::llround(value.ToDouble()));
  std::string text = Trim(value.ToString());
  const NumberPrefix<long long> result = IntegerPrefix(text);
  if (text.empty() || result.used != text.size()) {
    throw EConvertError("'" + value.ToString() + "' is not a valid integer value");
  }
  return result.value;
}

// A non-text value is taken as the date's number directly; only text is parsed.
TDateTime TField::AsDateTime() const {
  Variant value = Value();
  if (value.IsEmptyOrNull()) return 0;
  if (!value.IsText()) return value.ToDouble();
  TDateTime result = 0;
  if (!TryParseDateTime(Trim(value.ToString()), result)) {
    throw EConvertError("'" + value.ToString() + "' is not a valid date and time");
  }
  return result;
}

// ---- query ---------------------------------------------------------------

TKvADOQuery::TKvADOQuery(std::string name) : TComponent(std::move(name)) {}

TKvADOQuery::~TKvADOQuery() {
  try {
    Close();
  } catch (...) {
    // closing in a destructor: nothing to report to
  }
  // The statement goes while its engine is still open: a connection frees its
  // engine only after every bound query dropped its statement.
  compiled_.reset();
  // Unlinks this query so the connection's lists hold no pointer to it once it is gone.
  if (connection_) connection_->QueryDetached(this);
}

// The compiled statement belongs to the old engine, so it is dropped before the query joins the
// new connection's bound list; null only detaches.
void TKvADOQuery::SetConnection(TKvADOConnection* connection) {
  if (connection == connection_) return;
  Close();
  compiled_.reset();
  if (connection_) connection_->QueryDetached(this);
  connection_ = connection;
  if (connection_) connection_->boundQueries_.push_back(this);
}

// Splits at "\r\n", "\r" or "\n": "a\r\nb\nc" gives a, b, c; "a\n\nb" keeps the empty middle line,
// and a trailing break adds no empty line.
void TKvADOQuery::SetSQLText(std::string_view text) {
  lines_.clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines_.emplace_back(text.substr(start));
      break;
    }
    lines_.emplace_back(text.substr(start, end - start));
    // A "\r" followed by "\n" is one break, so it yields no empty line between them.
    start = end + (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1);
  }
  StatementChanged();
}

void TKvADOQuery::ClearSQL() {
  lines_.clear();
  StatementChanged();
}

void TKvADOQuery::AddSQL(std::string_view line) {
  lines_.emplace_back(line);
  StatementChanged();
}

void TKvADOQuery::SetSQLLine(int index, std::string line) {
  // at() raises std::out_of_range for an index outside the current lines.
  lines_.at(static_cast<size_t>(index)) = std::move(line);
  StatementChanged();
}

// Any change of text closes, drops the compiled form and rebuilds the parameters from the new
// text, so values set before are lost.
void TKvADOQuery::StatementChanged() {
  sqlText_.clear();
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) sqlText_ += "\r\n";
    sqlText_ += lines_[i];
  }
  Close();
  compiled_.reset();
  prepared_ = false;
  params_.clear();
  for (std::string& name : ParseParameterNames(SQLText())) {
    params_.push_back(std::make_unique<TParam>(std::move(name)));
  }
}

// Only marks the query; compilation happens at the first ExecSQL or Open.
void TKvADOQuery::Prepare() {
  prepared_ = true;
}

// Equal hints keep the compiled statement; different ones drop it, since hints reach the engine
// only at Compile.
void TKvADOQuery::ChangeHints(const StatementHints& hints) {
  if (hints_.keepJoinOrder == hints.keepJoinOrder &&
      hints_.readInStorageOrder == hints.readInStorageOrder) {
    return;
  }
  Close();
  compiled_.reset();
  prepared_ = false;
  hints_ = hints;
}

void TKvADOQuery::SetKeepJoinOrder(bool keep) {
  StatementHints hints = hints_;
  hints.keepJoinOrder = keep;
  ChangeHints(hints);
}

void TKvADOQuery::SetReadInStorageOrder(bool read) {
  StatementHints hints = hints_;
  hints.readInStorageOrder = read;
  ChangeHints(hints);
}

void TKvADOQuery::UnPrepare() {
  prepared_ = false;
}

TParam* TKvADOQuery::FindParam(std::string_view name) {
  for (auto& param : params_) {
    // Parameter names match without regard to case; the first match wins.
    if (SameText(param->Name(), name)) return param.get();
  }
  return nullptr;
}

TParam& TKvADOQuery::ParamByName(std::string_view name) {
  TParam* param = FindParam(name);
  if (!param) throw EDatabaseError("Parameter '" + std::string(name) + "' not found");
  return *param;
}

// Returns early only when compiled and connected; a connection closed since dropped the statement
// through DropCompiled, so it is reopened and the text compiled again.
void TKvADOQuery::EnsureCompiled() {
  if (!connection_) throw EDatabaseError(Name() + ": Missing Connection");
  if (compiled_ && connection_->Connected()) return;
  // Text of only blanks or line breaks counts as no statement.
  if (lines_.empty() || Trim(SQLText()).empty()) {
    throw EDatabaseError(Name() + ": No SQL statement");
  }
  if (!connection_->Connected()) connection_->Open();
  if (!compiled_) {
    std::vector<std::string> names;
    for (const auto& param : params_) names.push_back(param->Name());
    compiled_ = connection_->Engine().Compile(SQLText(), names, hints_);
  }
}

void TKvADOQuery::BindParams() {
  for (size_t i = 0; i < params_.size(); ++i) {
    // Parameter i binds index i, the same order as the names given to Compile.
    compiled_->Bind(static_cast<int>(i), params_[i]->DataType(), params_[i]->Value());
  }
}

void TKvADOQuery::DropCompiled() {
  Close();
  compiled_.reset();
}

// Rows are read through to the end before RowsAffected, so the run is finished; Reset then ends it
// and keeps the bound values.
void TKvADOQuery::ExecSQL() {
  Close();
  EnsureCompiled();
  BindParams();
  bool row = compiled_->Execute();
  while (row) row = compiled_->Next();
  rowsAffected_ = compiled_->RowsAffected();
  compiled_->Reset();
}

// Opening an open query does nothing; a statement without columns is reset before raising, so no
// run is left open.
void TKvADOQuery::Open() {
  if (active_) return;
  EnsureCompiled();
  BindParams();
  bool row = compiled_->Execute();
  if (compiled_->ColumnCount() == 0) {
    compiled_->Reset();
    throw EDatabaseError(Name() + ": CommandText does not return a result set");
  }
  // A statement opened again and again (a keyed read per row) has the fields
  // it had when it was last closed: they are taken back, and the names last
  // found stay found.
  const int columns = compiled_->ColumnCount();
  // Fields are reused only when the count and every name match exactly, compared with case.
  bool sameColumns = static_cast<int>(closedFields_.size()) == columns;
  for (int i = 0; sameColumns && i < columns; ++i) {
    sameColumns = closedFields_[static_cast<size_t>(i)]->FieldName() == compiled_->ColumnName(i);
  }
  if (sameColumns) {
    fields_ = std::move(closedFields_);
    fieldIndex_ = std::move(closedIndex_);
  } else {
    fields_.clear();
    fieldIndex_.clear();
    // The cached names point at the fields being discarded, so the cache is emptied with them.
    recentNames_.fill({});
    for (int i = 0; i < columns; ++i) {
      fields_.push_back(std::make_unique<TField>(*this, i, compiled_->ColumnName(i)));
      fieldIndex_.emplace(fields_.back()->FieldName(), fields_.back().get());
    }
  }
  closedFields_.clear();
  closedIndex_.clear();
  active_ = true;
  bof_ = true;
  eof_ = !row;
  // -1 means the count has not been asked since this open.
  recordCount_ = -1;
  // Registered so that the connection's Close ends this result before its engine goes.
  connection_->QueryOpened(this);
}

void TKvADOQuery::Close() {
  if (!active_) return;
  active_ = false;
  bof_ = eof_ = true;
  // The fields are kept for the next Open to take back; FindField finds nothing while closed.
  closedFields_ = std::move(fields_);
  closedIndex_ = std::move(fieldIndex_);
  fields_.clear();
  fieldIndex_.clear();
  recordCount_ = -1;
  if (compiled_) compiled_->Reset();
  if (connection_) connection_->QueryClosed(this);
}

void TKvADOQuery::First() {
  if (!active_)
    throw EDatabaseError(Name() + ": Cannot perform this operation on a closed dataset");
  // Runs again with the values bound at Open: parameters changed since then are not bound again.
  bool row = compiled_->Execute();
  bof_ = true;
  eof_ = !row;
}

void TKvADOQuery::Next() {
  if (!active_)
    throw EDatabaseError(Name() + ": Cannot perform this operation on a closed dataset");
  // Moving past the end does nothing; bof_ turns false only on an actual move.
  if (eof_) return;
  bof_ = false;
  eof_ = !compiled_->Next();
}

int TKvADOQuery::RecordCount() {
  if (!active_)
    throw EDatabaseError(Name() + ": Cannot perform this operation on a closed dataset");
  // Counted once per open and then cached; First does not count again.
  if (recordCount_ < 0) recordCount_ = static_cast<int>(compiled_->CountRows());
  return recordCount_;
}

namespace {
// Only ASCII letters fold; any other byte is compared as it is, in both the hash and the equality.
unsigned char AsciiUpper(char c) {
  return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
}
}  // namespace

size_t TKvADOQuery::NameHash::operator()(std::string_view name) const noexcept {
  size_t hash = 14695981039346656037ull;  // FNV-1a
  // Hashing the folded bytes keeps names differing only in ASCII case in one bucket, as NameEqual
  // requires.
  for (char c : name) hash = (hash ^ AsciiUpper(c)) * 1099511628211ull;
  return hash;
}

bool TKvADOQuery::NameEqual::operator()(std::string_view a, std::string_view b) const noexcept {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return AsciiUpper(x) == AsciiUpper(y);
         });
}

TField* TKvADOQuery::FindField(std::string_view name) {
  // The names last found may point at the fields a closed statement keeps.
  if (!active_) return nullptr;
  // A caller reads the same columns by the same names on every row, mostly from
  // literals: the slot is chosen by where the name is stored, and a hit still
  // compares the name, so a reused buffer holding another name only misses.
  // Literals lie a few bytes apart: every bit of the address takes part.
  const uint64_t where = reinterpret_cast<uintptr_t>(name.data()) * 0x9E3779B97F4A7C15ull;
  // The high half of the product picks the slot, so nearby addresses spread over the slots.
  RecentName& recent = recentNames_[(where >> 32) % recentNames_.size()];
  if (recent.data == name.data() && recent.field != nullptr) {
    // Mostly the name as the column is spelt: compared as bytes first.
    const std::string& spelt = recent.field->FieldName();
    if (name == spelt || NameEqual()(name, spelt)) return recent.field;
  }
  const auto found = fieldIndex_.find(name);
  if (found == fieldIndex_.end()) return nullptr;
  // Remembers where the caller's name is stored, for the next lookup from the same place.
  recent = {name.data(), found->second};
  return found->second;
}

// Raises for an unknown name, and for every name while the query is closed.
TField& TKvADOQuery::FieldByName(std::string_view name) {
  TField* field = FindField(name);
  if (!field) throw EDatabaseError("Field '" + std::string(name) + "' not found");
  return *field;
}

// Every field read passes through here, so reading a closed query raises instead of reaching a
// reset statement.
DbStatement& TKvADOQuery::Statement() {
  if (!active_ || !compiled_) {
    throw EDatabaseError(Name() + ": Cannot perform this operation on a closed dataset");
  }
  return *compiled_;
}

}  // namespace kvl
