// The serialisers of the single transforms: pose, projection, homography,
// polynomial and generic distortion.

#include "posekit/image/serialization/TransformSerializers.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/LinearProjectionTransform.h"

#include <vector>

namespace ov::image::coords::io::serialization {

namespace {

// The name is stored from data version 2 on (the pose has it in 2 and 3).
void readName(CoordTransformInterface& transform, BlockReader& data, std::uint32_t stored)
{
  if (stored >= 2)
    transform.setName(data.readString());
}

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
  OV_PRECONDITION(version == VERSION);
  const auto* t = dynamic_cast<const EuclideanTransform3D*>(&transform);
  if (!t)
    return;
  appendU32(buffer, VERSION);
  appendString(buffer, t->name());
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
  OV_PRECONDITION(version == VERSION);
  auto* t = dynamic_cast<EuclideanTransform3D*>(&transform);
  if (!t)
    return;
  const std::uint32_t stored = readDataVersion(data, VERSION);
  readName(*t, data, stored);
  if (stored == 3) {
    double q[4];
    for (double& component : q)
      component = data.readF64();
    // The quaternion's constructor checks the unit norm and negates a negative w.
    const ov::projgeom::RotationQuaternion<double> rotation(q[0], q[1], q[2], q[3]);
    t->setPose(ov::projgeom::dEuclidean3D(rotation, readVector3(data)));
  } else {
    const ov::matrix::dMatrix3x3 R = data.readMatrix();
    t->setPose(ov::projgeom::dEuclidean3D(R, readVector3(data)));
  }
}

void LinearProjectionTransformSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                          ByteBuffer& buffer,
                                                          std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  const auto* t = dynamic_cast<const LinearProjectionTransform*>(&transform);
  if (!t)
    return;
  appendU32(buffer, VERSION);
  appendString(buffer, t->name());
  appendMatrix(buffer, t->K());
}

void LinearProjectionTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                            BlockReader& data,
                                                            std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  auto* t = dynamic_cast<LinearProjectionTransform*>(&transform);
  if (!t)
    return;
  const std::uint32_t stored = readDataVersion(data, VERSION);
  readName(*t, data, stored);
  t->setK(data.readMatrix());
}

void HomographyTransformSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                    ByteBuffer& buffer,
                                                    std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  const auto* t = dynamic_cast<const HomographyTransform*>(&transform);
  if (!t)
    return;
  appendU32(buffer, VERSION);
  appendString(buffer, t->name());
  appendMatrix(buffer, t->forwardHomography());
}

void HomographyTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                      BlockReader& data,
                                                      std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  auto* t = dynamic_cast<HomographyTransform*>(&transform);
  if (!t)
    return;
  const std::uint32_t stored = readDataVersion(data, VERSION);
  readName(*t, data, stored);
  t->setForwardHomography(data.readMatrix());
}

void DistortionPolynomialTransformSerializer::doSerializeData(
    const CoordTransformInterface& transform, ByteBuffer& buffer, std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  const auto* t = dynamic_cast<const DistortionPolynomialTransform*>(&transform);
  if (!t)
    return;
  appendU32(buffer, VERSION);
  appendString(buffer, t->name());
  const std::vector<double>& coeffs = t->polynomial().coeffs();
  appendU32(buffer, static_cast<std::uint32_t>(coeffs.size()));
  for (double c : coeffs)
    appendF64(buffer, c);
}

void DistortionPolynomialTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                                BlockReader& data,
                                                                std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  auto* t = dynamic_cast<DistortionPolynomialTransform*>(&transform);
  if (!t)
    return;
  const std::uint32_t stored = readDataVersion(data, VERSION);
  readName(*t, data, stored);
  const std::uint32_t n = data.readU32();
  data.requireElements(n, 8);
  std::vector<double> coeffs(n);
  for (double& c : coeffs)
    c = data.readF64();
  t->setPolynomial(ov::numerics::Polynomial(coeffs));
}

void GenericDistortionTransformSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                           ByteBuffer& buffer,
                                                           std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  const auto* t = dynamic_cast<const GenericDistortionTransform*>(&transform);
  if (!t)
    return;
  appendU32(buffer, VERSION);
  appendString(buffer, t->name());
  HomographyTransformSerializer().serialize(t->preHomography(), buffer);
  DistortionPolynomialTransformSerializer().serialize(t->polynomial(), buffer);
  HomographyTransformSerializer().serialize(t->postHomography(), buffer);
}

void GenericDistortionTransformSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                             BlockReader& data,
                                                             std::uint32_t version) const
{
  OV_PRECONDITION(version == VERSION);
  auto* t = dynamic_cast<GenericDistortionTransform*>(&transform);
  if (!t)
    return;
  const std::uint32_t stored = readDataVersion(data, VERSION);
  readName(*t, data, stored);
  HomographyTransform pre;
  DistortionPolynomialTransform polynomial;
  HomographyTransform post;
  HomographyTransformSerializer().unserialize(pre, data);
  DistortionPolynomialTransformSerializer().unserialize(polynomial, data);
  HomographyTransformSerializer().unserialize(post, data);
  t->setPreHomography(pre);
  t->setPolynomialTransform(polynomial);
  t->setPostHomography(post);
}

} // namespace ov::image::coords::io::serialization
