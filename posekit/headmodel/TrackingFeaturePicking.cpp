/*
 * Chooses textured, well-spread vertices among the candidates of a rendering. pickFeatures first
 * drops candidates whose surrounding window has too weak a Laplacian response, then makes passes
 * with a shrinking spacing, asking a PickedPointSet how far the nearest point already taken lies.
 * An accepted point goes into both the result and the set, so the two grow together and an earlier
 * candidate wins over a later one close to it. No state survives a call.
 */
#include "posekit/headmodel/TrackingFeaturePicking.h"

#include "posekit/foundation/AlignedAllocator.h"

#include <emmintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

namespace HeadTrackerPack {

std::vector<std::uint32_t> candidateVertices(std::size_t num_vertices,
                                             const std::vector<std::uint32_t>& excluded)
{
  std::vector<bool> is_excluded(num_vertices, false);
  // Duplicates have no further effect, and indices past the mesh are ignored.
  for (std::uint32_t v : excluded)
    if (v < num_vertices)
      is_excluded[v] = true;
  std::vector<std::uint32_t> candidates;
  candidates.reserve(num_vertices);
  for (std::size_t v = 0; v < num_vertices; ++v)
    if (!is_excluded[v])
      candidates.push_back(static_cast<std::uint32_t>(v));
  return candidates;
}

// A group needs its 32 bytes even when partly filled, as its y values start at the fifth float.
// bytes() covers this: a capacity of 5 gives 64 bytes, two groups. It reads _capacity, which must
// therefore stay declared before _groups.
PickedPointSet::PickedPointSet(std::size_t capacity)
    : _capacity(capacity),
      _groups(static_cast<float*>(ov::memory::AlignedAllocator<16>::instance().allocate(bytes())))
{
  if (!_groups)
    throw std::bad_alloc();
}

PickedPointSet::~PickedPointSet()
{
  ov::memory::AlignedAllocator<16>::instance().deallocate(bytes(), _groups);
}

bool PickedPointSet::add(float x, float y)
{
  if (_size >= _capacity)
    return false;
  // The sixth point (_size 5) goes to lane 1 of group 1: x to float 9, y to float 13.
  float* group = _groups + (_size / 4) * 8;
  group[_size % 4] = x;
  group[4 + _size % 4] = y;
  ++_size;
  return true;
}

float PickedPointSet::minSquaredDistance(float x, float y) const
{
  const std::size_t full = _size / 4;
  __m128 best = _mm_set1_ps(FLT_MAX);
  const __m128 px = _mm_set1_ps(x);
  const __m128 py = _mm_set1_ps(y);
  // Each lane keeps the minimum over its own points, and the four are reduced to one after the
  // loop. The aligned loads rely on the allocator's 16-byte alignment.
  for (std::size_t g = 0; g < full; ++g) {
    const __m128 dx = _mm_sub_ps(_mm_load_ps(_groups + g * 8), px);
    const __m128 dy = _mm_sub_ps(_mm_load_ps(_groups + g * 8 + 4), py);
    best = _mm_min_ps(best, _mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, best);
  float result = std::min(std::min(lanes[0], lanes[1]), std::min(lanes[2], lanes[3]));
  const float* tail = _groups + full * 8;
  // The last group is read only up to _size % 4, as its other lanes have not been written.
  for (std::size_t k = 0; k < _size % 4; ++k) {
    const float dx = tail[k] - x;
    const float dy = tail[4 + k] - y;
    result = std::min(result, dx * dx + dy * dy);
  }
  return result;
}

std::uint8_t windowMaximum(const ov::image::Image<ov::image::GRAY_8U>& image, float x, float y)
{
  // An x of 10.3 gives 7.8, rounded to 8, so the window covers columns 8 to 13.
  const long x0 = std::lrint(double(x) - 2.5);
  const long y0 = std::lrint(double(y) - 2.5);
  const long xa = std::max(x0, 0L), xb = std::min(x0 + 6, long(image.cols()));
  const long ya = std::max(y0, 0L), yb = std::min(y0 + 6, long(image.rows()));
  std::uint8_t m = 0;
  for (long r = ya; r < yb; ++r) {
    const std::uint8_t* row = image.rowPointer(static_cast<std::int32_t>(r));
    for (long c = xa; c < xb; ++c)
      m = std::max(m, row[c]);
  }
  return m;
}

std::vector<TrackingFeature> pickFeatures(const std::vector<FeatureCandidate>& candidates,
                                          const ov::image::Image<ov::image::GRAY_8U>& laplacian,
                                          float t, std::int32_t max_num_features, float s_min,
                                          float s_max,
                                          const std::vector<ov::vector::fVector3>& h_vertices)
{
  std::vector<const FeatureCandidate*> textured;
  textured.reserve(candidates.size());
  for (const FeatureCandidate& c : candidates)
    if (static_cast<float>(windowMaximum(laplacian, c.x, c.y)) >= t)
      textured.push_back(&c);

  std::vector<TrackingFeature> features;
  if (textured.empty() || max_num_features <= 0)
    return features;
  const std::size_t n = static_cast<std::size_t>(max_num_features);
  features.reserve(n);
  // Picking stops at n features, so the add below cannot meet a full set.
  PickedPointSet picked(n);
  std::vector<bool> taken(textured.size(), false);
  // A pass can only take what is left, and a spacing too large to step down by one
  // would repeat its pass for ever: either ends the picking.
  for (float s = s_max; features.size() < n && features.size() < textured.size() && s >= s_min;
       s -= 1.0f) {
    for (std::size_t i = 0; i < textured.size(); ++i) {
      if (taken[i])
        continue;
      const FeatureCandidate& c = *textured[i];
      // While the set is empty this is the root of the largest float, so the first textured
      // candidate passes at ordinary spacings.
      const float d = std::sqrt(picked.minSquaredDistance(c.x, c.y));
      if (d > s) {
        taken[i] = true;
        features.emplace_back(static_cast<std::int32_t>(c.vertex), ov::vector::fVector2(0.0f, 0.0f),
                              ov::vector::fVector2(c.x, c.y), h_vertices.at(c.vertex));
        picked.add(c.x, c.y);
        if (features.size() >= n)
          break;
      }
    }
    if (s - 1.0f == s)
      break;
  }
  return features;
}

} // namespace HeadTrackerPack
