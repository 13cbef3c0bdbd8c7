#pragma once
// Frames of a tracked head for the end points' tests and benchmark: a motion
// state of the head tracker (angles, position, their rates), the head record
// that the tracker would write for it (pose and eyeballs in world
// coordinates), and the tracker's data in the frame's shared objects.

#include "posekit/numerics/Euclidean3D.h"

#include <array>
#include <memory>

namespace VideoPipePack {
class VideoData;
}

namespace engines_testing {

struct Motion
{
  std::array<double, 3> angles{0.1, -0.2, 0.05};
  std::array<double, 3> position{0.02, -0.01, 0.6};
  std::array<double, 3> angularRates{0.5, -1.0, 0.25};
  std::array<double, 3> velocity{0.1, 0.2, -0.3};
  /// Right and left eyeball centres in head coordinates.
  std::array<std::array<double, 3>, 2> eyeballsInHead{{{-0.032, 0.03, 0.07}, {0.032, 0.03, 0.07}}};

  /// The motion dt seconds on.
  Motion advanced(double dt) const;
  /// Head to world, the angles about X, Y, Z.
  ov::projgeom::dEuclidean3D pose() const;
  std::array<double, 12> state() const;
};

struct TrackedFrameLayout
{
  bool headRecord = true;
  bool tracked = true;
  bool trackerData = true;
  /// Landmarks of a face record beside the head record (none: no face record).
  int faceLandmarks = 0;
};

/// Frame number with up time stamp_s, its record with the head of the motion.
std::shared_ptr<VideoPipePack::VideoData> trackedFrame(int number, double stamp_s, const Motion& motion,
                                                       const TrackedFrameLayout& layout = {});

} // namespace engines_testing
