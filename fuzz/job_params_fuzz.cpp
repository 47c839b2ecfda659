// Job parameters as the host reads them (--job-params JSON), through the
// customer filter of the rebuild, into a statement that SQLite prepares: no
// value may break out of its literal. The statement must prepare, be one
// statement and only read. Input nested deeper than the reader allows (seed
// nested.json) must be refused, not exhaust the stack.
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "JobParams.h"  // the host's reader of --job-params
#include "config/ConditionHelpers.h"
#include "data/TSqlTranslator.h"

namespace {

class MainCatalog : public kvl::SqlCatalog {
 public:
  std::string SchemaOf(const std::string& /*database*/) override { return "main"; }
  kvl::SqlColumnKind ColumnKind(const std::string& /*schema*/, const std::string& /*table*/,
                                const std::string& /*column*/) override {
    return kvl::SqlColumnKind::Text;
  }
};

sqlite3* Database() {
  static sqlite3* db = [] {
    sqlite3* opened = nullptr;
    sqlite3_open(":memory:", &opened);
    sqlite3_exec(opened, "CREATE TABLE ACRTA(TA001 TEXT, TA003 TEXT, TA004 TEXT)", nullptr, nullptr,
                 nullptr);
    return opened;
  }();
  return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::string where = " WHERE TA003 >='20040301'";
  // Only the documented refusal is caught: any other exception escapes and is
  // a finding (the host would abort on it).
  kvl::Variant params;
  try {
    params = kvl::host::ParseJobParams(text);
  } catch (const kvl::host::UsageError&) {
    return 0;
  }
  if (params.HighBound() < 2) return 0;  // no customer filter to read
  const kvl::Variant filter = kvl::GetParamValue(params, 2);
  std::string condition;
  kvl::AddCondition(where, "TA004", filter, condition, 1);
  // A NUL inside a value ends the statement early; the engine refuses such a
  // statement with an error, which the job reports.
  if (where.find('\0') != std::string::npos) return 0;
  MainCatalog catalog;
  std::string sql;
  try {
    sql = kvl::TSqlTranslator(catalog).Translate("SELECT TA001 FROM ACRTA" + where);
  } catch (const kvl::Exception&) {
    return 0;
  }
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(Database(), sql.c_str(), static_cast<int>(sql.size()) + 1,
                                    &statement, &tail);
  const bool oneStatement =
      tail == nullptr || std::string(tail).find_first_not_of(" \t\r\n") == std::string::npos;
  const bool readOnly = statement != nullptr && sqlite3_stmt_readonly(statement);
  sqlite3_finalize(statement);
  if (rc != SQLITE_OK || !oneStatement || !readOnly) {
    std::fprintf(stderr, "statement broken by a job parameter (%s): %s\n",
                 sqlite3_errmsg(Database()), sql.c_str());
    std::abort();
  }
  return 0;
}
