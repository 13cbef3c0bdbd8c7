#pragma once
// Makes transforms from their type ids (see TransformSerializer.h) and reads
// transforms of a class known only from the bytes. Stateless and reentrant.

#include "posekit/image/serialization/TransformSerializer.h"

#include <memory>

namespace ov::image::coords::io::serialization {

/// The serialiser of the transform's exact class, or null for a class without one (the
/// chain included: it is read and written only through ImageTransformChainSerializer).
std::unique_ptr<TransformSerializer> serializerFor(const CoordTransformInterface& transform);

class SerializableCoordTransformFactory
{
public:
  /// A default transform of the id's class: 0 an empty chain, 1 and 2 empty lists, 3 the
  /// identity pose, 4 the identity K, 5 the identity homography, 6 the polynomial 1, 7 the
  /// default generic distortion. Any other id logs at level 2 "SerializableCoordTransformFactory
  /// ::newObjectFromID() - unrecognised id: " + the id, and gives null.
  static std::unique_ptr<CoordTransformInterface> newObjectFromID(std::uint32_t id);

  /// Reads the block at read_pos into a new transform of its class and moves past it.
  /// - an id without a class or a serialiser (id 0 among them) logs at level 2
  ///   "SerializableCoordTransformFactory::newObjectFromBinaryData() - unrecognised type id: "
  ///   + the id and gives newObjectFromID's result with read_pos left at the block;
  /// - any InternalException while reading is logged at level 2 ("... - error loading
  ///   transform with type id " + id + " - " + its text) and thrown again wrapped, as the cause
  ///   of a LoadException with its message; read_pos stays at the block;
  /// - a block header cut short: LoadException "TransformSerializer::unserialize - Not enough
  ///   data".
  static std::unique_ptr<CoordTransformInterface> newObjectFromBinaryData(const ByteBuffer& buffer,
                                                                          unsigned int& read_pos);
  /// The same from a reader.
  static std::unique_ptr<CoordTransformInterface> newObjectFromBinaryData(BlockReader& reader);
};

} // namespace ov::image::coords::io::serialization
