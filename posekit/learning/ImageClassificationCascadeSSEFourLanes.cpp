// The four-lane path of the cascade evaluator: four horizontally adjacent
// windows per group, in SSE2 intrinsics (the x86-64 baseline). Every lane
// performs exactly the single-precision operations of the scalar twin in
// ImageClassificationCascadeSSE.cpp, in the same order, so both decide a
// window alike; the feature sums use the fixed weight patterns as shifts and
// additions of wrapping 32-bit lanes, which give the bits of the weighted sums.

#include "posekit/learning/ImageClassificationCascadeSSE.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/Image.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"
#include "posekit/numerics/AlignedMemoryBlock.h"

#include <emmintrin.h>

namespace ov::learning::cascade {

namespace {

using Stage = ImageClassificationCascadeSSE::CascadeStage;
using Classifier = ImageClassificationCascadeSSE::SSEStageClassifier;
template <int N> using Entry = ImageClassificationCascadeSSE::RectEntry<N>;

inline __m128i corners(const std::int32_t* base, std::int32_t offset) noexcept
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offset));
}

// Weights 1 -2 -1 2 1 -1.
inline __m128i sum6(const std::int32_t* b, const Entry<6>& e) noexcept
{
  const std::int32_t* o = e.offsets;
  const __m128i ones = _mm_sub_epi32(
      _mm_add_epi32(_mm_sub_epi32(corners(b, o[0]), corners(b, o[2])), corners(b, o[4])),
      corners(b, o[5]));
  const __m128i twos = _mm_sub_epi32(corners(b, o[3]), corners(b, o[1]));
  return _mm_add_epi32(ones, _mm_slli_epi32(twos, 1));
}

// Weights 1 -3 -1 3 3 -1 -3 1.
inline __m128i sum8(const std::int32_t* b, const Entry<8>& e) noexcept
{
  const std::int32_t* o = e.offsets;
  const __m128i ones = _mm_add_epi32(_mm_sub_epi32(corners(b, o[0]), corners(b, o[2])),
                                     _mm_sub_epi32(corners(b, o[7]), corners(b, o[5])));
  const __m128i threes = _mm_sub_epi32(_mm_add_epi32(corners(b, o[3]), corners(b, o[4])),
                                       _mm_add_epi32(corners(b, o[1]), corners(b, o[6])));
  return _mm_add_epi32(ones, _mm_add_epi32(_mm_slli_epi32(threes, 1), threes));
}

// Weights 1 -2 1 -2 4 -2 1 -2 1.
inline __m128i sum9(const std::int32_t* b, const Entry<9>& e) noexcept
{
  const std::int32_t* o = e.offsets;
  const __m128i ones = _mm_add_epi32(_mm_add_epi32(corners(b, o[0]), corners(b, o[2])),
                                     _mm_add_epi32(corners(b, o[6]), corners(b, o[8])));
  const __m128i twos = _mm_add_epi32(_mm_add_epi32(corners(b, o[1]), corners(b, o[3])),
                                     _mm_add_epi32(corners(b, o[5]), corners(b, o[7])));
  return _mm_add_epi32(_mm_sub_epi32(ones, _mm_slli_epi32(twos, 1)),
                       _mm_slli_epi32(corners(b, o[4]), 2));
}

inline __m128 value(__m128i sum, __m128 norm) noexcept
{
  return _mm_mul_ps(_mm_cvtepi32_ps(sum), norm);
}

// Record: threshold × parity, parity, positive label, negative label, weight.
struct PerceptronRecords
{
  const float* r;

  __m128 step(__m128 h, __m128 f) noexcept
  {
    const __m128 positive = _mm_cmplt_ps(_mm_set1_ps(r[0]), _mm_mul_ps(f, _mm_set1_ps(r[1])));
    const __m128 out = _mm_or_ps(_mm_and_ps(positive, _mm_set1_ps(r[2])),
                                 _mm_andnot_ps(positive, _mm_set1_ps(r[3])));
    h = _mm_add_ps(h, _mm_mul_ps(out, _mm_set1_ps(r[4])));
    r += 5;
    return h;
  }
};

// Record: bin offset, bin scale, number of labels - 1, weight; the labels beside.
struct BinRecords
{
  const float* r;
  const std::vector<float>* labels;

  __m128 step(__m128 h, __m128 f) noexcept
  {
    const __m128 record = _mm_load_ps(r);
    __m128 t = _mm_mul_ps(_mm_sub_ps(f, _mm_shuffle_ps(record, record, _MM_SHUFFLE(0, 0, 0, 0))),
                          _mm_shuffle_ps(record, record, _MM_SHUFFLE(1, 1, 1, 1)));
    // max(t, 0) is t > 0 ? t : 0, so a NaN position becomes 0.
    t = _mm_max_ps(t, _mm_setzero_ps());
    t = _mm_min_ps(t, _mm_shuffle_ps(record, record, _MM_SHUFFLE(2, 2, 2, 2)));
    alignas(16) std::int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_cvttps_epi32(t));
    const float* l = labels->data();
    const __m128 out = _mm_setr_ps(l[k[0]], l[k[1]], l[k[2]], l[k[3]]);
    h = _mm_add_ps(h, _mm_mul_ps(out, _mm_shuffle_ps(record, record, _MM_SHUFFLE(3, 3, 3, 3))));
    r += 4;
    ++labels;
    return h;
  }
};

template <class Records>
inline __m128 stageSum(const std::int32_t* base, const Stage& stage, __m128 norm,
                       Records records) noexcept
{
  __m128 h = _mm_setzero_ps();
  for (const auto& e : stage.rect6)
    h = records.step(h, value(sum6(base, e), norm));
  for (const auto& e : stage.rect8)
    h = records.step(h, value(sum8(base, e), norm));
  for (const auto& e : stage.rect9)
    h = records.step(h, value(sum9(base, e), norm));
  return h;
}

void recordLanes(detail::StageSumRecorder& recorder, std::int32_t x, std::int32_t y,
                 unsigned stage, __m128 h, int rejected_before)
{
  alignas(16) float sums[4];
  _mm_store_ps(sums, h);
  for (int lane = 0; lane < 4; ++lane)
    if ((rejected_before & (1 << lane)) == 0)
      recorder.record(x + lane, y, stage, sums[lane]);
}

} // namespace

void ImageClassificationCascadeSSE::classifySSE(
    const ov::image::Image<ov::image::GRAY_32F>& variance_image, const ov::vector::iVector2& offset,
    const ov::vector::iVector2& size, const ov::vector::iVector2& window_size,
    const ov::image::Image<ov::image::GRAY_32S>& integral_image,
    const std::vector<CascadeStage>& cascade_stages, ov::image::Image<ov::image::GRAY_8U>& result,
    detail::StageSumRecorder* recorder) const
{
  OV_PRECONDITION(cascade_stages.size() == _classifiers.size());
  OV_PRECONDITION(size[0] % 4 == 0);
  if (size[0] <= 0 || size[1] <= 0)
    return;
  const Scan scan = prepareScan(variance_image, offset, ov::geom::iRect2D(0, 0, size[0], size[1]),
                                window_size, integral_image, cascade_stages, result);
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 area = _mm_set1_ps(scan.area);
  const std::size_t stages = _classifiers.size();
  for (std::int32_t y = 0; y < size[1]; ++y) {
    const float* variance = scan.varianceRow(y);
    unsigned char* out = scan.resultRow(y);
    for (std::int32_t x = 0; x < size[0]; x += 4) {
      __m128 v = _mm_loadu_ps(variance + x);
      const __m128 flat = _mm_cmple_ps(v, _mm_setzero_ps());
      v = _mm_or_ps(_mm_and_ps(flat, one), _mm_andnot_ps(flat, v));
      const __m128 norm = _mm_div_ps(one, _mm_mul_ps(_mm_sqrt_ps(v), area));
      const std::int32_t* base = scan.integralAt(x, y);
      int rejected = 0;
      for (std::size_t s = 0; s < stages; ++s) {
        const Classifier& classifier = _classifiers[s];
        const float* records = classifier.parameters->ptr();
        const __m128 h =
            classifier.bin_classifications.empty()
                ? stageSum(base, cascade_stages[s], norm, PerceptronRecords{records})
                : stageSum(base, cascade_stages[s], norm,
                           BinRecords{records, classifier.bin_classifications.data()});
        if (recorder != nullptr) [[unlikely]]
          recordLanes(*recorder, x, y, static_cast<unsigned>(s), h, rejected);
        rejected |= _mm_movemask_ps(_mm_cmplt_ps(h, _mm_set1_ps(classifier.threshold)));
        if (rejected == 0xF)
          break;
      }
      for (int lane = 0; lane < 4; ++lane)
        if ((rejected & (1 << lane)) != 0)
          out[x + lane] = 0;
    }
  }
}

} // namespace ov::learning::cascade
