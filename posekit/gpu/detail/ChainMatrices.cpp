/*
 * Turns the mappings of an image transform chain, and a pose, into small row-major float arrays.
 * Homographies are checked by type and multiplied in double, and store() narrows the finished
 * matrix to float. Rigid mappings are not read out of their classes; affineRows() recovers them by
 * mapping four points. The functions keep no state, so no call depends on another having run.
 */
#include "posekit/gpu/detail/ChainMatrices.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"

namespace ov::cuda::detail {

using ov::image::coords::HomographyTransform;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector3;

namespace {

void store(const dMatrix3x3& m, float (&out)[9])
{
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      out[r * 3 + c] = static_cast<float>(m(r, c));
}

const dMatrix3x3& homographyOf(const ov::image::coords::CoordTransformInterface* t)
{
  // The cast also gives null for a null t, so that case ends in the same exception as a transform
  // of another type.
  const auto* h = dynamic_cast<const HomographyTransform*>(t);
  if (h == nullptr)
    throw ov::exception::TransformException(
        ov::string::String("ImageTransformChain::chainedTransform2D contains unexpected transform"),
        OV_SOURCE_LOCATION());
  return h->forwardHomography();
}

dMatrix3x3 identity()
{
  dMatrix3x3 m;
  m(0, 0) = m(1, 1) = m(2, 2) = 1.0;
  return m;
}

dMatrix3x3 product(const dMatrix3x3& a, const dMatrix3x3& b)
{
  // Accumulating straight into m relies on a default-made dMatrix3x3 being all zeros, as
  // identity() does for its off-diagonal entries.
  dMatrix3x3 m;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      for (unsigned k = 0; k < 3; ++k)
        m(r, c) += a(r, k) * b(k, c);
  return m;
}

/// The rows [R | t] of an affine mapping, from the images of the origin and the unit points.
template <class Map> void affineRows(Map map, float (&out)[12])
{
  const dVector3 t = map(dVector3(0.0, 0.0, 0.0));
  for (unsigned c = 0; c < 3; ++c) {
    dVector3 e(0.0);
    e[c] = 1.0;
    // For p -> R p + t the origin maps to t, so the image of unit point c less t is column c of R.
    const dVector3 column = map(e) - t;
    for (unsigned r = 0; r < 3; ++r)
      out[r * 4 + c] = static_cast<float>(column[r]);
  }
  for (unsigned r = 0; r < 3; ++r)
    out[r * 4 + 3] = static_cast<float>(t[r]);
}

} // namespace

void distortionRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[9])
{
  store(chain.hasLensDistortion() ? homographyOf(chain.distortionTransform()) : identity(), out);
}

void list2dRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[9])
{
  dMatrix3x3 list = identity();
  // Later members multiply from the left: A followed by B gives B * A.
  for (const auto& t : chain.chainedTransform2D().transforms())
    list = product(homographyOf(&t), list);
  store(list, out);
}

void cameraRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[9])
{
  store(chain.u_K_c(), out);
}

void worldToCameraRows(const ov::image::coords::ImageTransformChain& chain, float (&out)[12])
{
  affineRows([&](const dVector3& p) { return chain.c_from_w(p); }, out);
}

void poseRows(const ov::projgeom::dEuclidean3D& pose, float (&out)[12])
{
  affineRows([&](const dVector3& p) { return pose.transformPoint(p); }, out);
}

} // namespace ov::cuda::detail
