/*
 * Sums brightness, gradient and count over one row, split into head, four-wide body and tail so
 * that its additions fall into the same lanes as the vector kernel's.
 */
#include "posekit/facetrackers/detail/MouthPropertyKernels.h"

#include <cstdint>

namespace FaceTrackerPack::detail {

int headColumns(const float* b, int cols)
{
  // A float takes 4 bytes, so a row starting 4 bytes past a boundary has (16 - 4) / 4 = 3 head
  // columns.
  const auto misalignment = static_cast<int>(reinterpret_cast<std::uintptr_t>(b) % 16u);
  const int head = misalignment == 0 ? 0 : (16 - misalignment) / 4;
  return head < cols ? head : cols;
}

void accumulateRowScalar(const float* b, const float* g, int x0, int cols, float y,
                         const RowParabolas& p, PartialSums& sums)
{
  const int head = headColumns(b, cols);
  // Whole groups of four only: head 3 and cols 14 give 3 + 11 / 4 * 4 = 11, leaving three tail
  // columns.
  const int body_end = head + (cols - head) / 4 * 4;
  for (int i = 0; i < head; ++i)
    addColumn(b[i], g[i], static_cast<float>(x0 + i), y, p, 0, sums);
  for (int i = head; i < body_end; i += 4)
    for (unsigned k = 0; k < 4; ++k)
      addColumn(b[i + int(k)], g[i + int(k)], static_cast<float>(x0 + i + int(k)), y, p, k, sums);
  for (int i = body_end; i < cols; ++i)
    addColumn(b[i], g[i], static_cast<float>(x0 + i), y, p, 0, sums);
}

} // namespace FaceTrackerPack::detail
