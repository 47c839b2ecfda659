// The T-SQL translator on arbitrary statements: a statement it cannot take is
// refused with kvl::Exception; nothing else may happen.
#include <string>
#include <string_view>

#include "data/TSqlTranslator.h"
#include "kvl/Exception.h"

namespace {

// Every database is reachable; a column's kind follows its first letter, so
// the rules for text and numeric columns are both reached; a table has rowids
// when its name is longer than three characters.
class AnyCatalog : public kvl::SqlCatalog {
 public:
  std::string SchemaOf(const std::string& database) override {
    return database.empty() ? "main" : database;
  }
  kvl::SqlColumnKind ColumnKind(const std::string& /*schema*/, const std::string& /*table*/,
                                const std::string& column) override {
    switch (column.empty() ? 0 : column[0] % 4) {
      case 1:
        return kvl::SqlColumnKind::Text;
      case 2:
        return kvl::SqlColumnKind::Integer;
      case 3:
        return kvl::SqlColumnKind::Real;
      default:
        return kvl::SqlColumnKind::Unknown;
    }
  }
  bool IsRowidTable(const std::string& /*schema*/, const std::string& table) override {
    return table.size() > 3;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view sql(reinterpret_cast<const char*>(data), size);
  (void)kvl::TokenizeSql(sql, false);
  AnyCatalog catalog;
  for (const bool keepJoinOrder : {false, true}) {
    const kvl::TSqlTranslator translator(catalog, {.keepJoinOrder = keepJoinOrder});
    try {
      (void)translator.Translate(sql);
    } catch (const kvl::Exception&) {
      // refused with a message
    }
  }
  return 0;
}
