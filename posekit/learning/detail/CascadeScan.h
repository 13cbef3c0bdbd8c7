#pragma once
// Private to posekit/learning: what one evaluation call of the cascade
// evaluator works on once its arguments have been checked, shared by the
// lane paths and the scalar twin.

#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/numerics/IRect2D.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov::learning::cascade::detail {

struct CascadeScan
{
  /// Integral corner (0, 0) and the integral image's line length in pixels.
  const std::int32_t* integral;
  std::ptrdiff_t pixels_per_line;
  /// Variance pixel (0, 0) and the variance image's step in bytes.
  const unsigned char* variance;
  std::ptrdiff_t variance_step;
  /// The result pixel of the window at (0, 0), that is result pixel `offset`, and the result
  /// image's step in bytes.
  unsigned char* result;
  std::ptrdiff_t result_step;
  /// Window columns × rows.
  float area;
  /// The window positions to evaluate.
  ov::geom::iRect2D windows;

  const float* varianceRow(std::int32_t y) const noexcept
  {
    return reinterpret_cast<const float*>(variance + y * variance_step);
  }
  unsigned char* resultRow(std::int32_t y) const noexcept { return result + y * result_step; }
  const std::int32_t* integralAt(std::int32_t x, std::int32_t y) const noexcept
  {
    return integral + y * pixels_per_line + x;
  }
};

/// What the lane paths need of one stage, gathered once per call.
struct CascadeStageView
{
  using Classifier = ImageClassificationCascadeSSE::SSEStageClassifier;
  template <int N> using Entry = ImageClassificationCascadeSSE::RectEntry<N>;

  const Entry<6>* rect6;
  const Entry<6>* rect6_end;
  const Entry<8>* rect8;
  const Entry<8>* rect8_end;
  const Entry<9>* rect9;
  const Entry<9>* rect9_end;
  /// The four-lane records (see SSEStageClassifier::lanes).
  const float* lanes;
  const std::vector<float>* labels; // null for a perceptron stage
  float threshold;
};

/// An entry's offsets as a local copy, which no store through a vector pointer can alias, so they
/// stay in registers over the loop across a row's groups.
template <int N> struct EntryOffsets
{
  std::int32_t o[N];
};

template <int N>
inline EntryOffsets<N> offsetsOf(const ImageClassificationCascadeSSE::RectEntry<N>& e) noexcept
{
  EntryOffsets<N> r;
  for (int j = 0; j < N; ++j)
    r.o[j] = e.offsets[j];
  return r;
}

/// A group of a row that is still evaluated: its integral corner and its index in the row.
struct LiveGroup
{
  const std::int32_t* base;
  std::int32_t group;
};

/// Below this many live groups the lane paths finish a band's groups one by one.
constexpr int kStageMajorGroups = 4;

/// The lane paths take the windows a band of whole rows at a time, about this many windows (at
/// least one row): enough groups stay alive deep into the cascade for its stages to run over all
/// of them at once, and the band's state stays within the processor's second cache level.
constexpr int kBandWindows = 32768;

/// One view per stage, of converted stage s with classifier s.
std::vector<CascadeStageView>
cascadeStageViews(const std::vector<ImageClassificationCascadeSSE::SSEStageClassifier>& classifiers,
                  const std::vector<ImageClassificationCascadeSSE::CascadeStage>& cascade_stages);

/// The lane paths over the windows of `scan`, whose column count is a multiple of the lane count.
/// A rejected window's result byte becomes 0, the others keep theirs. `recorder` receives the
/// stage sum of every lane not yet rejected. The eight-lane path needs a processor with AVX2.
void scanFourLanes(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
                   StageSumRecorder* recorder);
void scanEightLanes(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
                    StageSumRecorder* recorder);

} // namespace ov::learning::cascade::detail
