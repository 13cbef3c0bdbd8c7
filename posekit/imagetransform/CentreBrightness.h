#pragma once
// The brightness a gain controller steers by: the mean grey value of the
// centre of a small level of the frame's pyramid, so that its cost does not
// grow with the camera's resolution.
//
// The level is the first whose width or height is at most 200 pixels,
// halving both from level 0 (integer halves): level 0 for an image already
// that small, level 2 (160 x 120) for 640 x 480. The region is half the
// level's width and height, centred on (width / 2, height / 2) with its
// corner rounded half to even: x 40 to 119, y 30 to 89 on 160 x 120.
//
// Reentrant: the pyramid makes the grey level under its own lock.

#include "posekit/numerics/IRect2D.h"

namespace ov::image {

class ImagePyramid;

/// The level (the same on both axes) of a `cols` x `rows` level 0 that is measured.
int centreBrightnessLevel(int cols, int rows);
/// The measured region of a level of `cols` x `rows` pixels.
ov::geom::iRect2D centreBrightnessRegion(int cols, int rows);
/// The mean grey value, 0 to 255, of the region on the measured level's GRAY_8U image.
/// - requires: the pyramid has a source image.
double centreBrightness(const ImagePyramid& pyramid);

} // namespace ov::image
