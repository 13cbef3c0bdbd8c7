/*
 * Turns one motion state into the data of a tracked frame. The pose, the head record and the
 * tracker's twelve state values all come from the same Motion and so agree with one another; the
 * layout chooses which of them are put on the item that frame() makes.
 */
#include "posekit/engines/tests/support/PredictorTestFrames.h"

#include "posekit/diagnostics/AnyContainer.h"
#include "posekit/engines/tests/support/EngineTestFrames.h"
#include "posekit/headmodel/HeadTrackerData.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/FaceLandmark.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/videopipe/VideoData.h"

namespace engines_testing {

// Steps at constant rates, each angle on its own, and leaves the rates and the eyeballs in the
// head unchanged. With the default motion and dt = 0.1 the angles become (0.15, -0.3, 0.075) and
// the position (0.03, 0.01, 0.57).
Motion Motion::advanced(double dt) const
{
  Motion moved = *this;
  for (int i = 0; i < 3; ++i) {
    moved.angles[i] += angularRates[i] * dt;
    moved.position[i] += velocity[i] * dt;
  }
  return moved;
}

ov::projgeom::dEuclidean3D Motion::pose() const
{
  return ov::projgeom::dEuclidean3D(
      ov::projgeom::ops::toRotationQuaternion(ov::vector::dVector3(angles[0], angles[1], angles[2]), ov::geom::XYZ),
      ov::vector::dVector3(position[0], position[1], position[2]));
}

// The order is a contract with trackedFrame, which copies it by index into the tracker's state:
// angles at 0 to 2, position at 3 to 5, angular rates at 6 to 8, velocity at 9 to 11.
std::array<double, 12> Motion::state() const
{
  return {angles[0],       angles[1],       angles[2],       position[0], position[1], position[2],
          angularRates[0], angularRates[1], angularRates[2], velocity[0], velocity[1], velocity[2]};
}

std::shared_ptr<VideoPipePack::VideoData> trackedFrame(int number, double stamp_s, const Motion& motion,
                                                       const TrackedFrameLayout& layout)
{
  auto item = frame(number);
  item->upTime = ov::timer::PreciseTimeValue(stamp_s);
  const ov::projgeom::dEuclidean3D pose = motion.pose();
  if (layout.headRecord) {
    const auto head = item->engineOutputData()->ensureHeadOutputData();
    // An untracked layout changes this state alone; the pose, the eyeballs and the tracker's data
    // are still written.
    head->setTrackState(layout.tracked ? 1 : 0);
    head->setPos({motion.position[0], motion.position[1], motion.position[2]});
    head->setRotationEuler({motion.angles[0], motion.angles[1], motion.angles[2]});
    for (int eye = 0; eye < 2; ++eye) {
      const auto& e = motion.eyeballsInHead[static_cast<std::size_t>(eye)];
      // The motion holds the eyeballs relative to the head, the record in world coordinates, so
      // they pass through the same pose that the tracker's data gets.
      const ov::vector::dVector3 world = pose.transformPoint(ov::vector::dVector3(e[0], e[1], e[2]));
      head->setEyeballPos(eye, {world[0], world[1], world[2]});
    }
  }
  if (layout.faceLandmarks > 0) {
    const auto face = item->engineOutputData()->ensureFaceOutputData();
    for (int id = 0; id < layout.faceLandmarks; ++id) {
      ov::eod::FaceLandmark landmark;
      landmark.id = id;
      // Each id gets its own point, so mixed-up landmarks show: id 10 lies at (0.01, -0.02, 0.05).
      landmark.x = 0.001f * static_cast<float>(id);
      landmark.y = -0.002f * static_cast<float>(id);
      landmark.z = 0.05f;
      face->setLandmark(landmark);
    }
  }
  if (layout.trackerData) {
    auto data = HeadTrackerPack::HeadTrackerData::create();
    data->w_RT_h = pose;
    data->valid = true;
    data->stateId = 4;
    const std::array<double, 12> state = motion.state();
    for (unsigned i = 0; i < 12; ++i)
      data->w_kalman_state[i] = state[i];
    item->extraData().insert(data);
  }
  return item;
}

} // namespace engines_testing
