/*
 * Formats a failed argument check as source, line and message: "eod\\serializable", 12 and "bad"
 * give "eod\\serializable:12: bad".
 */
#include "posekit/outputdata/detail/ArgumentCheck.h"

#include <stdexcept>
#include <string>

namespace ov::eod::detail {

void throwInvalidArgument(const char* source, int line, const char* message)
{
  throw std::invalid_argument(std::string(source) + ":" + std::to_string(line) + ": " + message);
}

} // namespace ov::eod::detail
