#pragma once
// A frame's root record as the pipe and the trackers fill it, built through
// the factory and the accessors: timing, engine state 1 with head-tracker
// state 4, and one face set with a head record, a face record of the 38
// landmarks of landmarkIdsAll and an eye record with eye closure, gaze (both
// eyes of quality 3, converging) and pupils. Shared by the tests and the
// benchmark; header-only, without the test framework.

#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeId.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceLandmarkIds.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/PupilOutputData.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/TimingOutputData.h"

#include <cstdint>
#include <memory>

namespace posekit::test {

inline std::shared_ptr<ov::eod::EngineOutputData> typicalFrame(std::uint32_t frame_number)
{
  using namespace ov::eod;
  const auto frame = std::static_pointer_cast<EngineOutputData>(
      SerializableFactory::instance().createObject(EngineOutputData::OBJECT_ID));
  frame->setFrameNumber(frame_number);

  const auto timing = frame->addNewSubObject<TimingOutputData>(TimingOutputData::OBJECT_ID);
  timing->setExperimentTime(frame_number / 60.0);
  timing->setGmtSeconds(1700000000);
  timing->setGmtMilliseconds(999);
  timing->setDelay(0.03f);
  const auto engine =
      frame->addNewSubObject<EngineStateOutputData>(EngineStateOutputData::OBJECT_ID);
  engine->setState(1);
  engine->addNewSubObject<HeadTrackerStateOutputData>(HeadTrackerStateOutputData::OBJECT_ID)
      ->setState(4);

  const auto head = frame->ensureHeadOutputData();
  head->setTrackState(1);
  head->setPos({0.01, -0.02, 0.6});
  head->setRotationEuler({0.1, -0.2, 0.05});
  head->setHeadConfidence(0.9);
  head->setModelQuality(3);
  head->setEyeballPos(RIGHT_EYE, {-0.03, 0.02, 0.55});
  head->setEyeballPos(LEFT_EYE, {0.03, 0.02, 0.55});

  const auto face = frame->ensureFaceOutputData();
  float k = 0;
  for (const std::int32_t id : landmarkIdsAll()) {
    face->setLandmark({id, k, -k, 0.5f + k, k / 100, 1 - k / 100});
    k += 0.25f;
  }
  face->setFaceId(3);
  face->setGlasses(FaceOutputDataV2::GLASSES_NOT_FOUND);

  const auto eyes = frame->ensureEyeOutputData();
  const auto closure =
      eyes->addNewSubObject<EyeClosureOutputData>(EyeClosureOutputData::OBJECT_ID);
  closure->setEyeClosure(RIGHT_EYE, 0.25f);
  closure->setEyeClosure(LEFT_EYE, 0.5f);
  closure->setClosureConfidence(RIGHT_EYE, 1);
  closure->setBlinking(true);
  closure->setPerclos(0.1f);
  const auto gaze = eyes->addNewSubObject<GazeOutputData>(GazeOutputData::OBJECT_ID);
  gaze->setGazeQuality(RIGHT_EYE, 3);
  gaze->setGazeQuality(LEFT_EYE, 3);
  gaze->setEyeballCentre(RIGHT_EYE, {-0.03f, 0, 0.5f});
  gaze->setEyeballCentre(LEFT_EYE, {0.03f, 0, 0.5f});
  gaze->setGazeRotation(RIGHT_EYE, {0, -0.1f});
  gaze->setGazeRotation(LEFT_EYE, {0, 0.1f});
  const auto pupils = eyes->addNewSubObject<PupilOutputData>(PupilOutputData::OBJECT_ID);
  pupils->setPupilPosition(RIGHT_EYE, {-0.03f, 0.02f, 0.54f});
  pupils->setPupilDiameter(LEFT_EYE, 0.004f);
  return frame;
}

} // namespace posekit::test
