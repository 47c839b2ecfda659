// The process environment with one variable set for a test: a run reads its
// settings through the environment seam (platform/Env.h), not the process's own
// environment, so a test installs this with ScopedEnv.
#pragma once

#include <string>
#include <utility>

#include "platform/Env.h"

namespace kvl::testing {

// Every other variable is `next`'s (the process's own when none).
class VariableEnv : public Env {
 public:
  VariableEnv(std::string name, std::string value, Env* next = nullptr)
      : name_(std::move(name)), value_(std::move(value)), next_(next) {}
  std::string Variable(const std::string& name) override {
    if (name == name_) return value_;
    return next_ != nullptr ? next_->Variable(name) : Env::Variable(name);
  }

 private:
  std::string name_;
  std::string value_;
  Env* next_;
};

}  // namespace kvl::testing
