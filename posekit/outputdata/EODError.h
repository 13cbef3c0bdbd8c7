#pragma once
// The errors of the engine output records.
//
// Argument checks throw std::invalid_argument instead (see
// detail/ArgumentCheck.h); these classes report records that cannot be
// written, read or created.

#include <stdexcept>
#include <string>

namespace ov::eod {

/// Base of the output-data errors; errorName() answers the class name.
class EODError : public std::runtime_error
{
public:
  explicit EODError(const std::string& message) : std::runtime_error(message) {}
  virtual const char* errorName() const noexcept;
};

/// A record cannot be written, read, created or registered.
class SerializableError : public EODError
{
public:
  explicit SerializableError(const std::string& message) : EODError(message) {}
  const char* errorName() const noexcept override;
};

} // namespace ov::eod
