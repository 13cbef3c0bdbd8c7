#pragma once
// videoLib::selectDisplayImage: which image of a frame's pyramid a display
// shows. It prefers a code the pyramid already holds and the backend shows
// directly, at the level whose size suits the display, with the fewest bits
// per pixel; when the pyramid holds none of those codes it picks the cheapest
// conversion of a held code by a fixed cost table. It only asks the pyramid
// what it holds and never makes an image: fetching the chosen one does.
//
//   const DisplayImageChoice choice = selectDisplayImage(pyramid, {640, 480}, gray, colour, false, true);
//   auto image = pyramid.image(choice.code, choice.level, choice.method);
//
// Reentrant; the pyramid's own lock guards its queries.

#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Vector.h"

#include <vector>

namespace ov::image {
class ImagePyramid;
}

namespace videoLib {

struct DisplayImageChoice
{
  ov::image::ImageCode code = ov::image::GRAY_8U;
  /// A level whose two components are equal.
  ov::vector::iVector2 level{0, 0};
  /// The pyramid's conversion method, 1 or 0.
  int method = 1;
};

/// The image to show of pyramid in a display of display_size whose backend shows gray_codes
/// and colour_codes directly; colour_wanted is false in the display's grey colour mode.
/// - requires: the pyramid holds a source image (its own precondition).
DisplayImageChoice selectDisplayImage(const ov::image::ImagePyramid& pyramid, const ov::vector::iVector2& display_size,
                                      const std::vector<ov::image::ImageCode>& gray_codes,
                                      const std::vector<ov::image::ImageCode>& colour_codes, bool uses_opengl,
                                      bool colour_wanted);

} // namespace videoLib
