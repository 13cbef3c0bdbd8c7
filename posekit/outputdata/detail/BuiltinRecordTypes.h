#pragma once
// Private to posekit/outputdata: the built-in record types of the factory.

#include "posekit/outputdata/SerializableFactory.h"

#include <cstdint>
#include <span>

namespace ov::eod::detail {

struct BuiltinRecordType
{
  std::uint8_t objectId;
  SerializableFactory::CreationFunction create;
};

/// In registration order.
std::span<const BuiltinRecordType> builtinRecordTypes();

} // namespace ov::eod::detail
