// The process environment with one variable set for a test: a run reads its
// settings through the environment seam (platform/Env.h), not the process's own
// environment, so a test installs this with ScopedEnv.
#pragma once

#include <string>
#include <utility>

#include "platform/Env.h"

namespace kvl::testing {

class VariableEnv : public Env {
 public:
  VariableEnv(std::string name, std::string value)
      : name_(std::move(name)), value_(std::move(value)) {}
  std::string Variable(const std::string& name) override {
    return name == name_ ? value_ : Env::Variable(name);
  }

 private:
  std::string name_;
  std::string value_;
};

}  // namespace kvl::testing
