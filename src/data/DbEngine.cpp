// Connection-string parsing and the choice of engine; see DbEngine.h.
#include "data/DbEngine.h"

#include "data/DbErrors.h"
#include "data/OdbcEngine.h"
#include "data/SqliteEngine.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace kvl {

namespace {
// Whether `text` starts with `prefix`, without regard to ASCII case.
bool StartsWithText(std::string_view text, std::string_view prefix) {
  // The length check comes first, so substr never takes fewer characters than the prefix has.
  return text.size() >= prefix.size() && SameText(text.substr(0, prefix.size()), prefix);
}
}  // namespace

bool IsOdbcDataSource(std::string_view dataSource) {
  return StartsWithText(dataSource, kOdbcDataSourcePrefix);
}

bool IsSqliteDataSource(std::string_view dataSource) {
  return StartsWithText(dataSource, kSqliteDataSourcePrefix);
}

// Keys are trimmed and matched without regard to case; unknown keys are ignored and a repeated key
// keeps its last value. Trailing text with no '=' ends parsing when blank and raises otherwise.
ConnectionSettings ParseConnectionString(const std::string& text) {
  ConnectionSettings settings;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    size_t eq = text.find('=', i);
    if (eq == std::string::npos) {
      if (Trim(text.substr(i)).empty()) break;
      throw EDatabaseError("Malformed connection string near '" + text.substr(i) + "'");
    }
    std::string key = Trim(text.substr(i, eq - i));
    size_t v = eq + 1;
    while (v < n && text[v] == ' ') ++v;
    std::string value;
    // Inside quotes a doubled quote gives one quote character, so '"a""b"' reads as 'a"b',
    // matching the quoting that ConnectionValue writes.
    if (v < n && (text[v] == '"' || text[v] == '\'')) {
      char quote = text[v];
      size_t k = v + 1;
      while (true) {
        if (k >= n)
          throw EDatabaseError("Unclosed quote in connection string at key '" + key + "'");
        if (text[k] == quote) {
          if (k + 1 < n && text[k + 1] == quote) {
            value += quote;
            k += 2;
            continue;
          }
          break;
        }
        value += text[k++];
      }
      // Anything between the closing quote and the next ';' is dropped; with no ';' parsing ends.
      i = text.find(';', k + 1);
      i = i == std::string::npos ? n : i + 1;
    } else {
      size_t semi = text.find(';', v);
      if (semi == std::string::npos) semi = n;
      // Unquoted values are trimmed; the last pair without ';' sets i to n + 1, which ends the
      // loop.
      value = Trim(text.substr(v, semi - v));
      i = semi + 1;
    }
    if (SameText(key, "Provider")) {
      settings.provider = value;
    } else if (SameText(key, "Data Source") || SameText(key, "Server")) {
      settings.dataSource = value;
    } else if (SameText(key, "Initial Catalog") || SameText(key, "Database")) {
      settings.initialCatalog = value;
    } else if (SameText(key, "User ID") || SameText(key, "UID")) {
      settings.userId = value;
    } else if (SameText(key, "Password") || SameText(key, "PWD")) {
      settings.password = value;
    } else if (SameText(key, "Connect Timeout")) {
      settings.connectTimeout = static_cast<int>(IntegerPrefix(value).value);
    }
  }
  return settings;
}

ColumnView ViewOfValue(const Variant& value) {
  ColumnView view;
  // Empty and null values keep the view's default kind; anything neither text nor float is read as
  // an integer.
  if (value.IsEmptyOrNull()) return view;
  if (value.IsText()) {
    view.kind = ColumnView::Kind::Text;
    view.text = value.TextRef();
  } else if (value.IsFloat()) {
    view.kind = ColumnView::Kind::Real;
    view.real = value.ToDouble();
  } else {
    view.kind = ColumnView::Kind::Integer;
    view.integer = value.ToInt64();
  }
  return view;
}

std::string DescribeEngine(const ConnectionSettings& settings, const RunSettings& run) {
  const std::string& source = settings.dataSource;
  if (IsSqliteDataSource(source)) {
    return "embedded SQLite, main database " + source.substr(kSqliteDataSourcePrefix.size()) + "/" +
           settings.initialCatalog + ".db";
  }
  ConnectionSettings masked = settings;
  // The password is masked before the ODBC string is built, so the description never shows it; the
  // SQLite branch above shows no password at all.
  if (!masked.password.empty()) masked.password = "********";
  const std::string& driverName = run.odbcDriver;
  const std::string odbc = OdbcConnectionString(masked, driverName);
  if (IsOdbcDataSource(source)) {
    return "ODBC data source '" + source.substr(kOdbcDataSourcePrefix.size()) +
           "' (SQL Server or SQLite, as its driver reports), connection " + odbc;
  }
  // An ODBC-prefixed source is checked before this, so only a source without that prefix reaches
  // the blank check.
  if (Trim(source).empty()) return "none: the connection string has no Data Source";
  return "SQL Server over ODBC, driver '" + driverName + "', connection " + odbc;
}

bool CaseInsensitiveCollation(const std::string& setting) {
  const std::string text = Trim(setting);
  // Empty or "binary" (any case) is case-sensitive; only "case-insensitive" turns it off, and
  // anything else raises with SQLSTATE "HY024".
  if (text.empty() || SameText(text, "binary")) return false;
  if (SameText(text, "case-insensitive")) return true;
  throw EDBEngineError(std::string(kCollationVariable) + " '" + text +
                           "' is not a collation of this system: binary or case-insensitive",
                       -1, "HY024");
}

std::unique_ptr<DbEngine> OpenDbEngine(const ConnectionSettings& settings, const RunSettings& run) {
  // The collation is checked before any engine is opened, so a bad setting raises before
  // connecting.
  const bool caseInsensitive = CaseInsensitiveCollation(run.collation);
  if (IsSqliteDataSource(settings.dataSource)) {
    // The text after the SQLite prefix is passed as the database folder, with the initial catalog
    // as the main database.
    return OpenSqliteEngine(settings.dataSource.substr(kSqliteDataSourcePrefix.size()),
                            settings.initialCatalog, run.sqlProfileFile,
                            std::chrono::seconds(run.runLockWaitSeconds), caseInsensitive);
  }
  return OpenOdbcEngine(settings, OdbcOptions{run.odbcArraySize, run.odbcDriver, caseInsensitive});
}

}  // namespace kvl
