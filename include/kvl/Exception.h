// The exception classes that cross module boundaries: the general exception
// class of the platform and the variant errors. A host or a job library catches
// `kvl::Exception` (or `std::exception`) and reads `what()`, which is UTF-8 text.
//
// Every class reports its own name through ClassName(), which diagnostics such
// as the alert log write out ("Exception is EVariantTypeCastError").
#pragma once

#include <stdexcept>
#include <string>

namespace kvl {

// The platform's general exception class. Internal configuration errors of the
// system are raised as this class with a fixed text.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
  virtual const char* ClassName() const noexcept { return "Exception"; }
  std::string Message() const { return what(); }
};

// Any failure of a variant operation.
class EVariantError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EVariantError"; }
};

// A value could not be converted to the wanted kind; the message names the value
// and the kind ("Could not convert variant of type (String) 'abc' into type (Double)").
class EVariantTypeCastError : public EVariantError {
 public:
  using EVariantError::EVariantError;
  const char* ClassName() const noexcept override { return "EVariantTypeCastError"; }
};

// An array index outside the bounds, or an array operation on a value that is no array.
class EVariantBoundsError : public EVariantError {
 public:
  using EVariantError::EVariantError;
  const char* ClassName() const noexcept override { return "EVariantBoundsError"; }
};

}  // namespace kvl
