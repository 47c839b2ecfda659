// What a number column keeps of a written value and what a read gives back,
// and the installation's collation on the SQLite engine: the rules by which
// the system may hold a value in place of reading it again.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "data/DataFixture.h"
#include "data/DbEngine.h"
#include "data/StoredNumbers.h"

namespace kvl {
namespace {

TEST(StoredNumbersTest, StorageComesFromTheDeclaredTypeOrTheServersMetadata) {
  struct Case {
    NumberStorage storage;
    NumberStorage::Form form;
    int scale;
  };
  const Case cases[] = {
      {StorageOfDeclaredType("DECIMAL(18,2)", 0), NumberStorage::Form::Decimal, 2},
      {StorageOfDeclaredType("numeric( 10 , 6 )", 15), NumberStorage::Form::Decimal, 6},
      {StorageOfDeclaredType("REAL", 0), NumberStorage::Form::Double, 0},
      {StorageOfDeclaredType("INTEGER", 0), NumberStorage::Form::Unknown, 0},
      {StorageOfDeclaredType("DECIMAL", 0), NumberStorage::Form::Unknown, 0},
      {StorageOfServerType("decimal", 2), NumberStorage::Form::Decimal, 2},
      {StorageOfServerType("money", -1), NumberStorage::Form::Decimal, 4},
      {StorageOfServerType("float", -1), NumberStorage::Form::Double, 0},
      {StorageOfServerType("real", -1), NumberStorage::Form::Unknown, 0},
      {StorageOfServerType("int", 0), NumberStorage::Form::Unknown, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].storage.form, cases[i].form);
    if (cases[i].form == NumberStorage::Form::Decimal) {
      EXPECT_EQ(cases[i].storage.scale, cases[i].scale);
    }
  }
}

TEST(StoredNumbersTest, AValueReadsBackAsStoredOrNotAtAll) {
  const NumberStorage twoDecimals{NumberStorage::Form::Decimal, 2, 0};
  const NumberStorage twoDecimalsBy15{NumberStorage::Form::Decimal, 2, 15};
  const NumberStorage exact{NumberStorage::Form::Double, 0, 0};
  const NumberStorage by15{NumberStorage::Form::Double, 0, 15};
  struct Case {
    NumberStorage storage;
    double written;
    std::optional<double> read;
  };
  const Case cases[] = {
      {twoDecimals, 55555555.55 - 55555555.00, 0.55},
      {twoDecimals, -100.126, -100.13},
      {twoDecimals, 0.004, 0.0},
      {twoDecimals, 1.005, std::nullopt},   // 100.49999999999999 scaled: a tie to an engine
      {twoDecimals, -2.675, std::nullopt},  // the same below zero
      {twoDecimals, 1e20, std::nullopt},
      {twoDecimalsBy15, 3.1, 3.1},
      {exact, 0.1 + 0.2, 0.1 + 0.2},
      {by15, 0.1 + 0.2, 0.3},
      {by15, 202.29999999999998, 202.3},
      {by15, 2e13, std::nullopt},  // beyond what the driver's reading is known for
      {NumberStorage{}, 1.0, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(AsStoredAndRead(cases[i].storage, cases[i].written), cases[i].read);
  }
  EXPECT_EQ(AsRead(15, 0.30000000000000004), 0.3);
  EXPECT_EQ(AsRead(0, 0.30000000000000004), 0.30000000000000004);
}

class CollationTest : public testing::DataFolderTest {
 protected:
  // The columns of the statement's first row joined by blanks, on the
  // embedded engine opened with the collation `setting`.
  std::string Value(const std::string& setting, const std::string& sql) {
    TKvADOConnection db("dbBatch");
    RunSettings run;
    run.collation = setting;
    db.SetRunSettings(run);
    db.SetConnectionString(ConnectionString());
    db.Open();
    TKvADOQuery query("q");
    query.SetConnection(&db);
    query.SetSQLText(sql);
    query.Open();
    std::string values;
    for (int i = 0; i < query.FieldCount(); ++i) {
      values += (i == 0 ? "" : " ") + query.Fields(i).AsString();
    }
    return values;
  }
};

TEST_F(CollationTest, CaseInsensitiveSettingIgnoresCaseAndStillTrailingBlanks) {
  const std::string sql =
      "SELECT CASE WHEN 'Ab  ' = 'aB' THEN 'equal' ELSE 'different' END AS A, "
      "CASE WHEN 'Ab' LIKE 'a%' THEN 'like' ELSE 'unlike' END AS B, "
      "CASE WHEN 'Ab' = 'Ac' THEN 'same' ELSE 'apart' END AS C";
  EXPECT_EQ(Value("case-insensitive", sql), "equal like apart");
  EXPECT_EQ(Value("", sql), "different unlike apart");
  EXPECT_EQ(Value("Binary", sql), "different unlike apart");
  EXPECT_THROW(Value("accent-insensitive", sql), EDBEngineError);
}

}  // namespace
}  // namespace kvl
