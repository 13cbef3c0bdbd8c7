/*
 * Both public overloads forward to one template, which needs only find() and end() from the map
 * and leaves the difference between the stored value types to positionOf.
 */
#include "posekit/facedetection/LandmarkPointLookup.h"

namespace ov::facesearchv2 {

namespace {

ov::vector::dVector3 positionOf(const ov::eod::FaceLandmark& landmark)
{
  return ov::vector::dVector3(landmark.x, landmark.y, landmark.z);
}
const ov::vector::dVector3& positionOf(const ov::vector::dVector3& point) { return point; }

template <class Map>
bool collect(const Map& landmarks, const std::vector<std::int32_t>& ids,
             std::vector<ov::vector::dVector3>& points)
{
  points.clear();
  for (const std::int32_t id : ids) {
    const auto found = landmarks.find(id);
    if (found != landmarks.end())
      points.push_back(positionOf(found->second));
  }
  // An id adds at most one point, so equal sizes mean none was skipped: ids 1, 2, 9 with 9 absent
  // give two points and false. After false, points need not line up with ids by index.
  return points.size() == ids.size();
}

} // namespace

bool collectLandmarkPoints(const ov::eod::LandmarkMap& landmarks,
                           const std::vector<std::int32_t>& ids,
                           std::vector<ov::vector::dVector3>& points)
{
  return collect(landmarks, ids, points);
}

bool collectLandmarkPoints(const std::map<std::int32_t, ov::vector::dVector3>& landmarks,
                           const std::vector<std::int32_t>& ids,
                           std::vector<ov::vector::dVector3>& points)
{
  return collect(landmarks, ids, points);
}

} // namespace ov::facesearchv2
