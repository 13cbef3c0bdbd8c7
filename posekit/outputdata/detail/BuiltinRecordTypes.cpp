#include "posekit/outputdata/detail/BuiltinRecordTypes.h"

#include "posekit/outputdata/EngineOutputData.h"

namespace ov::eod::detail {

namespace {

template <class T>
BuiltinRecordType builtin(std::uint8_t id)
{
  return {id, SerializableFactory::creationFunctionFor<T>()};
}

} // namespace

std::span<const BuiltinRecordType> builtinRecordTypes()
{
  // The registration order of the built-in ids: 9, 40, 41, 42, 11, 16, 91, 93,
  // 94, 15, 13, 12, 14, 10, 19, 43, 18, 29, 44, 39, 17, 20, 45, 30, 31, 32, 36,
  // 34, 35, 92, 95, 96, 21, 22, 25, 28, 27, 26, 24, 23. Each record class takes
  // its place in it as it is added.
  static const BuiltinRecordType types[] = {
      builtin<EngineOutputData>(EngineOutputData::OBJECT_ID),
  };
  return types;
}

} // namespace ov::eod::detail
