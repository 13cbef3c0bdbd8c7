/*
 * Picks a pyramid level from the source size alone, fetches its grey image and averages the
 * central region of it.
 */
#include "posekit/imagetransform/CentreBrightness.h"

#include "posekit/image/ops/Stats.h"
#include "posekit/imagetransform/ImagePyramid.h"

namespace ov::image {

namespace {

// Levels are halved while both sides exceed this.
constexpr int kMeasuredLevelSide = 200;

} // namespace

int centreBrightnessLevel(int cols, int rows)
{
  int level = 0;
  // Stops as soon as one side fits: 1000 x 300 becomes 500 x 150, level 1.
  while (cols > kMeasuredLevelSide && rows > kMeasuredLevelSide) {
    cols /= 2;
    rows /= 2;
    ++level;
  }
  return level;
}

ov::geom::iRect2D centreBrightnessRegion(int cols, int rows)
{
  return ov::geom::iRect2D(ov::vector::dVector2(cols / 2, rows / 2), ov::vector::iVector2(cols / 2, rows / 2));
}

double centreBrightness(const ImagePyramid& pyramid)
{
  const ov::vector::iVector2 size = pyramid.sourceImageSize();
  const int level = centreBrightnessLevel(size[0], size[1]);
  const auto gray = pyramid.imageY800(ov::vector::iVector2(level, level));
  // Measured from the image's real size, since the pyramid rounds odd halves up: 401 gives 201
  // there but 200 in the level search.
  return ops::stats::mean(*gray, centreBrightnessRegion(gray->cols(), gray->rows()));
}

} // namespace ov::image
