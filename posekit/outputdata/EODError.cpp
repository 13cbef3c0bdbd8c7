/*
 * Each error class answers its own name through the virtual errorName().
 */
#include "posekit/outputdata/EODError.h"

namespace ov::eod {

const char* EODError::errorName() const noexcept
{
  return "EODError";
}

const char* SerializableError::errorName() const noexcept
{
  return "SerializableError";
}

} // namespace ov::eod
