/*
 * Labels the pool's statistics with its address, logs them on destruction, and resets frames
 * through their own clear().
 */
#include "posekit/cameras/VideoFramePool.h"

#include "posekit/diagnostics/LogMessage.h"

#include <cstdint>
#include <locale>
#include <sstream>

namespace CameraPack {

VideoFramePool::VideoFramePool() = default;

VideoFramePool::~VideoFramePool()
{
  // Inside the destructor the call resolves to this class's report(), and the base pool still
  // exists to supply its statistics.
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  Debug::logMessage(report(), Debug::CodeLocation(__LINE__, __FILE__,
                                                  "CameraPack::VideoFramePool::~VideoFramePool"));
  DEBUG_DESTRUCTOR_GUARD_END
}

std::string VideoFramePool::report() const
{
  std::ostringstream out;
  out.imbue(std::locale::classic());
  // std::hex touches only the address, as the statistics arrive as a finished string.
  out << "VideoFramePool @0x" << std::hex << reinterpret_cast<std::uintptr_t>(this) << '\n'
      << Container::Pool<VideoFramePool, VideoFrame>::report();
  return out.str();
}

void VideoFramePool::resetElement(VideoFrame& frame)
{
  frame.clear();
}

} // namespace CameraPack
