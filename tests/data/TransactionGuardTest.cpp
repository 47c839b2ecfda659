// The transaction guard on a real SQLite file: a row written in its scope stays
// only when the scope committed, however the scope was left.
#include "data/TransactionGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "data/DataFixture.h"

namespace kvl {
namespace {

class TransactionGuardTest : public testing::ConnectedDataTest {
 protected:
  void SetUp() override {
    ConnectedDataTest::SetUp();
    db_.UseDatabase("DEMO", std::chrono::seconds(1));
  }

  void InsertRow() {
    query_.SetSQLText("INSERT INTO DEMO.dbo.ACRMB (MB001) VALUES ('C1')");
    query_.ExecSQL();
  }

  int Rows() {
    query_.SetSQLText("SELECT COUNT(*) FROM DEMO.dbo.ACRMB");
    query_.Open();
    const int rows = static_cast<int>(query_.Fields(0).AsInteger());
    query_.Close();
    return rows;
  }
};

TEST_F(TransactionGuardTest, KeepsTheRowOnlyWhenCommitted) {
  enum class Exit { Commit, Return, Raise, RollbackThenCommit };
  const struct {
    Exit exit;
    int rows;
  } cases[] = {
      {Exit::Commit, 1},
      {Exit::Return, 0},
      {Exit::Raise, 0},
      {Exit::RollbackThenCommit, 0},  // the commit finds no transaction and raises
  };
  for (const auto& c : cases) {
    try {
      TransactionGuard transaction(db_);
      InsertRow();
      if (c.exit == Exit::Raise) throw std::runtime_error("body failed");
      if (c.exit == Exit::RollbackThenCommit) transaction.Rollback();
      if (c.exit != Exit::Return) transaction.Commit();
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(db_.InTransaction()) << static_cast<int>(c.exit);
    EXPECT_EQ(Rows(), c.rows) << static_cast<int>(c.exit);
    query_.SetSQLText("DELETE FROM DEMO.dbo.ACRMB");
    query_.ExecSQL();
  }
}

TEST_F(TransactionGuardTest, AStartThatFailsLeavesTheConstructor) {
  db_.StartTransaction();
  EXPECT_THROW(TransactionGuard{db_}, EDatabaseError);
  EXPECT_TRUE(db_.InTransaction());  // the transaction already open is left alone
  db_.Rollback();
}

}  // namespace
}  // namespace kvl
