#include "posekit/headmodel/TrackingFeature.h"

#include <cfloat>

TrackingFeature::TrackingFeature(std::int32_t vertex_, const ov::vector::fVector2& projected_,
                                 const ov::vector::fVector2& rendered_,
                                 const ov::vector::fVector3& position_)
    : vertex(vertex_), position(position_), projected(projected_), rendered(rendered_)
{
}

void TrackingFeature::clearLocation()
{
  located = ov::vector::fVector2();
  location_covariance = {DBL_MAX, 0.0, DBL_MAX};
  inlier = false;
  location_score = 0.0f;
  history.clear();
  motion = ov::vector::fVector2();
  motion_score = 0.0f;
  motion_covariance = {DBL_MAX, 0.0, DBL_MAX};
  moved = ov::vector::fVector2();
}
