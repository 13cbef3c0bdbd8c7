// The serialisers of the chain and its two lists, whose members are read
// through the factory because their classes are known only from the bytes.

#include "posekit/image/serialization/TransformSerializers.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/serialization/SerializableCoordTransformFactory.h"

#include <memory>
#include <vector>

namespace ov::image::coords::io::serialization {

namespace {

// No element block is shorter: a list of data version 0 or 1 is its header, its version and
// its count.
constexpr unsigned int kSmallestBlockBytes = 16;

[[noreturn]] void throwSaveError(const char* message, const ov::exception::SourceLocation& location)
{
  throw ov::exception::SaveException(ov::string::String(message), location);
}

// Looks up the serialiser by the member's own class, so a list can mix classes. If there is none
// it throws, and what was already appended to the buffer is not removed here.
void serializeMember(const CoordTransformInterface& member, ByteBuffer& buffer,
                     const char* missingSerializer)
{
  const std::unique_ptr<TransformSerializer> serializer = serializerFor(member);
  if (!serializer)
    throwSaveError(missingSerializer, OV_SOURCE_LOCATION());
  serializer->serialize(member, buffer);
}

// The transform of the block at the reader as a T, or the LoadException with message.
template <class T> std::unique_ptr<T> readMemberAs(BlockReader& data, const char* message)
{
  // The cast test also catches a null object, since a dynamic_cast of null is null. Ownership is
  // released only after the test has passed, so an object of the wrong class is still freed when
  // the error is thrown.
  std::unique_ptr<CoordTransformInterface> object =
      SerializableCoordTransformFactory::newObjectFromBinaryData(data);
  if (!dynamic_cast<T*>(object.get()))
    throwLoadError(message, OV_SOURCE_LOCATION());
  return std::unique_ptr<T>(static_cast<T*>(object.release()));
}

} // namespace

template <class List, class Element, std::uint32_t id, std::uint32_t currentVersion>
void ChainedTransformSerializer<List, Element, id, currentVersion>::doSerializeData(
    const CoordTransformInterface& transform, ByteBuffer& buffer, std::uint32_t version) const
{
  const auto* list = beginData<List>(transform, buffer, version, VERSION);
  if (!list)
    return;
  // The count goes before the members because the reader needs it to know how many blocks follow.
  appendU32(buffer, static_cast<std::uint32_t>(list->size()));
  for (const Element& member : list->transforms())
    serializeMember(member, buffer, "ChainedTransformSerializer::doSerializeData() - undefined serializer");
}

template <class List, class Element, std::uint32_t id, std::uint32_t currentVersion>
void ChainedTransformSerializer<List, Element, id, currentVersion>::doUnserializeData(
    CoordTransformInterface& transform, BlockReader& data, std::uint32_t version) const
{
  std::uint32_t stored = 0;
  auto* list = beginData<List>(transform, data, version, VERSION, stored);
  if (!list)
    return;
  const std::uint32_t count = data.readU32();
  // Checks the count against the smallest possible block before any member is read: 1000 members
  // would need at least 16000 bytes.
  data.requireElements(count, kSmallestBlockBytes);
  // Members join the list as they are read, so a failure at the third leaves the first two in it.
  // The chain reader below guards against this by reading into local lists. The temporary owner of
  // each member is destroyed at the end of its statement.
  for (std::uint32_t i = 0; i < count; ++i)
    list->pushBack(*readMemberAs<Element>(
        data, "ChainedTransformSerializer::doUnserializeData() - unrecognised class"));
}

// The member templates are defined in this source file, so both list serialisers must be
// instantiated here for other sources to link against them.
template class ChainedTransformSerializer<ChainedTransform2D, CoordTransform2D, 1, 2>;
template class ChainedTransformSerializer<ChainedTransform3D, CoordTransform3D, 2, 2>;

void ImageTransformChainSerializer::doSerializeData(const CoordTransformInterface& transform,
                                                    ByteBuffer& buffer,
                                                    std::uint32_t version) const
{
  const auto* chain = beginData<ImageTransformChain>(transform, buffer, version, VERSION);
  if (!chain)
    return;
  // The order is fixed and doUnserializeData relies on it: the 3D list, a flag byte with the
  // optional projection, a flag byte with the optional distortion, then the 2D list. A missing
  // transform costs just its zero flag.
  ChainedTransform3DSerializer().serialize(chain->chainedTransform3D(), buffer);
  const ProjectionTransform* projection = chain->projectionTransform();
  appendU8(buffer, projection ? 1 : 0);
  if (projection)
    serializeMember(*projection, buffer,
                    "ImageTransformChainSerializer::doSerializeData() - undefined serializer for "
                    "projection transform");
  const bool hasDistortion = chain->hasLensDistortion();
  appendU8(buffer, hasDistortion ? 1 : 0);
  if (hasDistortion)
    serializeMember(*chain->distortionTransform(), buffer,
                    "ImageTransformChainSerializer::doSerializeData() - undefined serializer for "
                    "distortion transform");
  ChainedTransform2DSerializer().serialize(chain->chainedTransform2D(), buffer);
}

// Works in two phases: the whole block is read into locals, then a copy of the target is changed
// and assigned back. An exception in either phase before that assignment leaves the caller's chain
// as it was.
void ImageTransformChainSerializer::doUnserializeData(CoordTransformInterface& transform,
                                                      BlockReader& data,
                                                      std::uint32_t version) const
{
  requireVersion(version, VERSION);
  auto* chain = dynamic_cast<ImageTransformChain*>(&transform);
  // A target of another class ends the call before the data version or anything after it is read.
  if (!chain)
    return;
  const std::uint32_t stored = readDataVersion(data, VERSION);
  // Blocks with a data version below 2 carry no name, so nothing is read for it and the target
  // keeps the name it has.
  const bool named = stored >= 2;
  const ov::string::String name = named ? data.readString() : ov::string::String();
  ChainedTransform3D list3;
  ChainedTransform3DSerializer().unserialize(list3, data);
  std::unique_ptr<ProjectionTransform> projection;
  // Any non-zero flag counts as present, although the writer stores 1.
  if (data.readU8() != 0)
    projection = readMemberAs<ProjectionTransform>(
        data, "ImageTransformChainSerializer::doUnserializeData() - unrecognised projection "
              "transform class");
  std::unique_ptr<CoordTransform2D> distortion;
  if (data.readU8() != 0)
    distortion = readMemberAs<CoordTransform2D>(
        data, "ImageTransformChainSerializer::doUnserializeData() - unrecognised distortion "
              "transform class");
  ChainedTransform2D list2;
  ChainedTransform2DSerializer().unserialize(list2, data);

  // The chain changes only once its whole block has been read, all at once.
  if (data.remaining() != 0)
    throwLoadError("TransformSerializer::unserialize - unexpected data size", OV_SOURCE_LOCATION());
  // Starting from a copy keeps what the target already holds: a block without a projection or
  // distortion makes no set call, so an existing one stays.
  ImageTransformChain result(*chain);
  if (named)
    result.setName(name);
  // Prepending reverses the order, so the list is walked from its end: for stored A, B, C the
  // calls prepend C, B, A and the result reads A, B, C.
  const auto members3 = list3.transforms();
  for (auto it = members3.end(); it != members3.begin();)
    result.prependTransform3D(*--it, false);
  if (projection)
    result.setProjectionTransform(projection.get());
  if (distortion)
    result.setDistortionTransform(distortion.get());
  // Appending keeps the order, so the 2D members are taken from the front.
  for (const CoordTransform2D& member : list2.transforms())
    result.appendTransform(member, false);
  *chain = result;
}

} // namespace ov::image::coords::io::serialization
