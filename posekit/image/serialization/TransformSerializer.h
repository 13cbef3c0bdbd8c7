#pragma once
// The binary form of coordinate transforms and whole transform chains, in
// which an image's chain travels inside PNG files and movie tracks.
//
// Every transform is one block, all numbers most significant byte first:
//
//   u32 type id | u32 data size N | N bytes of data, beginning with a u32 data version
//
//   id  class                          data after the version (every writer writes version
//                                      2, 3 for the pose, and a name first)
//   0   ImageTransformChain            name; 3-D list block; u8 has-projection [block];
//                                      u8 has-distortion [block]; 2-D list block
//   1   ChainedTransform2D             name; u32 count; count element blocks
//   2   ChainedTransform3D             the same
//   3   EuclideanTransform3D           name; f64 quaternion w, x, y, z; f64 translation
//   4   LinearProjectionTransform      name; K, nine f64 row by row
//   5   HomographyTransform            name; the forward matrix
//   6   DistortionPolynomialTransform  name; u32 n; n f64 coefficients, power 0 first
//   7   GenericDistortionTransform     name; blocks of the pre-homography (5), the
//                                      polynomial (6) and the post-homography (5)
//
// Older data versions are read too: 0 and 1 have no name; the pose of
// versions 0 to 2 holds a rotation matrix instead of the quaternion. A newer
// version is refused.
//
// Reading is safe against hostile bytes: every field, count and nested block
// is checked against the block that encloses it, blocks nest at most 16
// deep, and values that are not finite are refused, each with a
// LoadException before anything is allocated for it.
//
// The serialisers are stateless and reentrant.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/image/serialization/SerialBytes.h"

#include <cstdint>

namespace ov::image::coords::io::serialization {

class TransformSerializer
{
public:
  virtual ~TransformSerializer() = default;

  /// Appends the transform's block to the end of buffer. A transform of another class than
  /// the serialiser's gets a block without data.
  /// - throws SaveException for a member without a serialiser (lists and chains); what was
  ///   appended before stays in the buffer.
  void serialize(const CoordTransformInterface& transform, ByteBuffer& buffer) const;

  /// Reads the block at read_pos into transform, which must be of the serialiser's class, and
  /// moves read_pos past it; read_pos is unchanged when reading fails.
  /// - throws LoadException (1102):
  ///   - "TransformSerializer::unserialize - unrecognised transform": another type id;
  ///   - "TransformSerializer::unserialize - Not enough data": the block, or any field or
  ///     nested block, runs past the buffer or past its enclosing block;
  ///   - "TransformSerializer::unserialize - unexpected data size": the data ends before the
  ///     size the block declares;
  ///   - "Unexpected version: " + the stored version, when it is newer than the serialiser's;
  ///   - "TransformSerializer::unserialize - invalid value": a NaN or an infinity;
  ///   - "TransformSerializer::unserialize - nesting too deep": more than 16 levels;
  ///   - the class-specific messages of the lists and the chain;
  /// - the transform's own setters fail as they do (a singular matrix, a quaternion that is
  ///   not of unit norm, an empty polynomial); inside lists and chains such failures arrive
  ///   as LoadException wrapping them.
  void unserialize(CoordTransformInterface& transform, const ByteBuffer& buffer,
                   unsigned int& read_pos) const;
  /// The same from a reader, which moves past the block.
  void unserialize(CoordTransformInterface& transform, BlockReader& reader) const;

  virtual std::uint32_t typeId() const = 0;
  virtual std::uint32_t version() const = 0;

protected:
  /// The data part. Both require version == the serialiser's VERSION ("version == VERSION")
  /// and do nothing for a transform of another class.
  virtual void doSerializeData(const CoordTransformInterface& transform, ByteBuffer& buffer,
                               std::uint32_t version) const = 0;
  virtual void doUnserializeData(CoordTransformInterface& transform, BlockReader& data,
                                 std::uint32_t version) const = 0;

  /// Reads the stored data version and refuses one above VERSION with LoadException
  /// "Unexpected version: " + the version in decimal.
  static std::uint32_t readDataVersion(BlockReader& data, std::uint32_t VERSION);

  /// The start of every data part written: the transform as a T with VERSION and its name
  /// appended, or null with nothing appended for a transform of another class.
  /// - requires: "version == VERSION".
  template <class T>
  static const T* beginData(const CoordTransformInterface& transform, ByteBuffer& buffer,
                            std::uint32_t version, std::uint32_t VERSION)
  {
    requireVersion(version, VERSION);
    const auto* t = dynamic_cast<const T*>(&transform);
    if (t) {
      appendU32(buffer, VERSION);
      appendString(buffer, t->name());
    }
    return t;
  }
  /// The start of every data part read: the transform as a T with the stored data version in
  /// stored (readDataVersion) and, from data version 2 on, the stored name set; or null with
  /// nothing read for a transform of another class. - requires: "version == VERSION".
  template <class T>
  static T* beginData(CoordTransformInterface& transform, BlockReader& data,
                      std::uint32_t version, std::uint32_t VERSION, std::uint32_t& stored)
  {
    requireVersion(version, VERSION);
    auto* t = dynamic_cast<T*>(&transform);
    if (t) {
      stored = readDataVersion(data, VERSION);
      if (stored >= 2)
        t->setName(data.readString());
    }
    return t;
  }

  /// - requires: "version == VERSION".
  static void requireVersion(std::uint32_t version, std::uint32_t VERSION);
};

} // namespace ov::image::coords::io::serialization
