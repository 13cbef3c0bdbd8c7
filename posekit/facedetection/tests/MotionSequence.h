#pragma once
// Synthetic grey frames for the motion detector tests and benchmark: a static
// textured scene with a pinhole lens chain, in which chosen patches brighten,
// and its pyramid levels made by halving as a frame's pyramid makes them.

#include "posekit/image/Image.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/numerics/IRect2D.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace posekit::test {

/// The static scene: a texture that varies inside every patch, between 40 and 167.
inline std::uint8_t scenePixel(int x, int y)
{
  return static_cast<std::uint8_t>(40 + (x * 7 + y * 13 + ((x / 5) ^ (y / 3)) * 3) % 128);
}

/// A cols x rows frame of the scene, the pixels of `bright` raised by `step`, with a pinhole
/// lens chain (principal point at the centre, no distortion).
inline std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>
sceneFrame(int cols, int rows, const std::vector<ov::geom::iRect2D>& bright = {}, int step = 40)
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y) {
    std::uint8_t* row = image->rowPointer(y);
    for (int x = 0; x < cols; ++x) {
      int v = scenePixel(x, y);
      for (const ov::geom::iRect2D& r : bright)
        if (r.contains(ov::vector::iVector2(x, y)))
          v += step;
      row[x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
    }
  }
  image->setLensParameters(ov::image::coords::LensParameters(
      500.0, 500.0, (cols - 1) / 2.0, (rows - 1) / 2.0, 0.0, 0.0, cols, rows));
  return image;
}

/// The level (n, n) of `source` by n linear halvings (each takes a size s to (s + 1) / 2),
/// each recorded in the chain.
inline std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>
halvedImage(const std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>>& source, int n)
{
  std::shared_ptr<const ov::image::Image<ov::image::GRAY_8U>> level = source;
  for (int k = 0; k < n; ++k) {
    auto next = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(
        ov::vector::iVector2((level->cols() + 1) / 2, (level->rows() + 1) / 2));
    ov::image::ops::geom::resize(*level, *next, ov::image::ops::InterpolationMode::linear());
    level = next;
  }
  return level;
}

} // namespace posekit::test
