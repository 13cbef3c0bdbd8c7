#pragma once
// TrackingFeature (also named TrackedFeature): one tracked head model vertex.
// Where it lies on the model, where the tracker expects it and where it found
// it in the camera image, how certain the finding is, whether it agrees with
// the pose, and how it moved since the previous frame. The trackers fill it;
// the head pose minimiser reads `position`, `located` with
// `location_covariance`, `inlier`, and `motion`, `motion_score` and
// `motion_covariance`.
//
// Covariances are (xx, xy, yy). A feature that was not located carries
// (DBL_MAX, 0, DBL_MAX): no weight in any whitened residual.
//
// A plain value record; no lock.

#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <vector>

struct TrackingFeature
{
  /// The named fields; every other number 0, both covariances (1, 0, 1),
  /// `inlier` false, `history` empty.
  TrackingFeature(std::int32_t vertex, const ov::vector::fVector2& projected,
                  const ov::vector::fVector2& rendered, const ov::vector::fVector3& position);

  /// Forgets the location and the motion: `located`, `motion` and `moved`
  /// (0, 0), both scores 0, both covariances (DBL_MAX, 0, DBL_MAX), `inlier`
  /// false, `history` emptied. `vertex`, `position`, `projected` and
  /// `rendered` stay.
  void clearLocation();

  /// Index of the head mesh vertex.
  std::int32_t vertex;
  /// The vertex in model coordinates.
  ov::vector::fVector3 position;
  /// The vertex projected at the estimate pose: the search centre, in pixels
  /// of the tracked pyramid level.
  ov::vector::fVector2 projected;
  /// The vertex in the rendered image: the template centre, same level.
  ov::vector::fVector2 rendered;
  /// The located position, lens-image coordinates; (0, 0) until located.
  ov::vector::fVector2 located;
  std::array<double, 3> location_covariance{1.0, 0.0, 1.0};
  /// The feature agrees with the pose the robust estimate found.
  bool inlier = false;
  float location_score = 0.0f;
  /// Earlier positions; kept for the trackers that record them.
  std::vector<ov::vector::fVector2> history;
  /// Displacement from the previous frame, lens-image coordinates.
  ov::vector::fVector2 motion;
  float motion_score = 0.0f;
  std::array<double, 3> motion_covariance{1.0, 0.0, 1.0};
  /// The position the motion search found, lens-image coordinates.
  ov::vector::fVector2 moved;
};

using TrackedFeature = TrackingFeature;
