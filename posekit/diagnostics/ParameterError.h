#pragma once
// The error of a parameter operation that cannot be carried out, such as an
// undo with an empty history.

#include <stdexcept>
#include <string>

namespace Property {

class ParameterError : public std::runtime_error
{
public:
  explicit ParameterError(const std::string& message) : std::runtime_error(message) {}
};

} // namespace Property
