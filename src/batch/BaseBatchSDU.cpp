// Connection opening and the statement services of TdmBatch: the "$$" table
// prefix, statement preparation with the audit columns, binding of value arrays,
// the server time stamp, the user's group and the server version.
//
// Texts written into statements by this unit (the user id, the audit values) are
// quoted with inner single quotes doubled, so no value can change a statement,
// and "$$" is resolved only outside literals (data/TablePlaceholder.h), so no
// value is rewritten into a table name;
// the connection, written unquoted as the table prefix, must be a plain
// database name (data/DatabaseName.h), or no statement gets it.
//
// DB2 (kDBKindDB2) takes the ORACLE forms: the message-query prefix, and in
// edition 7.0 the table prefix, is the prefix followed by "." and the update
// counter is FLAG=MOD(T.FLAG+1,1000), all of which DB2 reads as written.
#include <cstdio>
#include <exception>
#include <optional>
#include <vector>

#include "batch/BaseBatchSD.h"
#include "config/ConditionHelpers.h"
#include "config/IniFile.h"
#include "config/MissingConfiguration.h"
#include "config/VelmoraINI.h"
#include "data/DatabaseName.h"
#include "data/QuotedSQL.h"
#include "data/TablePlaceholder.h"
#include "kvl/Exception.h"
#include "platform/DateTime.h"
#include "platform/Dialogs.h"
#include "platform/Errors.h"
#include "platform/Interruption.h"
#include "platform/Paths.h"
#include "platform/ScopeExit.h"
#include "platform/Text.h"

namespace kvl {
namespace {

constexpr const char* kStampFormat = "yyyymmddhhnnsszzz";

// Whether a database kind takes the ORACLE forms of prefixes and statements.
bool TakesOracleForms(int dbKind) {
  return dbKind == kDBKindOracle || dbKind == kDBKindDB2;
}

// The first word of a statement (up to its first space), upper-cased.
std::string FirstWord(std::string_view sql) {
  // Trimmed as Trim does (every character up to the blank), without copying
  // the whole statement: this runs on every execution.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  size_t begin = 0;
  while (begin < sql.size() && blank(sql[begin])) ++begin;
  std::string_view rest = sql.substr(begin);
  const size_t space = rest.find(' ');
  if (space != std::string_view::npos) return UpperCase(rest.substr(0, space));
  while (!rest.empty() && blank(rest.back())) rest.remove_suffix(1);
  return UpperCase(rest);
}

// The query components that a name selects: every one for "All", else the first
// whose name matches; both without regard to case.
std::vector<TKvADOQuery*> SelectQueries(const TComponent& owner, const std::string& name) {
  std::vector<TKvADOQuery*> selected;
  const bool all = SameText(name, "All");
  for (int i = 0; i < owner.ComponentCount(); ++i) {
    auto* query = dynamic_cast<TKvADOQuery*>(owner.Components(i));
    if (query == nullptr) continue;
    if (all) {
      selected.push_back(query);
    } else if (SameText(query->Name(), name)) {
      selected.push_back(query);
      break;
    }
  }
  return selected;
}

// Replaces "$$" line by line; lines that hold it are trimmed, others stay.
void ReplaceInLines(TKvADOQuery& query, const std::string& prefix) {
  const std::vector<std::optional<std::string>> replaced =
      ReplaceTablePlaceholderInLines(query.SQLLines(), prefix);
  for (size_t line = 0; line < replaced.size(); ++line) {
    if (replaced[line]) query.SetSQLLine(static_cast<int>(line), Trim(*replaced[line]));
  }
}

}  // namespace

void TdmBatch::OpenDatabaseConnection() {
  std::string iniFileName;
  std::string missing;
  ConfigurationWarning.clear();
  try {
    {
      const TVelmoraIniS ini(GetEdition());
      missing = MissingConfiguration(ini);
      if (missing.empty()) {
        iniFileName = ini.IniFileName;
        IniFileName = iniFileName;
        if (!VersionFitsEdition(ini.Version, GetEdition())) {
          // Not a failure: the settings this edition reads are read as they are.
          ConfigurationWarning = "Warning: the server configuration " + ini.IniFileName +
                                 " says Version=" + Trim(ini.Version) +
                                 ", but this library is edition " + EditionName(GetEdition());
          std::fprintf(stderr, "%s\n", ConfigurationWarning.c_str());
          std::fflush(stderr);
        }
        ServerPath = ini.ServerPath;
        ModiPath = ServerPath + "s_Modi/";
        PkgPath = ServerPath + "s_pkg/";
        MainAlias = ini.DBSettings.At(dbMain, dbAlias).ToString();
        if (dbBatch->Connected()) {
          while (dbBatch->DataSetCount() > 0) dbBatch->DataSets(0)->Close();
          dbBatch->Close();
        }
        dbBatch->SetConnectionString(ini.GetConnectionString());
        dbBatch->Open();

        if (qryMsg->Prepared()) qryMsg->UnPrepare();
        qryMsg->ClearSQL();
        qryMsg->AddSQL(" Select TYPE as IDTYPE, ID as IDCODE, MSG as MSG from $$MSG" +
                       LanguageCode);
        qryMsg->AddSQL(" WHERE TYPE=:IDType and ID=:IDCode");
        MessagePrefix.clear();
        ResolveMessagePrefix("qryMsg");
        if (!qryMsg->Prepared()) qryMsg->Prepare();

        DBKind = ini.DBKind;
        ini.GetWorkDLLPaths(DLLPaths);
      }
    }
    if (!iniFileName.empty()) {
      LogFolder = ConfiguredBatchLogFolder(iniFileName);
    }
  } catch (const ERegistryException& error) {
    // A registry file that cannot be read (a folder, a malformed line, ...) is
    // named as such, not left to fail later at an empty data source.
    missing = error.what();
  } catch (const std::exception&) {
    // An unreadable configuration or an unreachable server: the run goes on with
    // what was set, and its first statement reports the failure.
  }
  // With no configuration and no connection set up by the owner, no statement
  // could run: say what is missing rather than fail at an empty data source.
  if (!missing.empty() && dbBatch->ConnectionString().empty()) {
    throw Exception("No server configuration: " + missing);
  }
}

std::string TdmBatch::ConnectionPrefix(const std::string& separator) const {
  if (!Connection.empty() && !IsPlainDatabaseName(Connection)) {
    throw Exception("Connection '" + Connection +
                    "' is no plain database name: " + DatabaseNameProblem(Connection));
  }
  return Connection + separator;
}

void TdmBatch::UseCompanyDatabase() {
  if (Trim(Connection).empty() || !dbBatch->Connected() || dbBatch->InTransaction()) return;
  try {
    dbBatch->UseDatabase(Connection, CompanyDatabaseWait);
  } catch (const std::exception&) {
    // the run's first statement on the company database says why it is not there
  }
}

bool TdmBatch::IsLockError(const std::exception& error) {
  const auto* engineError = dynamic_cast<const EDBEngineError*>(&error);
  if (!engineError || engineError->Entries().empty()) return false;
  const int code = engineError->Entries().front().code & 0xFF;
  return code == 5 || code == 6;  // SQLite's "database is locked" and "table is locked"
}

std::string TdmBatch::LockedMessage(const std::string& database, long seconds, bool runLock) {
  std::string holder;
  try {
    if (dbBatch->Connected()) holder = dbBatch->Engine().LockHolder(database);
  } catch (const std::exception&) {
    // the message goes without the holder
  }
  const std::string waited = "; gave up after waiting " + std::to_string(seconds) + " s";
  if (holder.rfind("rqx-host,", 0) == 0 || (holder.empty() && runLock)) {
    return "Another rebuild of company database " + database + " is running" +
           (holder.empty() ? "" : " (" + holder + ")") + waited;
  }
  return "Company database " + database + " is locked by another process" +
         (holder.empty() ? "" : " (" + holder + ")") + waited;
}

void TdmBatch::ResolveTablePrefix(const std::string& componentName) {
  for (TKvADOQuery* query : SelectQueries(*this, componentName)) {
    if (GetEdition() == Edition::V70) {
      // Edition 7.0: line by line; ORACLE and DB2 name the schema with a single ".".
      const std::string separator = TakesOracleForms(DBKind) ? "." : "..";
      ReplaceInLines(*query, Trim(Connection).empty() ? "" : ConnectionPrefix(separator));
      continue;
    }
    std::string text = query->SQLText();
    if (!TablePlaceholderPlaces(text).empty()) {
      text = Trim(ReplaceTablePlaceholder(text, ConnectionPrefix(".dbo.")));
    }
    query->SetSQLText(text);  // assigning closes the query, also when nothing changed
  }
}

void TdmBatch::ResolveMessagePrefix(const std::string& componentName) {
  std::string prefix;
  if (!Trim(MessagePrefix).empty()) {
    if (TakesOracleForms(DBKind)) {
      prefix = MessagePrefix + ".";
    } else {
      prefix = MessagePrefix + (GetEdition() == Edition::V70 ? ".." : ".dbo.");
    }
  }
  for (TKvADOQuery* query : SelectQueries(*this, componentName)) ReplaceInLines(*query, prefix);
}

std::string TdmBatch::GetUserGroup() {
  const std::string sql = " SELECT MF004 FROM $$ADMMF WHERE MF001=" + QuotedSQL(UserID);
  const ScopeExit closeAndClear([this] {
    qryMain->Close();
    qryMain->ClearSQL();
  });
  SetQuerySQL(qryMain, sql);
  ResolveTablePrefix("qryMain");
  qryMain->Open();
  if (qryMain->Eof()) return "";
  return qryMain->FieldByName("MF004").AsString();
}

void TdmBatch::DetectServerVersion() {
  if (DBKind != kDBKindSqlServer) return;
  try {
    qryMain->Close();
    qryMain->SetSQLText(" select SQLVERSION=@@version ");
    qryMain->Open();
    if (!qryMain->Eof()) {
      SQLVersion = qryMain->FieldByName("SQLVERSION").AsString();
      if (SQLVersion.find(" 6.50") != std::string::npos) {
        SQLVersion = "6.5";
      } else if (SQLVersion.find(" 7.00") != std::string::npos) {
        SQLVersion = "7.0";
      } else {
        SQLVersion = "8.0";
      }
    }
  } catch (const std::exception&) {
    AddResultMessage("Can not find @@version !!");
    WriteLog("Can not find @@version  !!");
  }
}

bool TdmBatch::SetQuerySQL(TKvADOQuery* query, const std::string& sql) {
  const std::string word = FirstWord(sql);
  const bool audited = AutoAudit && (word.find("INSERT") != std::string::npos ||
                                     word.find("UPDATE") != std::string::npos);
  const std::string text = audited ? AddAuditColumns(sql) : sql;
  query->Close();
  query->ClearSQL();
  query->SetSQLText(text);
  query->Prepare();
  return true;
}

std::string TdmBatch::AddAuditColumns(const std::string& sql) {
  const auto overridden = [](const std::string& value, const std::string& runValue) {
    return Trim(value).empty() ? runValue : value;
  };
  const std::string company = QuotedSQL(overridden(AuditCompany, CompanyID));
  const std::string user = QuotedSQL(overridden(AuditUser, UserID));
  const std::string group = QuotedSQL(overridden(AuditGroup, UserGroup));
  const std::string date = QuotedSQL(overridden(AuditDate, GetServerDateTime()));

  const std::string s = Trim(sql);
  if (FirstWord(s).find("UPDATE") != std::string::npos) {
    const size_t at = s.find(" SET ");
    const std::string head = at == std::string::npos ? s : s.substr(0, at);
    const std::string rest = at == std::string::npos ? "" : s.substr(at + 5);
    const std::string table = Trim(GetToken(head, " ", 2));
    const std::string set =
        " SET COMPANY=" + company + ", MODIFIER=" + user + ", MODI_DATE=" + date + ", ";
    if (DBKind == kDBKindSqlServer)
      return head + set + " FLAG=(convert(int," + table + ".FLAG))%999+1," + rest;
    return head + set + " FLAG=MOD(" + table + ".FLAG+1,1000), " + rest;
  }

  const size_t close = s.find(')');
  std::string head = close == std::string::npos ? s : s.substr(0, close);
  std::string rest = close == std::string::npos ? "" : s.substr(close + 1);
  head += ",COMPANY,CREATOR,USR_GROUP,CREATE_DATE,FLAG)";
  const std::string values = "," + company + "," + user + "," + group + "," + date + ",1";
  std::string select;
  if (const size_t from = rest.find("FROM"); from != std::string::npos) {
    select = rest.substr(0, from) + values + " FROM ";
    rest = rest.substr(from + 4);
  } else {
    const size_t end = rest.find(')');
    select = rest.substr(0, end) + values + ")";
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return head + select + rest;
}

bool TdmBatch::ExecQuery(TKvADOQuery* query, const std::vector<Variant>& values) {
  // A run asked to stop runs no further statement (an engine that cannot be
  // interrupted inside one, ODBC, stops here).
  if (InterruptionSignal() != 0) throw Exception(InterruptionText());
  if (static_cast<int>(values.size()) < query->ParamCount()) {
    MessageDlg(GetBatchText("sNoEnoughPrams", "注意 !! Sql 参数值传不够 ....."),
               MsgDlgType::Warning, MsgDlgButtons::Ok);
    return false;
  }
  query->Close();
  query->UnPrepare();
  for (int i = 0; i < query->ParamCount(); ++i) {
    const Variant& value = values[static_cast<size_t>(i)];
    TParam& param = query->Params(i);
    switch (value.Type()) {
      case VarType::SmallInt:
      case VarType::Integer:
      case VarType::Byte:
      case VarType::ShortInt:
      case VarType::Word:
      case VarType::LongWord:
      case VarType::Int64:
        param.SetAsInteger(value.ToInt64());
        break;
      case VarType::Single:
      case VarType::Double:
      case VarType::Currency:
        param.SetAsFloat(value.ToDouble());
        break;
      case VarType::Date:
        param.SetAsDateTime(value.ToDate());
        break;
      case VarType::Null:
        param.Clear();  // a null value is bound as NULL
        break;
      case VarType::String:
        param.SetAsText(value);  // reuses the parameter's storage, row after row
        break;
      default:
        param.SetAsString(value.ToString());
        break;
    }
  }
  if (FirstWord(query->SQLText()).find("SELECT") != std::string::npos) {
    query->Open();
  } else {
    query->ExecSQL();
  }
  return true;
}

std::string TdmBatch::GetServerDateTime() {
  std::string text = FormatDateTime(kStampFormat, Now());
  try {
    qryGetDay->SetConnection(dbBatch);
    qryGetDay->Close();
    qryGetDay->Open();
    text = FormatDateTime(kStampFormat, qryGetDay->FieldByName("TODAY").AsDateTime());
  } catch (const std::exception&) {
    // no usable connection: the local time stands
  }
  StampText = text;
  return text;
}

}  // namespace kvl
