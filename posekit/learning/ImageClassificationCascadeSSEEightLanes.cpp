// The eight-lane path of the cascade evaluator: eight horizontally adjacent
// windows per group, in AVX2 intrinsics, for processors that have them (the
// caller checks). It is the four-lane path of
// ImageClassificationCascadeSSEFourLanes.cpp with twice the lanes: every lane
// performs exactly the single-precision operations of the scalar twin, in the
// same order. Only AVX2 is enabled here, never fused multiply-add, so no
// product and sum are ever contracted and the bits stay the twin's.
//
// The target is set after the includes, so that only the functions of this
// file are compiled for AVX2; inline functions of the headers keep the
// baseline and may be shared with the rest of the program.

#include "posekit/foundation/ContractCheck.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace ov::learning::cascade {

namespace {

using StageView = detail::CascadeStageView;
using detail::kStageMajorGroups;
using detail::LiveGroup;
using detail::offsetsOf;
template <int N> using Offsets = detail::EntryOffsets<N>;
template <int N> using Entry = ImageClassificationCascadeSSE::RectEntry<N>;

inline __m256i corners(const std::int32_t* base, std::int32_t offset) noexcept
{
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(base + offset));
}

// Weights 1 -2 -1 2 1 -1.
inline __m256i featureSum(const std::int32_t* b, const Offsets<6>& e) noexcept
{
  const std::int32_t* o = e.o;
  const __m256i ones = _mm256_sub_epi32(
      _mm256_add_epi32(_mm256_sub_epi32(corners(b, o[0]), corners(b, o[2])), corners(b, o[4])),
      corners(b, o[5]));
  const __m256i twos = _mm256_sub_epi32(corners(b, o[3]), corners(b, o[1]));
  return _mm256_add_epi32(ones, _mm256_slli_epi32(twos, 1));
}

// Weights 1 -3 -1 3 3 -1 -3 1.
inline __m256i featureSum(const std::int32_t* b, const Offsets<8>& e) noexcept
{
  const std::int32_t* o = e.o;
  const __m256i ones = _mm256_add_epi32(_mm256_sub_epi32(corners(b, o[0]), corners(b, o[2])),
                                        _mm256_sub_epi32(corners(b, o[7]), corners(b, o[5])));
  const __m256i threes = _mm256_sub_epi32(_mm256_add_epi32(corners(b, o[3]), corners(b, o[4])),
                                          _mm256_add_epi32(corners(b, o[1]), corners(b, o[6])));
  return _mm256_add_epi32(ones, _mm256_add_epi32(_mm256_slli_epi32(threes, 1), threes));
}

// Weights 1 -2 1 -2 4 -2 1 -2 1.
inline __m256i featureSum(const std::int32_t* b, const Offsets<9>& e) noexcept
{
  const std::int32_t* o = e.o;
  const __m256i ones = _mm256_add_epi32(_mm256_add_epi32(corners(b, o[0]), corners(b, o[2])),
                                        _mm256_add_epi32(corners(b, o[6]), corners(b, o[8])));
  const __m256i twos = _mm256_add_epi32(_mm256_add_epi32(corners(b, o[1]), corners(b, o[3])),
                                        _mm256_add_epi32(corners(b, o[5]), corners(b, o[7])));
  return _mm256_add_epi32(_mm256_sub_epi32(ones, _mm256_slli_epi32(twos, 1)),
                          _mm256_slli_epi32(corners(b, o[4]), 2));
}

inline __m256 featureValue(__m256i sum, __m256 norm) noexcept
{
  return _mm256_mul_ps(_mm256_cvtepi32_ps(sum), norm);
}

// The four-lane record of p with each value spread over eight lanes.
inline __m256 field(const StageView& stage, unsigned p, unsigned which) noexcept
{
  return _mm256_broadcast_ss(stage.lanes + p * 16 + which * 4);
}

// threshold < value, false for NaN, as the four-lane comparison.
inline __m256 lessThan(__m256 a, __m256 b) noexcept
{
  return _mm256_cmp_ps(a, b, _CMP_LT_OS);
}

struct PerceptronLanes
{
  __m256 threshold, parity, negative, difference;

  PerceptronLanes(const StageView& stage, unsigned p) noexcept
      : threshold(field(stage, p, 0)), parity(field(stage, p, 1)), negative(field(stage, p, 2)),
        difference(field(stage, p, 3))
  {
  }

  __m256 add(__m256 h, __m256 f) const noexcept
  {
    const __m256 positive = lessThan(threshold, _mm256_mul_ps(f, parity));
    return _mm256_add_ps(h, _mm256_xor_ps(negative, _mm256_and_ps(positive, difference)));
  }
};

struct BinLanes
{
  __m256 offset, scale, last, weight;
  const float* labels;

  BinLanes(const StageView& stage, unsigned p) noexcept
      : offset(field(stage, p, 0)), scale(field(stage, p, 1)), last(field(stage, p, 2)),
        weight(field(stage, p, 3)), labels(stage.labels[p].data())
  {
  }

  __m256 add(__m256 h, __m256 f) const noexcept
  {
    __m256 t = _mm256_mul_ps(_mm256_sub_ps(f, offset), scale);
    // max(t, 0) is t > 0 ? t : 0, so a NaN position becomes 0.
    t = _mm256_min_ps(_mm256_max_ps(t, _mm256_setzero_ps()), last);
    const __m256 out = _mm256_i32gather_ps(labels, _mm256_cvttps_epi32(t), 4);
    return _mm256_add_ps(h, _mm256_mul_ps(out, weight));
  }
};

// Eight lanes in a row's per-group arrays (plain floats: standard containers are not asked to
// align them).
inline __m256 lanesAt(const float* values, std::int32_t i) noexcept
{
  return _mm256_loadu_ps(values + 8 * i);
}

inline void setLanes(float* values, std::int32_t i, __m256 v) noexcept
{
  _mm256_storeu_ps(values + 8 * i, v);
}

// Adds record p's output for each of the n live groups; a perceptron's comparison specialised by
// its parity as in the four-lane path.
template <class Lanes, int N>
inline void addEntry(const StageView& stage, unsigned p, const Entry<N>& entry,
                     const LiveGroup* live, std::int32_t n, const float* norm, float* h) noexcept
{
  const Lanes lanes(stage, p);
  const Offsets<N> offsets = offsetsOf(entry);
  if constexpr (std::is_same_v<Lanes, PerceptronLanes>) {
    if (_mm256_movemask_ps(lanes.parity) == 0) {
      for (std::int32_t i = 0; i < n; ++i) {
        const __m256 f = featureValue(featureSum(live[i].base, offsets), lanesAt(norm, i));
        const __m256 positive = lessThan(lanes.threshold, f);
        setLanes(h, i,
                 _mm256_add_ps(lanesAt(h, i), _mm256_xor_ps(lanes.negative,
                                                            _mm256_and_ps(positive, lanes.difference))));
      }
    } else {
      const __m256 threshold = _mm256_xor_ps(lanes.threshold, _mm256_set1_ps(-0.0f));
      for (std::int32_t i = 0; i < n; ++i) {
        const __m256 f = featureValue(featureSum(live[i].base, offsets), lanesAt(norm, i));
        const __m256 positive = lessThan(f, threshold);
        setLanes(h, i,
                 _mm256_add_ps(lanesAt(h, i), _mm256_xor_ps(lanes.negative,
                                                            _mm256_and_ps(positive, lanes.difference))));
      }
    }
  } else {
    for (std::int32_t i = 0; i < n; ++i)
      setLanes(h, i,
               lanes.add(lanesAt(h, i),
                         featureValue(featureSum(live[i].base, offsets), lanesAt(norm, i))));
  }
}

template <class Lanes>
void stageSums(const StageView& stage, const LiveGroup* live, std::int32_t n, const float* norm,
               float* h) noexcept
{
  for (std::int32_t i = 0; i < n; ++i)
    setLanes(h, i, _mm256_setzero_ps());
  unsigned p = 0;
  for (const Entry<6>* e = stage.rect6; e != stage.rect6_end; ++e)
    addEntry<Lanes>(stage, p++, *e, live, n, norm, h);
  for (const Entry<8>* e = stage.rect8; e != stage.rect8_end; ++e)
    addEntry<Lanes>(stage, p++, *e, live, n, norm, h);
  for (const Entry<9>* e = stage.rect9; e != stage.rect9_end; ++e)
    addEntry<Lanes>(stage, p++, *e, live, n, norm, h);
}

template <class Lanes>
__m256 stageSum(const StageView& stage, const std::int32_t* base, __m256 norm) noexcept
{
  __m256 h = _mm256_setzero_ps();
  unsigned p = 0;
  for (const Entry<6>* e = stage.rect6; e != stage.rect6_end; ++e)
    h = Lanes(stage, p++).add(h, featureValue(featureSum(base, offsetsOf(*e)), norm));
  for (const Entry<8>* e = stage.rect8; e != stage.rect8_end; ++e)
    h = Lanes(stage, p++).add(h, featureValue(featureSum(base, offsetsOf(*e)), norm));
  for (const Entry<9>* e = stage.rect9; e != stage.rect9_end; ++e)
    h = Lanes(stage, p++).add(h, featureValue(featureSum(base, offsetsOf(*e)), norm));
  return h;
}

void recordLanes(detail::StageSumRecorder& recorder, std::int32_t x, std::int32_t y,
                 unsigned stage, __m256 h, int rejected_before)
{
  alignas(32) float sums[8];
  _mm256_store_ps(sums, h);
  for (int lane = 0; lane < 8; ++lane)
    if ((rejected_before & (1 << lane)) == 0)
      recorder.record(x + lane, y, stage, sums[lane]);
}

// The mask that keeps the result bytes of the lanes not in `rejected` (lane i is byte i).
inline std::uint64_t keptBytes(int rejected) noexcept
{
  std::uint64_t mask = 0;
  for (int lane = 0; lane < 8; ++lane)
    if ((rejected & (1 << lane)) == 0)
      mask |= std::uint64_t{0xFF} << (8 * lane);
  return mask;
}

struct RowState
{
  std::vector<LiveGroup> live;
  std::vector<float> norms; // eight per group
  std::vector<float> sums;  // eight per group
  std::vector<int> rejected; // lane bits

  explicit RowState(std::size_t groups)
      : live(groups), norms(8 * groups), sums(8 * groups), rejected(groups)
  {
  }
};

template <bool kRecord>
void scanRows(const detail::CascadeScan& scan, const std::vector<StageView>& stages,
              detail::StageSumRecorder* recorder)
{
  const std::int32_t x0 = scan.windows.x();
  const std::int32_t groups = scan.windows.cols() / 8;
  RowState state(static_cast<std::size_t>(groups));
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 area = _mm256_set1_ps(scan.area);
  for (std::int32_t y = scan.windows.y(); y < scan.windows.y() + scan.windows.rows(); ++y) {
    const float* variance = scan.varianceRow(y) + x0;
    const std::int32_t* row = scan.integralAt(x0, y);
    for (std::int32_t g = 0; g < groups; ++g) {
      __m256 v = _mm256_loadu_ps(variance + 8 * g);
      const __m256 flat = _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_LE_OS);
      v = _mm256_or_ps(_mm256_and_ps(flat, one), _mm256_andnot_ps(flat, v));
      setLanes(state.norms.data(), g, _mm256_div_ps(one, _mm256_mul_ps(_mm256_sqrt_ps(v), area)));
      state.live[g] = {row + 8 * g, g};
      state.rejected[g] = 0;
    }

    std::int32_t live = groups;
    std::size_t s = 0;
    for (; s < stages.size() && live >= kStageMajorGroups; ++s) {
      const StageView& stage = stages[s];
      if (stage.labels == nullptr)
        stageSums<PerceptronLanes>(stage, state.live.data(), live, state.norms.data(),
                                   state.sums.data());
      else
        stageSums<BinLanes>(stage, state.live.data(), live, state.norms.data(), state.sums.data());
      const __m256 threshold = _mm256_set1_ps(stage.threshold);
      std::int32_t kept = 0;
      for (std::int32_t i = 0; i < live; ++i) {
        const std::int32_t g = state.live[i].group;
        if constexpr (kRecord)
          recordLanes(*recorder, x0 + 8 * g, y, static_cast<unsigned>(s),
                      lanesAt(state.sums.data(), i), state.rejected[g]);
        state.rejected[g] |=
            _mm256_movemask_ps(lessThan(lanesAt(state.sums.data(), i), threshold));
        state.live[kept] = state.live[i];
        setLanes(state.norms.data(), kept, lanesAt(state.norms.data(), i));
        kept += state.rejected[g] != 0xFF ? 1 : 0;
      }
      live = kept;
    }

    for (std::int32_t i = 0; i < live; ++i) {
      const std::int32_t g = state.live[i].group;
      int& rejected = state.rejected[g];
      for (std::size_t t = s; t < stages.size(); ++t) {
        const StageView& stage = stages[t];
        const __m256 h = stage.labels == nullptr
                             ? stageSum<PerceptronLanes>(stage, state.live[i].base,
                                                         lanesAt(state.norms.data(), i))
                             : stageSum<BinLanes>(stage, state.live[i].base,
                                                  lanesAt(state.norms.data(), i));
        if constexpr (kRecord)
          recordLanes(*recorder, x0 + 8 * g, y, static_cast<unsigned>(t), h, rejected);
        rejected |= _mm256_movemask_ps(lessThan(h, _mm256_set1_ps(stage.threshold)));
        if (rejected == 0xFF)
          break;
      }
    }

    unsigned char* out = scan.resultRow(y) + x0;
    for (std::int32_t g = 0; g < groups; ++g) {
      if (state.rejected[g] == 0)
        continue;
      std::uint64_t bytes;
      std::memcpy(&bytes, out + 8 * g, 8);
      bytes &= keptBytes(state.rejected[g]);
      std::memcpy(out + 8 * g, &bytes, 8);
    }
  }
}

} // namespace

namespace detail {

void scanEightLanes(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
                    StageSumRecorder* recorder)
{
  OV_PRECONDITION(scan.windows.cols() % 8 == 0);
  if (recorder != nullptr)
    scanRows<true>(scan, stages, recorder);
  else
    scanRows<false>(scan, stages, nullptr);
}

} // namespace detail

} // namespace ov::learning::cascade

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
