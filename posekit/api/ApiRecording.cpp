/*
 * Stops a recorder in up to two bounded waits, both taking their limit from one process-wide
 * atomic.
 */
#include "posekit/api/ApiRecording.h"

#include "posekit/api/ApiFrame.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <atomic>

namespace ov::miravue {

namespace {

constexpr int kDefaultStopLimitMs = 60000;
std::atomic<int> g_stopLimitMs{kDefaultStopLimitMs};

} // namespace

int recorderStopLimitMs() noexcept { return g_stopLimitMs.load(); }

void setRecorderStopLimitMs(int limit_ms) noexcept { g_stopLimitMs.store(limit_ms); }

bool stopRecorderWithinLimit(CameraPack::SequenceRecorderClientInterface& recorder, bool waitUntilFinished,
                             const ApiSite& site)
{
  // Read once, so a change meanwhile cannot give the two waits different limits.
  const int limit = recorderStopLimitMs();
  bool finished = recorder.stopRecording(limit);
  // After a failed stop the idle wait is skipped, so that call waits for one limit, not two.
  if (finished && waitUntilFinished)
    finished = recorder.waitTillIdle(limit);
  if (!finished)
    site.warn("Timeout trying to stop recording");
  return finished;
}

} // namespace ov::miravue
