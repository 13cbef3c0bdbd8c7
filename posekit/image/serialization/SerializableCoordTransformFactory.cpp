/*
 * Connects stored type ids, transform classes and their serialisers. To read a transform of
 * unknown class, the factory peeks at the id, makes a default object for it, picks the serialiser
 * from that object's class and lets it fill the object in. A new class therefore needs an entry
 * both in serializerFor and in newObjectFromID, and its serialiser must expect the same id, or its
 * unserialize refuses the block.
 */
#include "posekit/image/serialization/SerializableCoordTransformFactory.h"

#include "posekit/foundation/Logging.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/serialization/TransformSerializers.h"

#include <typeinfo>

namespace ov::image::coords::io::serialization {

using ov::string::String;

// Compares exact dynamic types, so an object of a class derived from a listed one gets null, not
// its base's serialiser, which would write only what the base knows.
std::unique_ptr<TransformSerializer> serializerFor(const CoordTransformInterface& transform)
{
  const std::type_info& type = typeid(transform);
  if (type == typeid(HomographyTransform))
    return std::make_unique<HomographyTransformSerializer>();
  if (type == typeid(DistortionPolynomialTransform))
    return std::make_unique<DistortionPolynomialTransformSerializer>();
  if (type == typeid(GenericDistortionTransform))
    return std::make_unique<GenericDistortionTransformSerializer>();
  if (type == typeid(EuclideanTransform3D))
    return std::make_unique<EuclideanTransform3DSerializer>();
  if (type == typeid(LinearProjectionTransform))
    return std::make_unique<LinearProjectionTransformSerializer>();
  if (type == typeid(ChainedTransform2D))
    return std::make_unique<ChainedTransform2DSerializer>();
  if (type == typeid(ChainedTransform3D))
    return std::make_unique<ChainedTransform3DSerializer>();
  return nullptr;
}

std::unique_ptr<CoordTransformInterface>
SerializableCoordTransformFactory::newObjectFromID(std::uint32_t id)
{
  // The ids are case labels, so two serialisers with the same TYPE_ID would not compile.
  switch (id) {
  case ImageTransformChainSerializer::TYPE_ID: return std::make_unique<ImageTransformChain>();
  case ChainedTransform2DSerializer::TYPE_ID: return std::make_unique<ChainedTransform2D>();
  case ChainedTransform3DSerializer::TYPE_ID: return std::make_unique<ChainedTransform3D>();
  case EuclideanTransform3DSerializer::TYPE_ID: return std::make_unique<EuclideanTransform3D>();
  case LinearProjectionTransformSerializer::TYPE_ID:
    return std::make_unique<LinearProjectionTransform>();
  case HomographyTransformSerializer::TYPE_ID: return std::make_unique<HomographyTransform>();
  case DistortionPolynomialTransformSerializer::TYPE_ID:
    return std::make_unique<DistortionPolynomialTransform>();
  case GenericDistortionTransformSerializer::TYPE_ID:
    return std::make_unique<GenericDistortionTransform>();
  // An unknown id is not an exception here; callers have to test for null.
  default:
    OV_LOG(2, String("SerializableCoordTransformFactory::newObjectFromID() - unrecognised id: ") +
                  String::number(id));
    return nullptr;
  }
}

std::unique_ptr<CoordTransformInterface>
SerializableCoordTransformFactory::newObjectFromBinaryData(const ByteBuffer& buffer,
                                                           unsigned int& read_pos)
{
  BlockReader reader(buffer, read_pos);
  std::unique_ptr<CoordTransformInterface> object = newObjectFromBinaryData(reader);
  // Reached only when nothing was thrown, so a failed read leaves read_pos at the block.
  read_pos = reader.position();
  return object;
}

std::unique_ptr<CoordTransformInterface>
SerializableCoordTransformFactory::newObjectFromBinaryData(BlockReader& reader)
{
  // Peeked, not read, because the serialiser reads and checks the id itself. This happens outside
  // the try block, so a header too short for the id fails with its own LoadException, neither
  // logged nor wrapped.
  const std::uint32_t id = reader.peekU32();
  std::unique_ptr<CoordTransformInterface> object = newObjectFromID(id);
  // Null in two cases: no object for the id, or an object without a serialiser, such as the empty
  // chain made for id 0.
  const std::unique_ptr<TransformSerializer> serializer = object ? serializerFor(*object) : nullptr;
  if (!serializer) {
    OV_LOG(2, String("SerializableCoordTransformFactory::newObjectFromBinaryData() - "
                     "unrecognised type id: ") +
                  String::number(id));
    // The result may be null or a default object, and the reader has not moved. Calling again
    // would meet the same id, so a caller reading a sequence has to notice this.
    return object;
  }
  try {
    // On failure the reader is not moved: it stays at the block.
    serializer->unserialize(*object, reader);
  } catch (const ov::exception::InternalException& e) {
    OV_LOG(2, String("SerializableCoordTransformFactory::newObjectFromBinaryData() - error "
                     "loading transform with type id ") +
                  String::number(id) + " - " + String(e.what()));
    // Callers thus see a LoadException whichever InternalException was raised, for example by a
    // setter that rejects a stored value, and find the original as its cause.
    ov::exception::LoadException wrapped(e, OV_SOURCE_LOCATION());
    wrapped.setCause(e);
    throw wrapped;
  }
  return object;
}

} // namespace ov::image::coords::io::serialization
