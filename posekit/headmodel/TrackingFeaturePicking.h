#pragma once
// The rules by which tracking features are chosen among a rendering's vertices, shared
// by the extractors: the candidate vertex list of a mesh, the picked-point set and the
// greedy picking of well-spread, textured candidates.
//
// Reentrant: each call works on its own arguments.

#include "posekit/headmodel/TrackingFeature.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace HeadTrackerPack {

/// A visible vertex of a rendering: its index and where it projects, in pixels.
struct FeatureCandidate
{
  std::uint32_t vertex = 0;
  float x = 0.0f;
  float y = 0.0f;
  float unused[2] = {0.0f, 0.0f};
};

/// The indices 0 … num_vertices − 1 in ascending order, less those in excluded.
std::vector<std::uint32_t> candidateVertices(std::size_t num_vertices,
                                             const std::vector<std::uint32_t>& excluded);

/// A fixed-capacity set of 2D points kept four to a 16-byte aligned group (the four x
/// values, then the four y values), so that the nearest distance is found four points at
/// a time.
class PickedPointSet
{
public:
  explicit PickedPointSet(std::size_t capacity);
  ~PickedPointSet();
  PickedPointSet(const PickedPointSet&) = delete;
  PickedPointSet& operator=(const PickedPointSet&) = delete;

  std::size_t size() const noexcept { return _size; }
  std::size_t capacity() const noexcept { return _capacity; }
  /// False, and no change, when full.
  bool add(float x, float y);
  /// The smallest squared distance from (x, y) to a point of the set; the largest float
  /// when the set is empty.
  float minSquaredDistance(float x, float y) const;

private:
  std::size_t bytes() const noexcept { return _capacity * 8 + 24; }

  std::size_t _capacity;
  std::size_t _size = 0;
  float* _groups;
};

/// The largest pixel of the 6 × 6 window whose corner is at the nearest integers to
/// (x − 2.5, y − 2.5), halves to even, clipped to the image; 0 when nothing of it is inside.
std::uint8_t windowMaximum(const ov::image::Image<ov::image::GRAY_8U>& image, float x, float y);

/// The greedy picking. A candidate stays when the largest Laplacian value of the 6 × 6
/// window centred on it is at least t; then passes with spacings s_max, s_max − 1, … down
/// to s_min each take, in candidate order, the candidates farther than the spacing
/// (strictly) from every feature already taken, until max_num_features are taken. The
/// features carry the vertex from h_vertices, image position (0, 0) and the candidate's
/// position as template position, in picking order.
std::vector<TrackingFeature> pickFeatures(const std::vector<FeatureCandidate>& candidates,
                                          const ov::image::Image<ov::image::GRAY_8U>& laplacian,
                                          float t, std::int32_t max_num_features, float s_min,
                                          float s_max,
                                          const std::vector<ov::vector::fVector3>& h_vertices);

} // namespace HeadTrackerPack
