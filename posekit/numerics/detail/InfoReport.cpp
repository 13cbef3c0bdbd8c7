#include "posekit/numerics/detail/InfoReport.h"

#include "posekit/foundation/Environment.h"

#include <cstdio>

namespace ov::numerics::detail {

namespace {
int readLevel()
{
  const std::string text =
      ov::platform::environmentVariable("OV_LOGGING_LEVEL", "2").toStdString();
  if (text.size() == 1 && text[0] >= '0' && text[0] <= '3')
    return text[0] - '0';
  return 2;
}
} // namespace

bool infoReportsEnabled()
{
  static const int level = readLevel();
  return level >= 2;
}

void writeInfoReport(const std::string& text, const char*)
{
  // With no log slot connected the library log goes to the debugger output,
  // which is the standard error stream here: the message and a line feed.
  std::fputs(text.c_str(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

} // namespace ov::numerics::detail
