#include "platform/environment/Environment.h"

#include <cstdlib>

namespace platform::environment {

std::optional<std::string> variable(const std::string& name)
{
  // A name with a NUL byte or "=" cannot name any variable.
  if (name.empty() || name.find('\0') != std::string::npos || name.find('=') != std::string::npos)
    return std::nullopt;
  const char* value = std::getenv(name.c_str());
  if (!value)
    return std::nullopt;
  return std::string(value);
}

} // namespace platform::environment
