// Base of every exception the program raises on purpose. Subsystems derive their own classes
// (EItemCollectionException, EUdbDatabaseError, ...) so that callers can catch by subsystem.
#pragma once

#include <stdexcept>
#include <string>

namespace twk {

class ETwkException : public std::runtime_error {
public:
  explicit ETwkException(const std::string& Message) : std::runtime_error(Message) {}
};

// A text that should have been a number, a class name that is not registered, and the like:
// the toolkit's conversion errors.
class EConvertError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

// Raised when a class name is not in a registry ("Class TFoo not found").
class EClassNotFound : public ETwkException {
public:
  using ETwkException::ETwkException;
};

// An internal error of the program ("raise program error").
class EProgramError : public ETwkException {
public:
  using ETwkException::ETwkException;
};

}  // namespace twk
