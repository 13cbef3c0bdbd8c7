/*
 * Tests and writes numerics reports at one shared level, so a caller can skip building a text the
 * log would drop.
 */
#include "posekit/numerics/detail/InfoReport.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/String.h"

namespace ov::numerics::detail {

namespace {
constexpr int kInformation = 2;
}

bool infoReportsEnabled()
{
  return ov::debug::log::loggingLevel() >= kInformation;
}

void writeInfoReport(const std::string& text, const char* function)
{
  ov::debug::log::log(kInformation, ov::string::String(text), function);
}

} // namespace ov::numerics::detail
