#pragma once
// Helpers of the geometric operations' tests: chains with a camera, a lens
// polynomial and 2-D steps, images of any code filled with a pattern, and
// comparisons of the pixel bytes of two images.

#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/Image.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/numerics/Polynomial.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace posekit::test {

/// Every image code.
inline const std::vector<ov::image::ImageCode>& allImageCodes()
{
  using namespace ov::image;
  static const std::vector<ImageCode> codes{BIT,      BGRA_32U, ARGB_32U, BGR_24U,
                                            RGB_24U,  GRAY_16U, GRAY_32U, GRAY_64U,
                                            GRAY_32F, GRAY_64F, GRAY_8S,  GRAY_16S,
                                            GRAY_32S, GRAY_8U,  I420,     YUY2};
  return codes;
}

inline ov::matrix::dMatrix3x3 cameraMatrix(double fx, double fy, double ox, double oy,
                                           double skew = 0.0)
{
  return ov::matrix::dMatrix3x3(fx, skew, ox, 0.0, fy, oy, 0.0, 0.0, 1.0);
}

/// A chain with camera matrix K and, when coeffs is not empty, the radial polynomial of coeffs
/// about K.
inline ov::image::coords::ImageTransformChain lensChain(const ov::matrix::dMatrix3x3& K,
                                                        const std::vector<double>& coeffs = {})
{
  ov::image::coords::ImageTransformChain chain;
  const ov::image::coords::LinearProjectionTransform projection(K);
  chain.setProjectionTransform(&projection);
  if (!coeffs.empty()) {
    const ov::image::coords::GenericDistortionTransform distortion(
        ov::numerics::Polynomial(coeffs), K);
    chain.setDistortionTransform(&distortion);
  }
  return chain;
}

/// chain with the homography H appended (not merged).
inline ov::image::coords::ImageTransformChain withStep(ov::image::coords::ImageTransformChain chain,
                                                       const ov::matrix::dMatrix3x3& H)
{
  chain.appendTransform(ov::image::coords::HomographyTransform(H), false);
  return chain;
}

/// A new image of code and size with the byte pattern of fillPattern and chain.
inline std::shared_ptr<ov::image::ImageBase>
patternImage(ov::image::ImageCode code, const ov::vector::iVector2& size, int salt = 0,
             const ov::image::coords::ImageTransformChain& chain = {})
{
  auto image = ov::image::ops::create::create(code, size);
  fillPattern(*image, salt);
  image->setImageTransformChain(chain);
  return image;
}

/// Whether the pixel bytes of every plane row of a and b are equal (padding bits of BIT rows
/// included: give BIT images whole bytes of columns).
inline bool samePixels(const ov::image::ImageBase& a, const ov::image::ImageBase& b)
{
  if (a.imageCode() != b.imageCode() || a.size() != b.size())
    return false;
  for (unsigned p = 0; p < a.numPlanes(); ++p) {
    const ov::image::ImagePlane& pa = a.plane(p);
    const ov::image::ImagePlane& pb = b.plane(p);
    for (int y = 0; y < pa.rows(); ++y)
      if (std::memcmp(pa.rowPointer(y), pb.rowPointer(y), static_cast<std::size_t>(pa.rowBytes())) != 0)
        return false;
  }
  return true;
}

/// A GRAY_32F table of size whose pixel (x, y) is value(x, y).
template <class F>
ov::image::Image<ov::image::GRAY_32F> table(const ov::vector::iVector2& size, F value)
{
  ov::image::Image<ov::image::GRAY_32F> t(size);
  for (int y = 0; y < size[1]; ++y)
    for (int x = 0; x < size[0]; ++x)
      t.pixelAt(x, y).set(static_cast<float>(value(x, y)));
  return t;
}

/// Two GRAY_32F images of size holding their own column and row at every pixel, with chain:
/// resampled through an operation they give the source position each pixel was sampled from
/// (bilinear sampling of a ramp is exact).
struct CoordinateImages
{
  ov::image::Image<ov::image::GRAY_32F> columns;
  ov::image::Image<ov::image::GRAY_32F> rows;
};

inline CoordinateImages coordinateImages(const ov::vector::iVector2& size,
                                         const ov::image::coords::ImageTransformChain& chain)
{
  CoordinateImages images{table(size, [](int x, int) { return x; }),
                          table(size, [](int, int y) { return y; })};
  images.columns.setImageTransformChain(chain);
  images.rows.setImageTransformChain(chain);
  return images;
}

} // namespace posekit::test
