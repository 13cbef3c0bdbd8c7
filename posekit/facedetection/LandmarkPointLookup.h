#pragma once
// Positions of a fixed list of landmarks, looked up by id in a face's
// landmark map, for the feature searches and the result conversions. No
// state; any thread.

#include "posekit/numerics/Vector.h"
#include "posekit/outputdata/FaceLandmark.h"

#include <cstdint>
#include <map>
#include <vector>

namespace ov::facesearchv2 {

/// Clears points, then appends, in the order of ids, the position of every id the map holds
/// (ids it lacks are skipped; an id listed twice is appended twice). True when every id was
/// found. Face-record landmarks give their face coordinates (x, y, z) as doubles.
bool collectLandmarkPoints(const ov::eod::LandmarkMap& landmarks,
                           const std::vector<std::int32_t>& ids,
                           std::vector<ov::vector::dVector3>& points);
bool collectLandmarkPoints(const std::map<std::int32_t, ov::vector::dVector3>& landmarks,
                           const std::vector<std::int32_t>& ids,
                           std::vector<ov::vector::dVector3>& points);

} // namespace ov::facesearchv2
