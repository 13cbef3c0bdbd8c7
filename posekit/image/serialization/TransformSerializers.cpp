// The serialisers of the single transforms: pose, projection, homography,
// polynomial and generic distortion.

#include "posekit/image/serialization/TransformSerializers.h"

#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/LinearProjectionTransform.h"

#include <cmath>
#include <vector>

namespace ov::image::coords::io::serialization {

namespace {

// A finite matrix can have an inverse that overflows; such a transform could not be written
// and read back equal, and maps every point to nothing.
void requireFinite(const ov::matrix::dMatrix3x3& m)
{
  // Goes through all nine elements as one flat array. isfinite turns down NaN as well as both
  // infinities, so a single bad element is enough for the load error.
  for (unsigned k = 0; k < 9; ++k)
    if (!std::isfinite(m.data()[k]))
      throwLoadError("TransformSerializer::unserialize - invalid value", OV_SOURCE_LOCATION());
}

// Takes three doubles off the reader in index order, the order in which the pose's writer appends
// its translation. The call moves the reader on, so its place among the other reads matters.
ov::vector::dVector3 readVector3(BlockReader& data)
{
  ov::vector::dVector3 v;
  for (unsigned i = 0; i < 3; ++i)
    v[i] = data.readF64();
  return v;
}

} // namespace

void EuclideanTransform3DSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                     ByteBuffer& buffer,
                                                     std::uint32_t version) const
{
  const auto* t = beginData<EuclideanTransform3D>(transform, buffer, version, VERSION);
  if (!t)
    return;
  // Seven doubles: the four quaternion components, then the translation. The reader's branch for
  // stored version 3 takes them in this order, so another layout needs a new VERSION and a branch
  // of its own there.
  const auto& q = t->pose().rotation();
  for (unsigned i = 0; i < 4; ++i)
    appendF64(buffer, q[i]);
  const auto& translation = t->pose().translation();
  for (unsigned i = 0; i < 3; ++i)
    appendF64(buffer, translation[i]);
}

void EuclideanTransform3DSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                       BlockReader& data,
                                                       std::uint32_t version) const
{
  std::uint32_t stored = 0;
  // beginData fills in stored, and stored, not the version argument, picks the layout that is read
  // below.
  auto* t = beginData<EuclideanTransform3D>(transform, data, version, VERSION, stored);
  if (!t)
    return;
  if (stored == 3) {
    // The components go through an array because C++ leaves the evaluation order of function
    // arguments open: four readF64 calls written inside the constructor's parentheses could run in
    // another order and swap components.
    double q[4];
    for (double& component : q)
      component = data.readF64();
    // The quaternion's constructor checks the unit norm and negates a negative w.
    const ov::projgeom::RotationQuaternion<double> rotation(q[0], q[1], q[2], q[3]);
    t->setPose(ov::projgeom::dEuclidean3D(rotation, readVector3(data)));
  } else {
    // The matrix is read in a statement of its own, ahead of the translation. With both reads as
    // arguments of one call, the translation could be taken from the matrix's bytes.
    const ov::matrix::dMatrix3x3 R = data.readMatrix();
    const ov::projgeom::dEuclidean3D pose(R, readVector3(data));
    // These components were computed from the matrix, not read, so they are checked here, before
    // setPose: a failure leaves the target's pose as it was.
    for (unsigned i = 0; i < 4; ++i)
      if (!std::isfinite(pose.rotation()[i]))
        throwLoadError("TransformSerializer::unserialize - invalid value", OV_SOURCE_LOCATION());
    t->setPose(pose);
  }
}

void LinearProjectionTransformSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                          ByteBuffer& buffer,
                                                          std::uint32_t version) const
{
  const auto* t = beginData<LinearProjectionTransform>(transform, buffer, version, VERSION);
  if (!t)
    return;
  // Only K is written. The inverse is left out because setK derives it again on reading.
  appendMatrix(buffer, t->K());
}

void LinearProjectionTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                            BlockReader& data,
                                                            std::uint32_t version) const
{
  std::uint32_t stored = 0;
  auto* t = beginData<LinearProjectionTransform>(transform, data, version, VERSION, stored);
  if (!t)
    return;
  // A local transform takes the matrix first, so that a singular K or an overflowing inverse
  // throws before the caller's transform has been touched.
  LinearProjectionTransform read;
  read.setK(data.readMatrix());
  // An element of 1e-310 is finite, for example, but its reciprocal, 1e310, is beyond the largest
  // double, about 1.8e308, and becomes infinity.
  requireFinite(read.inverseK());
  t->setK(read.K());
}

void HomographyTransformSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                    ByteBuffer& buffer,
                                                    std::uint32_t version) const
{
  const auto* t = beginData<HomographyTransform>(transform, buffer, version, VERSION);
  if (!t)
    return;
  appendMatrix(buffer, t->forwardHomography());
}

void HomographyTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                      BlockReader& data,
                                                      std::uint32_t version) const
{
  std::uint32_t stored = 0;
  auto* t = beginData<HomographyTransform>(transform, data, version, VERSION, stored);
  if (!t)
    return;
  // As with K above, the matrix is tried on a local transform: setForwardHomography derives the
  // backward matrix, and the target is set only once that has proved finite.
  HomographyTransform read;
  read.setForwardHomography(data.readMatrix());
  requireFinite(read.backwardHomography());
  t->setForwardHomography(read.forwardHomography());
}

void DistortionPolynomialTransformSerializer::doSerializeData(
    const CoordTransformInterface& transform, ByteBuffer& buffer, std::uint32_t version) const
{
  const auto* t = beginData<DistortionPolynomialTransform>(transform, buffer, version, VERSION);
  if (!t)
    return;
  const std::vector<double>& coeffs = t->polynomial().coeffs();
  // The count goes first because the reader sizes its vector by it. Three coefficients take 4 + 3
  // * 8 = 28 bytes.
  appendU32(buffer, static_cast<std::uint32_t>(coeffs.size()));
  for (double c : coeffs)
    appendF64(buffer, c);
}

void DistortionPolynomialTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                                BlockReader& data,
                                                                std::uint32_t version) const
{
  std::uint32_t stored = 0;
  auto* t = beginData<DistortionPolynomialTransform>(transform, data, version, VERSION, stored);
  if (!t)
    return;
  const std::uint32_t n = data.readU32();
  // This has to come before the vector is sized: a damaged count of 4294967295 would otherwise ask
  // for about 32 GiB.
  data.requireElements(n, 8);
  std::vector<double> coeffs(n);
  for (double& c : coeffs)
    c = data.readF64();
  // A count of 0 is not singled out here; the empty vector goes to Polynomial, whose precondition
  // asks for at least one coefficient.
  t->setPolynomial(ov::numerics::Polynomial(coeffs));
}

void GenericDistortionTransformSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                           ByteBuffer& buffer,
                                                           std::uint32_t version) const
{
  const auto* t = beginData<GenericDistortionTransform>(transform, buffer, version, VERSION);
  if (!t)
    return;
  // Calls the public serialize, not doSerializeData, so that each stage becomes a complete block.
  // The first and the last are of the same class, and only their position tells them apart, so the
  // reader must keep this order.
  HomographyTransformSerializer().serialize(t->preHomography(), buffer);
  DistortionPolynomialTransformSerializer().serialize(t->polynomial(), buffer);
  HomographyTransformSerializer().serialize(t->postHomography(), buffer);
}

void GenericDistortionTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                             BlockReader& data,
                                                             std::uint32_t version) const
{
  std::uint32_t stored = 0;
  auto* t = beginData<GenericDistortionTransform>(transform, data, version, VERSION, stored);
  if (!t)
    return;
  HomographyTransform pre;
  DistortionPolynomialTransform polynomial;
  HomographyTransform post;
  // The three calls share one reader, each starting where the one before it stopped.
  HomographyTransformSerializer().unserialize(pre, data);
  DistortionPolynomialTransformSerializer().unserialize(polynomial, data);
  HomographyTransformSerializer().unserialize(post, data);
  // The setters wait until all three blocks have been read, so an exception in the last one does
  // not leave the target with a new first stage and an old last one.
  t->setPreHomography(pre);
  t->setPolynomialTransform(polynomial);
  t->setPostHomography(post);
}

} // namespace ov::image::coords::io::serialization
