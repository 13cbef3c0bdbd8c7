#include "posekit/image/movie/MovieFramework.h"

#include <atomic>

namespace ov::image::io::movie {

namespace {
std::atomic<int> g_initializationCount{0};
} // namespace

void initialize()
{
  g_initializationCount.fetch_add(1, std::memory_order_acq_rel);
}

bool isInitialized() noexcept
{
  return initializationCount() > 0;
}

int initializationCount() noexcept
{
  return g_initializationCount.load(std::memory_order_acquire);
}

ImageCode bestImageCode(std::uint32_t codec, std::int16_t depth) noexcept
{
  if (codec != RAW_CODEC)
    return RGB_24U;
  switch (depth) {
  case 1:
  case 33: return BIT;
  case 32: return ARGB_32U;
  case 40: return GRAY_8U;
  default: return RGB_24U;
  }
}

} // namespace ov::image::io::movie
