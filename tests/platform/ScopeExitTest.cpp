// The scope guard: its cleanup runs once on every way out of the scope, and an
// exception unwinding the scope is never replaced by one from the cleanup.
#include "platform/ScopeExit.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kvl {
namespace {

TEST(ScopeExitTest, CleanupRunsOnceOnEveryWayOut) {
  int cleanups = 0;
  {
    const ScopeExit guard([&] { ++cleanups; });
  }
  EXPECT_EQ(cleanups, 1);
  try {
    const ScopeExit guard([&] { ++cleanups; });
    throw std::runtime_error("work failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(cleanups, 2);
}

TEST(ScopeExitTest, TheExceptionOfTheWorkWinsOverTheCleanups) {
  const auto run = [](bool workFails) {
    try {
      const ScopeExit guard([] { throw std::runtime_error("cleanup failed"); });
      if (workFails) throw std::runtime_error("work failed");
    } catch (const std::runtime_error& error) {
      return std::string(error.what());
    }
    return std::string("nothing raised");
  };
  EXPECT_EQ(run(true), "work failed");
  EXPECT_EQ(run(false), "cleanup failed");
}

}  // namespace
}  // namespace kvl
