// The platform's exception classes beyond those of kvl/Exception.h: operating
// system errors, input/output errors, registry read errors and the abstract-call
// error. Each carries the failing value in its message and reports its class
// name through ClassName().
#pragma once

#include <string>

#include "kvl/Exception.h"

namespace kvl {

// An operating-system call failed; Code() is its error number (errno).
class EOSError : public Exception {
 public:
  EOSError(const std::string& message, int code) : Exception(message), code_(code) {}
  const char* ClassName() const noexcept override { return "EOSError"; }
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// A file read or write failed; Code() is its error number (errno).
class EInOutError : public Exception {
 public:
  EInOutError(const std::string& message, int code) : Exception(message), code_(code) {}
  const char* ClassName() const noexcept override { return "EInOutError"; }
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

// A registry value could not be read as asked (for instance a text read of a
// dword value). The message names the key and the value.
class ERegistryException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ERegistryException"; }
};

// An operation called on a class that does not implement it.
class EAbstractError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAbstractError"; }
};

// A text could not be converted to a number or a date.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EConvertError"; }
};

}  // namespace kvl
