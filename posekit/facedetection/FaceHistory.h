#pragma once
// The level-0 detector's face history: for each of the last search or update
// steps that reached the multi-frame stage, the pose and face count of every
// face result the step found. The detector's update reads it newest first to
// find each face's last known pose.
//
// A ring of one list a step: while it holds fewer lists than its capacity a
// step is added after the newest; once full, a step replaces the oldest. A
// capacity of 0 keeps nothing. Plain value; not synchronised.

#include "posekit/numerics/Euclidean3D.h"

#include <boost/circular_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace ov_ks_fsv2::facedetector {

struct FaceResult;

struct FaceHistoryEntry
{
  /// c_Rt_h of the face result.
  ov::projgeom::dEuclidean3D pose;
  std::uint32_t face_count = 0;
};

class FaceHistory
{
public:
  using Step = std::vector<FaceHistoryEntry>;

  /// Empty, with room for `capacity` steps (the detector's temporal window, 10 by default).
  explicit FaceHistory(std::uint32_t capacity = 10) : _steps(capacity) {}

  std::size_t capacity() const noexcept { return _steps.capacity(); }
  /// Keeps the newest steps that fit.
  void setCapacity(std::uint32_t capacity) { _steps.rset_capacity(capacity); }

  std::size_t size() const noexcept { return _steps.size(); }
  bool empty() const noexcept { return _steps.empty(); }
  /// Step i, 0 the oldest held.
  const Step& operator[](std::size_t i) const { return _steps[i]; }
  void clear() noexcept { _steps.clear(); }

  /// Adds `step` as the newest, dropping the oldest from a full ring.
  void push(Step step) { _steps.push_back(std::move(step)); }

private:
  boost::circular_buffer<Step> _steps;
};

/// Adds one step to `history`: the pose and face count of each face result, in their order. A
/// step without results adds an empty list, which still pushes the oldest out of a full ring.
void pushFaceHistory(const std::vector<FaceResult>& face_results, FaceHistory& history);

} // namespace ov_ks_fsv2::facedetector
