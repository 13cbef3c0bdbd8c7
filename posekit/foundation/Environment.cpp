/*
 * Looks up variables through the platform layer, with a variant that falls back to a default.
 */
#include "posekit/foundation/Environment.h"

#include "platform/environment/Environment.h"

namespace ov::platform {

using ov::string::String;

bool readEnvironmentVariable(const String& name, String& value)
{
  const auto bytes = ::platform::environment::variable(name.toUtf8());
  if (!bytes)
    return false;
  value = *bytes;
  return true;
}

String environmentVariable(const String& name, const String& defaultValue)
{
  String value;
  // Set but empty counts as unset here, whereas readEnvironmentVariable returns true for it.
  if (!readEnvironmentVariable(name, value) || value.isEmpty())
    return defaultValue;
  return value;
}

} // namespace ov::platform
