#pragma once
// The level-0 detector's face results of a multi-frame search, one per face
// count with the face group it was fitted to; their order, and the ones that
// belong to the current frame. Reentrant.

#include "posekit/facedetection/FaceResult.h"
#include "posekit/facedetection/RawResult.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace ov_ks_fsv2::facedetector {

/// A face count to its face result (of that face count) and the face group it was fitted to.
using FaceResultMap = std::map<std::uint32_t, std::pair<FaceResult, FaceGroup>>;

/// The order of face results: more raw results first, equal counts by the smaller face count.
bool faceResultPrecedes(const FaceResult& a, const FaceResult& b) noexcept;

/// Appends, in increasing face count, a copy of every face result that is at least
/// `min_confidence` confident and whose trail holds the time `current_time`.
void currentFaceResults(const FaceResultMap& face_results,
                        const ov::timer::PreciseTimeValue& current_time, float min_confidence,
                        std::vector<FaceResult>& output);

} // namespace ov_ks_fsv2::facedetector
