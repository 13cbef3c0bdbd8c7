#pragma once
// Folder-private: the row kernels behind evaluateMouthProperty, a scalar reference and its
// SSE2 twin. Both keep four partial float sums per quantity, lane k taking the columns of
// the four-wide body at offset k; the unaligned head (up to the brightness row's next 16-byte
// boundary) and the tail go column by column into lane 0. The same operations in the same
// order make the two agree bit for bit.

#include "posekit/facetrackers/MouthProperty.h"

#include <array>

namespace FaceTrackerPack::detail {

/// Partial sums: brightness A, brightness B, gradient A, gradient B, count A, count B.
struct PartialSums
{
  std::array<std::array<float, 4>, 6> lanes{};
};

struct RowParabolas
{
  Parabola upper_wide, upper_narrow, lower_narrow, lower_wide;
};

/// The columns of a row before b reaches a 16-byte boundary (at most cols).
int headColumns(const float* b, int cols);

/// Adds one column (x, y) to lane `lane` of the partial sums.
inline void addColumn(float bv, float gv, float x, float y, const RowParabolas& p, unsigned lane,
                      PartialSums& s)
{
  const bool in_a = p.upper_wide(x) < y && y < p.lower_wide(x);
  const bool in_b = p.upper_narrow(x) < y && y < p.lower_narrow(x);
  s.lanes[0][lane] += in_a ? bv : 0.0f;
  s.lanes[1][lane] += in_b ? bv : 0.0f;
  s.lanes[2][lane] += in_a ? gv : 0.0f;
  s.lanes[3][lane] += in_b ? gv : 0.0f;
  s.lanes[4][lane] += in_a ? 1.0f : 0.0f;
  s.lanes[5][lane] += in_b ? 1.0f : 0.0f;
}

/// Adds the columns x0 .. x0 + cols − 1 of one row (y) to the partial sums; b and g point at
/// column x0.
void accumulateRowScalar(const float* b, const float* g, int x0, int cols, float y,
                         const RowParabolas& p, PartialSums& sums);
void accumulateRowSse2(const float* b, const float* g, int x0, int cols, float y,
                       const RowParabolas& p, PartialSums& sums);

} // namespace FaceTrackerPack::detail
