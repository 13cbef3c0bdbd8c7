#include "platform/gpu/GpuSupport.h"

#include <atomic>

namespace platform::gpu {

namespace {

// -1: no override (the build's answer), else 0 or 1.
std::atomic<int> g_answer{-1};

} // namespace

bool cudaIsSupported() noexcept
{
  const int answer = g_answer.load(std::memory_order_relaxed);
  return answer == 1;
}

ScopedCudaSupportAnswer::ScopedCudaSupportAnswer(bool supported) noexcept
    : _previous(g_answer.exchange(supported ? 1 : 0))
{
}

ScopedCudaSupportAnswer::~ScopedCudaSupportAnswer()
{
  g_answer.store(_previous);
}

} // namespace platform::gpu
