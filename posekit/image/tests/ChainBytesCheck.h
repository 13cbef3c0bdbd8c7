#pragma once
// The property every byte string must keep when the chain reader reads it,
// shared by the fuzz target and the tests of the inputs it once broke on.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/serialization/SerializableCoordTransformFactory.h"
#include "posekit/image/serialization/TransformSerializers.h"

#include <string>

namespace posekit::test {

/// "" when the bytes read as a chain that is written and read back equal, or are refused
/// with LoadException (also through the factory); otherwise what went wrong.
inline std::string checkChainBytes(const ov::image::coords::io::serialization::ByteBuffer& bytes)
{
  namespace serial = ov::image::coords::io::serialization;
  try {
    unsigned int position = 0;
    serial::SerializableCoordTransformFactory::newObjectFromBinaryData(bytes, position);
  } catch (const ov::exception::LoadException&) {
  }
  ov::image::coords::ImageTransformChain chain;
  unsigned int position = 0;
  try {
    serial::ImageTransformChainSerializer().unserialize(chain, bytes, position);
  } catch (const ov::exception::LoadException&) {
    return "";
  }
  if (position > bytes.size())
    return "read past the end";
  serial::ByteBuffer written;
  serial::ImageTransformChainSerializer().serialize(chain, written);
  ov::image::coords::ImageTransformChain again;
  unsigned int againPosition = 0;
  try {
    serial::ImageTransformChainSerializer().unserialize(again, written, againPosition);
  } catch (const ov::exception::InternalException& e) {
    return std::string("the written chain does not read back: ") + e.what();
  }
  if (againPosition != written.size() || !again.equals(chain))
    return "the written chain reads back different";
  return "";
}

} // namespace posekit::test
