#include "posekit/foundation/OpenMpDefaults.h"

#include "posekit/foundation/Environment.h"
#include "posekit/foundation/Logging.h"

#include "platform/openmp/OpenMpRuntime.h"

namespace ov::thread::openmp {

using ov::string::String;

Defaults libraryDefaults(int cores, int logicalProcessors)
{
  Defaults defaults;
  defaults.blockTime = 0;
  int threads = cores > 0 ? cores : 1;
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
}

void checkThreadCount(int requested, bool& differs, int& maximum)
{
  maximum = ::platform::openmp::maxThreads();
  differs = requested != 0 && requested != maximum;
}

} // namespace ov::thread::openmp
