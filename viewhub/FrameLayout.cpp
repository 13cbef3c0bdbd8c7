/*
 * Describes a frame's memory as planes and, where rows run bottom-up, reorders them in place.
 * layoutPlanes only computes addresses; flipRows then works from the steps and addresses it left,
 * so it must come second.
 */
#include "viewhub/FrameLayout.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace viewhub {

int layoutPlanes(ovImageInfo& info, std::int32_t code, int width, int height, std::uint8_t* a,
                 std::int32_t pitch)
{
  info.format = code;
  info.res.w = width;
  info.res.h = height;
  for (int i = 0; i < 4; ++i) {
    info.step_bytes[i] = 0;
    info.plane_addr[i] = nullptr;
  }
  if (!a || pitch == 0 || height <= 0)
    return 0;
  const std::ptrdiff_t p = pitch;
  switch (code) {
  case OV_API_IMAGECODE_BGRA_32U:
  case OV_API_IMAGECODE_ARGB_32U:
  case OV_API_IMAGECODE_BGR_24U:
  case OV_API_IMAGECODE_RGB_24U:
  case OV_API_IMAGECODE_GRAY_16U:
  case OV_API_IMAGECODE_GRAY_8U:
  case OV_API_IMAGECODE_YUY2:
    info.step_bytes[0] = pitch;
    // With pitch -100 and 4 rows the top row is at a + 300, and adding the step walks down to a.
    info.plane_addr[0] = p < 0 ? a + std::abs(p) * (height - 1) : a;
    return 1;
  case OV_API_IMAGECODE_I420:
    info.step_bytes[0] = pitch;
    info.plane_addr[0] = a;
    info.step_bytes[1] = pitch / 2;
    info.plane_addr[1] = a + height * p;
    info.step_bytes[2] = pitch / 2;
    // For 640 x 480 with pitch 640, U starts at 307200 and V at 307200 + 240 * 320 = 384000.
    info.plane_addr[2] = a + height * p + (height / 2) * (p / 2);
    return 3;
  default:
    return 0;
  }
}

void flipRows(ovImageInfo& info, std::vector<std::uint8_t>& scratch)
{
  for (int i = 0; i < 4; ++i) {
    const std::ptrdiff_t step = info.step_bytes[i];
    if (!info.plane_addr[i] || step >= 0)
      continue;
    // The chroma planes of I420 have half the rows.
    const int rows = (info.format == OV_API_IMAGECODE_I420 && i > 0) ? info.res.h / 2 : info.res.h;
    const std::size_t rowBytes = std::size_t(-step);
    auto* top = static_cast<std::uint8_t*>(info.plane_addr[i]);
    // The step is negative, so this goes back to the start of the plane's memory.
    std::uint8_t* lowest = top + (rows - 1) * step;
    if (scratch.size() < rowBytes)
      scratch.resize(rowBytes);
    // With an odd number of rows the middle one stays where it is.
    for (int lo = 0, hi = rows - 1; lo < hi; ++lo, --hi) {
      std::uint8_t* a = lowest + std::ptrdiff_t(lo) * std::ptrdiff_t(rowBytes);
      std::uint8_t* b = lowest + std::ptrdiff_t(hi) * std::ptrdiff_t(rowBytes);
      std::memcpy(scratch.data(), a, rowBytes);
      std::memcpy(a, b, rowBytes);
      std::memcpy(b, scratch.data(), rowBytes);
    }
    info.plane_addr[i] = lowest;
    info.step_bytes[i] = std::int32_t(rowBytes);
  }
}

} // namespace viewhub
