/*
 * Turns a picture and its depth map into a line-interleaved stereo picture on the CPU. setTexture
 * splits the caller's buffers into an image and a depth copy; texture() has the current
 * technique's strategy synthesise the second view, then scales both views into the output. The
 * technique must be chosen before setTexture, which splits by it, and texture() needs both a
 * source and a size from initSize.
 */
#include "parallaxa/VX_CPU.h"

#include "parallaxa/detail/BilinearScaling.h"
#include "parallaxa/detail/PixelRows.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <new>

namespace parallaxa {
namespace {

using detail::stride24;
using detail::stride8;

constexpr int kFirstCpuType = 24;
constexpr int kLastCpuType = 29;
constexpr int kSideBySide = 0;
constexpr int kStacked = 1;
constexpr int kSeparate = 2;

int truncatedSize(float value)
{
  // The negated comparison also turns NaN into 0. The int maximum rounds up to 2^31 as a float, so
  // >= shuts out every value whose conversion would be undefined.
  if (!(value > 0.0f) || value >= static_cast<float>(std::numeric_limits<int>::max()))
    return 0;
  return static_cast<int>(value);
}

// Copies rows rows of rowBytes bytes from source (rows sourceRowBytes apart).
void copyRows(unsigned char* destination, std::int64_t rowBytes, const unsigned char* source,
              std::int64_t sourceRowBytes, std::int64_t rows)
{
  for (std::int64_t y = 0; y < rows; ++y)
    std::memcpy(destination + y * rowBytes, source + y * sourceRowBytes,
                static_cast<std::size_t>(rowBytes));
}

} // namespace

VX_CPU::VX_CPU(int family, E_DRIVER_TYPE type, int& code) : DriverSettings(family)
{
  setDriver(type);
  try {
    // Slots 3 to 5 stay null, which is how texture() recognises techniques without a strategy.
    strategies_[kSideBySide] = std::make_unique<VX_CPULR2DD>();
    strategies_[kStacked] = std::make_unique<VX_CPUTB2DD>();
    strategies_[kSeparate] = std::make_unique<VX_CPUSLR2DD>();
    code = 0;
  } catch (const std::bad_alloc&) {
    for (auto& strategy : strategies_)
      strategy.reset();
    code = -4;
  }
}

void VX_CPU::setDriver(E_DRIVER_TYPE type)
{
  if (type >= kFirstCpuType && type <= kLastCpuType)
    technique_ = type - kFirstCpuType;
}

void VX_CPU::initSize(float width, float height)
{
  outputWidth_ = truncatedSize(width);
  outputHeight_ = truncatedSize(height);
}

void VX_CPU::dropSource()
{
  // An empty image_ marks the missing source, so sourceDepthIs8Bit_ may keep its old value.
  image_ = {};
  depth_ = {};
  sourceWidth_ = 0;
  sourceHeight_ = 0;
}

void VX_CPU::setTexture(std::vector<unsigned char*>& buffers, int width, int height, IMG_FORMAT)
{
  // Dropped first, so that each early return below leaves no source instead of the previous one.
  dropSource();
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
    return;
  if (technique_ > kSeparate || buffers.empty())
    return;
  if ((technique_ == kSideBySide && width < 2) || (technique_ == kStacked && height < 2))
    return;
  for (const unsigned char* buffer : buffers)
    if (!buffer)
      return;

  try {
    const std::int64_t bufferRowBytes = stride24(width);
    if (technique_ == kSideBySide) {
      // An odd width loses its last column: width 5 gives w = 2, with the image in pixels 0 and 1
      // and the depth in 2 and 3.
      const int w = width / 2;
      const std::int64_t rowBytes = stride24(w);
      image_.assign(static_cast<std::size_t>(rowBytes * height), 0);
      depth_.assign(image_.size(), 0);
      const unsigned char* last = buffers.back();
      for (std::int64_t y = 0; y < height; ++y) {
        const unsigned char* row = last + y * bufferRowBytes;
        std::memcpy(image_.data() + y * rowBytes, row, static_cast<std::size_t>(3 * w));
        std::memcpy(depth_.data() + y * rowBytes, row + 3 * w, static_cast<std::size_t>(3 * w));
      }
      sourceWidth_ = w;
      sourceHeight_ = height;
    } else if (technique_ == kStacked) {
      // Height 5 gives h = 2: rows 0 and 1 are depth, rows 2 and 3 the image, row 4 is unused.
      const std::int64_t h = height / 2;
      image_.resize(static_cast<std::size_t>(bufferRowBytes * h));
      depth_.resize(image_.size());
      const unsigned char* last = buffers.back();
      copyRows(image_.data(), bufferRowBytes, last + h * bufferRowBytes, bufferRowBytes, h);
      copyRows(depth_.data(), bufferRowBytes, last, bufferRowBytes, h);
      sourceWidth_ = width;
      sourceHeight_ = static_cast<int>(h);
    } else {
      // Even positions hold images, odd ones depth maps: the last of each wins.
      const unsigned char* image = nullptr;
      const unsigned char* depth = nullptr;
      for (std::size_t i = 0; i < buffers.size(); ++i)
        (i % 2 == 0 ? image : depth) = buffers[i];
      // A single buffer brings no depth map and so no source; of three, buffers[2] is the image
      // and buffers[1] the depth.
      if (!depth)
        return;
      image_.assign(image, image + bufferRowBytes * height);
      depth_.assign(depth, depth + stride8(width) * height);
      sourceWidth_ = width;
      sourceHeight_ = height;
    }
    // Techniques 0 and 1 share the 24-bit layout, so a source stays usable when switching between
    // them.
    sourceDepthIs8Bit_ = technique_ == kSeparate;
  } catch (const std::bad_alloc&) {
    // If only the depth copy fails, the image must not stay behind without it.
    dropSource();
  }
}

// The answer points into output_ and holds only until the next call, which clears that buffer
// before its checks.
unsigned char* VX_CPU::texture()
{
  view_ = {};
  output_ = {};
  VX_CPUComputation* strategy = strategies_[static_cast<std::size_t>(technique_)].get();
  // A source laid out for the other depth format would be read out of bounds.
  if (!strategy || image_.empty() || sourceDepthIs8Bit_ != (technique_ == kSeparate))
    return nullptr;
  if (outputWidth_ <= 0 || outputHeight_ <= 0)
    return nullptr;

  try {
    const std::int64_t outputRowBytes = stride24(outputWidth_);
    output_.assign(static_cast<std::size_t>(outputRowBytes * outputHeight_), 0);
    view_.assign(image_.size(), 0);
  } catch (const std::bad_alloc&) {
    view_ = {};
    output_ = {};
    return nullptr;
  }

  strategy->compute(image_.data(), depth_.data(), view_.data(), sourceWidth_, sourceHeight_, 0);

  // Each view's rows go straight to their interleaved places.
  const std::int64_t outputRowBytes = stride24(outputWidth_);
  // Height 5 gives two rows a view: the image in rows 0 and 2, the synthesised view in 1 and 3.
  // Height 1 gives none, and the zeroed row is returned.
  const int viewHeight = outputHeight_ / 2;
  if (viewHeight > 0) {
    detail::scaleBilinear(image_.data(), sourceWidth_, sourceHeight_, output_.data(), outputWidth_,
                          viewHeight, 2 * outputRowBytes);
    detail::scaleBilinear(view_.data(), sourceWidth_, sourceHeight_,
                          output_.data() + outputRowBytes, outputWidth_, viewHeight,
                          2 * outputRowBytes);
  }
  return output_.data();
}

} // namespace parallaxa
