#include "posekit/outputdata/detail/BuiltinRecordTypes.h"

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/HeadOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/IRPodStateOutputData.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/PupilOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"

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
      builtin<EngineStateOutputData>(EngineStateOutputData::OBJECT_ID),
      builtin<HeadTrackerStateOutputData>(HeadTrackerStateOutputData::OBJECT_ID),
      builtin<IRPodStateOutputData>(IRPodStateOutputData::OBJECT_ID),
      builtin<HeadOutputData>(HeadOutputData::OBJECT_ID),
      builtin<HeadOutputDataV2>(HeadOutputDataV2::OBJECT_ID),
      builtin<FaceOutputData>(FaceOutputData::OBJECT_ID),
      builtin<FaceOutputDataV2>(FaceOutputDataV2::OBJECT_ID),
      builtin<FaceSetOutputData>(FaceSetOutputData::OBJECT_ID),
      builtin<EyeOutputData>(EyeOutputData::OBJECT_ID),
      builtin<GazeOutputData>(GazeOutputData::OBJECT_ID),
      builtin<EyeClosureOutputData>(EyeClosureOutputData::OBJECT_ID),
      builtin<PupilOutputData>(PupilOutputData::OBJECT_ID),
      builtin<TimingOutputData>(TimingOutputData::OBJECT_ID),
      builtin<ImageOutputData>(ImageOutputData::OBJECT_ID),
      builtin<FaceTextureOutputData>(FaceTextureOutputData::OBJECT_ID),
  };
  return types;
}

} // namespace ov::eod::detail
