#pragma once
// Helpers of the gradient feature tests: float images from a function of the
// pixel position, a chain to tell copied chains apart, and the failures of
// both error families.

#include "posekit/image/HomographyTransform.h"
#include "posekit/image/Image.h"
#include "posekit/image/primitives/PrimitiveStatus.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"
#include "posekit/numerics/tests/OlderFailure.h"

#include <ostream>
#include <string>

namespace posekit::test {

template <ov::image::ImageCode C = ov::image::GRAY_32F, class F>
ov::image::Image<C> imageOf(int cols, int rows, F value)
{
  ov::image::Image<C> image(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.pixelAt(x, y).set(
          static_cast<typename ov::image::ImageCodeTraits<C>::PixelValue>(value(x, y)));
  return image;
}

/// Gives image a chain of one scaling homography (2, 3) with translation (5, 7).
inline void giveChain(ov::image::ImageBase& image)
{
  image.appendTransform(ov::image::coords::HomographyTransform(ov::vector::dVector2(2.0, 3.0),
                                                               ov::vector::dVector2(5.0, 7.0)),
                        true);
}

/// "IPP function call failed: " + the text of status, as the older family reports it.
inline OlderFailure olderStatusFailure(int status)
{
  return OlderFailure{"Fatal Error", "IPP function call failed: ",
                      ov::image::detail::statusText(status).toStdString(), true};
}

/// A failed precondition of the older family.
inline OlderFailure olderPrecondition(const std::string& expression)
{
  return OlderFailure{"Fatal Error", "Precondition failure: " + expression, expression, true};
}

inline bool operator==(const OlderFailure& a, const OlderFailure& b)
{
  return a.title == b.title && a.message == b.message && a.details == b.details &&
         a.fatal == b.fatal;
}

inline std::ostream& operator<<(std::ostream& os, const OlderFailure& f)
{
  return os << "{" << f.title << " | " << f.message << " | " << f.details << " | " << f.fatal
            << "}";
}

} // namespace posekit::test
