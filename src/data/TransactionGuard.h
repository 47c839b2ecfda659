// TransactionGuard: one transaction on a connection, rolled back when the guard
// goes out of scope without Commit, on every path out of that scope.
//
// Contract:
// - The constructor starts the transaction; an error doing so leaves it.
// - Commit commits; an error committing leaves Commit and the transaction is
//   still rolled back by the guard.
// - Rollback rolls back now, once; an error rolling back is dropped (the
//   transaction ends with the connection anyway). The destructor does the same
//   unless Commit succeeded or Rollback already ran.
#pragma once

#include "data/KvADO.h"

namespace kvl {

class TransactionGuard {
 public:
  explicit TransactionGuard(TKvADOConnection& connection) : connection_(connection) {
    connection_.StartTransaction();
  }
  ~TransactionGuard() { Rollback(); }
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;

  void Commit() {
    connection_.Commit();
    done_ = true;
  }

  void Rollback() noexcept {
    if (done_) return;
    done_ = true;
    try {
      connection_.Rollback();
    } catch (...) {
      // a failed rollback changes nothing for the caller
    }
  }

 private:
  TKvADOConnection& connection_;
  bool done_ = false;
};

}  // namespace kvl
