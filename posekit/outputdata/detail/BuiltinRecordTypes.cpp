/*
 * Builds the table that pairs the object id of each built-in record type with a function that
 * creates a record of that type. Two small templates produce the entries: one combines an id
 * passed by the caller with the factory's own creation function for the class, the other bakes the
 * id into a lambda that passes it to the constructor. The entries are collected in one static
 * array, and callers get a view of it, so they walk the table without owning or copying it.
 * Nothing here checks that the ids are distinct, so a new entry must bring an id that is still
 * free.
 */
#include "posekit/outputdata/detail/BuiltinRecordTypes.h"

#include "posekit/outputdata/CompressedSerializable.h"
#include "posekit/outputdata/CompressedSerializableToken.h"
#include "posekit/outputdata/CustomEventOutputData.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceSetOutputData.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/FeatureOutputData.h"
#include "posekit/outputdata/FeatureSet.h"
#include "posekit/outputdata/FeatureSetsByCamera.h"
#include "posekit/outputdata/GPSOutputData.h"
#include "posekit/outputdata/GPSOutputDataV2.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV1.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV2.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV3.h"
#include "posekit/outputdata/GazeIntersectionOutputDataV4.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/HeadIntersectionOutputDataV1.h"
#include "posekit/outputdata/HeadIntersectionOutputDataV2.h"
#include "posekit/outputdata/HeadOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/IRPodStateOutputData.h"
#include "posekit/outputdata/ImageCollectionOutputData.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/InertiaOutputData.h"
#include "posekit/outputdata/PupilOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/outputdata/WorldOutputData.h"
#include "posekit/outputdata/WorldOutputDataV2.h"

namespace ov::eod::detail {

namespace {

// Makes the entry for a class whose creation function the factory can derive from the type alone.
// The id arrives separately, so it has to be the OBJECT_ID of the same T; an entry that mixes two
// classes would still compile.
template <class T>
BuiltinRecordType builtin(std::uint8_t id)
{
  // The braces fill the struct in declaration order, objectId first and create second.
  return {id, SerializableFactory::creationFunctionFor<T>()};
}

// The feature classes take the id they are made for.
template <class T, std::uint8_t Id>
BuiltinRecordType builtinWithId()
{
  // The lambda captures nothing, because Id is a template argument and therefore a constant inside
  // it. Each id gets its own instantiation: builtinWithId<FeatureSet, 21> and
  // builtinWithId<FeatureSet, 22> give two functions that build the same class with different ids.
  // The plain new expression uses an operator new of T's own if T declares one, which
  // std::make_shared would bypass.
  return {Id, []() -> std::shared_ptr<Serializable> { return std::shared_ptr<T>(new T(Id)); }};
}

} // namespace

// The table is a function-local static, so it is built on the first call, once even if several
// threads arrive together, and is ready for initialisers in other source files. The span stays
// usable until static objects are destroyed at exit. The entries are not sorted by id (25 is
// followed by 28, 27 and 26), so a search has to look at them one by one.
std::span<const BuiltinRecordType> builtinRecordTypes()
{
  // In the order of the built-in registration of the record format.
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
      builtin<WorldOutputData>(WorldOutputData::OBJECT_ID),
      builtin<WorldOutputDataV2>(WorldOutputDataV2::OBJECT_ID),
      builtin<GazeIntersectionOutputDataV1>(GazeIntersectionOutputDataV1::OBJECT_ID),
      builtin<GazeIntersectionOutputDataV2>(GazeIntersectionOutputDataV2::OBJECT_ID),
      builtin<GazeIntersectionOutputDataV3>(GazeIntersectionOutputDataV3::OBJECT_ID),
      builtin<GazeIntersectionOutputDataV4>(GazeIntersectionOutputDataV4::OBJECT_ID),
      builtin<HeadIntersectionOutputDataV1>(HeadIntersectionOutputDataV1::OBJECT_ID),
      builtin<FeatureSetsByCamera>(FeatureSetsByCamera::OBJECT_ID),
      builtin<HeadIntersectionOutputDataV2>(HeadIntersectionOutputDataV2::OBJECT_ID),
      builtin<ImageCollectionOutputData>(ImageCollectionOutputData::OBJECT_ID),
      builtin<ImageOutputData>(ImageOutputData::OBJECT_ID),
      builtin<InertiaOutputData>(InertiaOutputData::OBJECT_ID),
      builtin<CustomEventOutputData>(CustomEventOutputData::OBJECT_ID),
      builtin<GPSOutputData>(GPSOutputData::OBJECT_ID),
      builtin<GPSOutputDataV2>(GPSOutputDataV2::OBJECT_ID),
      builtin<FaceTextureOutputData>(FaceTextureOutputData::OBJECT_ID),
      builtin<CompressedSerializable>(CompressedSerializable::OBJECT_ID),
      builtin<CompressedSerializableToken>(CompressedSerializableToken::OBJECT_ID),
      builtinWithId<FeatureSet, 21>(),
      builtinWithId<FeatureSet, 22>(),
      builtinWithId<FeatureRect, 25>(),
      builtinWithId<FeatureRect, 28>(),
      builtinWithId<FeatureRect, 27>(),
      builtinWithId<FeatureRect, 26>(),
      builtinWithId<FeaturePoint, 24>(),
      builtinWithId<FeaturePoint, 23>(),
  };
  // The conversion to a span takes the length from the array type, so a new entry needs no count
  // changed anywhere.
  return types;
}

} // namespace ov::eod::detail
