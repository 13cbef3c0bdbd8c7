/*
 * Combines the library's threading defaults with the environment and passes them to two receivers:
 * the OpenMP run time gets a settings text, the library's own loops get numbers. setDefaults
 * serves both, while applyToLoops reads the environment for itself and can be used alone.
 */
#include "posekit/foundation/OpenMpDefaults.h"

#include "posekit/foundation/Environment.h"
#include "posekit/foundation/Logging.h"
#include "posekit/foundation/ParallelFor.h"

#include "platform/openmp/OpenMpRuntime.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>

namespace ov::thread::openmp {

using ov::string::String;

namespace {

/// The variable's value when it is a decimal number of 32 bits, without sign.
std::optional<std::uint32_t> environmentNumber(const char* name)
{
  String text;
  if (!ov::platform::readEnvironmentVariable(String(name), text))
    return std::nullopt;
  const std::string digits = text.toStdString();
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Parsing stops at the first character that is no digit, so the end must be compared too:
  // "200ms" is refused, as are "-1" and numbers beyond 32 bits.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return value;
}

} // namespace

Defaults libraryDefaults(int cores, int logicalProcessors)
{
  Defaults defaults;
  defaults.blockTime = 0;
  int threads = cores > 0 ? cores : 1;
  // 8 cores with 8 logical processors give 7 threads, 8 with 16 give 8. A core count of 0 or less
  // counts as 1, which is never reduced.
  if (threads == logicalProcessors && threads > 1)
    --threads;
  defaults.threadCount = static_cast<std::uint32_t>(threads);
  return defaults;
}

void startRuntime() { ::platform::openmp::startWithProcessAffinity(); }

String settingsText(const Defaults& defaults)
{
  const String blockTime = ov::platform::environmentVariable(
      String("KMP_BLOCKTIME"), String::number(static_cast<unsigned>(defaults.blockTime)));
  String text = String("KMP_BLOCKTIME=") + blockTime;
  String threadCount;
  // Tests whether the variable exists, not whether it has text, so an empty setting is not
  // replaced by the default.
  if (!ov::platform::readEnvironmentVariable(String("OMP_NUM_THREADS"), threadCount) &&
      defaults.threadCount != 0)
    threadCount = String::number(static_cast<unsigned>(defaults.threadCount));
  if (!threadCount.isEmpty())
    text += String("|OMP_NUM_THREADS=") + threadCount;
  return text;
}

void setDefaults(const Defaults& defaults)
{
  const String text = settingsText(defaults);
  OV_LOG(2, String("Setting OpenMP defaults to ") + text);
  ::platform::openmp::setDefaults(text.toStdString());
  applyToLoops(defaults);
}

void applyToLoops(const Defaults& defaults)
{
  // The run time fixes its spinning when it is loaded; the library's own loops take the
  // block time now.
  const std::optional<std::uint32_t> blockTime = environmentNumber("KMP_BLOCKTIME");
  // A value that is no plain number leaves the loops on the default, although settingsText still
  // passes it on unchanged.
  ov::thread::setLoopBlockTime(std::chrono::milliseconds(blockTime.value_or(defaults.blockTime)));
  const std::optional<std::uint32_t> limit = environmentNumber("OMP_THREAD_LIMIT");
  // Capped before the cast because the loops require a limit that is not negative; 0 means no
  // limit, whether set or absent.
  ov::thread::setLoopThreadLimit(
      limit ? static_cast<int>(std::min<std::uint32_t>(*limit, std::numeric_limits<int>::max())) : 0);
}

void checkThreadCount(int requested, bool& differs, int& maximum)
{
  maximum = ::platform::openmp::maxThreads();
  differs = requested != 0 && requested != maximum;
}

} // namespace ov::thread::openmp
