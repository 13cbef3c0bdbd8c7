/*
 * Completes a thread's start by polling the worker's set-up flag every millisecond, and compiles
 * the four source and destination pairings that the header declares extern.
 */
#include "posekit/videopipe/VideoPipeThread.h"

#include <chrono>
#include <thread>

namespace VideoPipePack::Private {

bool VideoPipeThreadInterface::start()
{
  if (!CleanThread::start())
    return false;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(startTimeLimitMs());
  while (!_setUpDone.load() && loopRunning() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The flag decides, not the reason the wait ended; after a timeout the worker may still be
  // running.
  return _setUpDone.load();
}

template class VideoPipeThread<DataMakerSourcePolicy, NextDestinationPolicy>;
template class VideoPipeThread<DataMakerSourcePolicy, EndPointDestinationPolicy>;
template class VideoPipeThread<BufferSourcePolicy, NextDestinationPolicy>;
template class VideoPipeThread<BufferSourcePolicy, EndPointDestinationPolicy>;

} // namespace VideoPipePack::Private
