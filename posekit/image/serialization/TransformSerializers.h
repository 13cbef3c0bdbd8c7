#pragma once
// The serialisers of the transform classes, one per class (the binary form is described in
// TransformSerializer.h). Stateless and reentrant.

#include "posekit/image/serialization/TransformSerializer.h"

#include <cstdint>

namespace ov::image::coords {
class ChainedTransform2D;
class ChainedTransform3D;
} // namespace ov::image::coords

namespace ov::image::coords::io::serialization {

/// Declares the four slots of a serialiser of one class with its type id and VERSION.
#define OV_DETAIL_TRANSFORM_SERIALIZER(Class, id, currentVersion)                                  \
  class Class final : public TransformSerializer                                                   \
  {                                                                                                \
  public:                                                                                          \
    static constexpr std::uint32_t TYPE_ID = id;                                                   \
    static constexpr std::uint32_t VERSION = currentVersion;                                       \
    std::uint32_t typeId() const override { return TYPE_ID; }                                      \
    std::uint32_t version() const override { return VERSION; }                                     \
                                                                                                   \
  protected:                                                                                       \
    void doSerializeData(const CoordTransformInterface& transform, ByteBuffer& buffer,             \
                         std::uint32_t version) const override;                                    \
    void doUnserializeData(CoordTransformInterface& transform, BlockReader& data,                  \
                           std::uint32_t version) const override;                                  \
  };

/// The whole chain. Reading adds to the chain it is given, and only once the whole block has
/// been read: the 3-D elements in front of its 3-D list in their stored order, the projection
/// and the distortion in place of its own when the block holds them, the 2-D elements behind
/// its 2-D list, and the stored name (data version 2). Besides the messages of
/// TransformSerializer::unserialize:
/// - LoadException "ImageTransformChainSerializer::doUnserializeData() - unrecognised
///   projection transform class" or "... - unrecognised distortion transform class" when the
///   stored projection or distortion is not one;
/// - writing throws SaveException "ImageTransformChainSerializer::doSerializeData() - undefined
///   serializer for projection transform" (or "... for distortion transform") when the class
///   has no serialiser.
OV_DETAIL_TRANSFORM_SERIALIZER(ImageTransformChainSerializer, 0, 2)

/// The chain's lists: each element is read through the factory and appended as soon as it has
/// been read.
/// - LoadException "ChainedTransformSerializer::doUnserializeData() - unrecognised class" for an
///   element that is not of the list's element kind (2-D or 3-D);
/// - writing throws SaveException "ChainedTransformSerializer::doSerializeData() - undefined
///   serializer" for a member without a serialiser.
template <class List, class Element, std::uint32_t id, std::uint32_t currentVersion>
class ChainedTransformSerializer final : public TransformSerializer
{
public:
  static constexpr std::uint32_t TYPE_ID = id;
  static constexpr std::uint32_t VERSION = currentVersion;
  std::uint32_t typeId() const override { return TYPE_ID; }
  std::uint32_t version() const override { return VERSION; }

protected:
  void doSerializeData(const CoordTransformInterface& transform, ByteBuffer& buffer,
                       std::uint32_t version) const override;
  void doUnserializeData(CoordTransformInterface& transform, BlockReader& data,
                         std::uint32_t version) const override;
};

using ChainedTransform2DSerializer =
    ChainedTransformSerializer<ChainedTransform2D, CoordTransform2D, 1, 2>;
using ChainedTransform3DSerializer =
    ChainedTransformSerializer<ChainedTransform3D, CoordTransform3D, 2, 2>;

extern template class ChainedTransformSerializer<ChainedTransform2D, CoordTransform2D, 1, 2>;
extern template class ChainedTransformSerializer<ChainedTransform3D, CoordTransform3D, 2, 2>;

/// The rigid pose. Data version 3 stores the quaternion, which must be of unit norm (the
/// check-condition "Unit norm error : ") and is negated when its w is negative; versions 0 to
/// 2 store the rotation as a matrix, turned into its quaternion.
OV_DETAIL_TRANSFORM_SERIALIZER(EuclideanTransform3DSerializer, 3, 3)
/// K; reading sets it with its inverse and fails as setK for a singular K.
OV_DETAIL_TRANSFORM_SERIALIZER(LinearProjectionTransformSerializer, 4, 2)
/// The forward matrix; reading fails as setForwardHomography for a singular one.
OV_DETAIL_TRANSFORM_SERIALIZER(HomographyTransformSerializer, 5, 2)
/// The coefficients, at least one (the polynomial's precondition).
OV_DETAIL_TRANSFORM_SERIALIZER(DistortionPolynomialTransformSerializer, 6, 2)
/// The three stages, each a full block of its own class.
OV_DETAIL_TRANSFORM_SERIALIZER(GenericDistortionTransformSerializer, 7, 2)

#undef OV_DETAIL_TRANSFORM_SERIALIZER

} // namespace ov::image::coords::io::serialization
