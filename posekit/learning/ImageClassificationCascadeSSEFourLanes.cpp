// The four-lane path of the cascade evaluator: four horizontally adjacent
// windows per group, in SSE2 intrinsics (the x86-64 baseline). Every lane
// performs exactly the single-precision operations of the scalar twin in
// ImageClassificationCascadeSSE.cpp, in the same order, so both decide a
// window alike; the feature sums use the fixed weight patterns as shifts and
// additions of wrapping 32-bit lanes, which give the bits of the weighted sums.
//
// A row's groups run stage by stage while many of them are alive: each
// feature's offsets and record are then loaded once for all groups, and the
// groups' sums are independent, so the work is not bound by one group's chain
// of additions nor by a mispredicted exit per group. Once few groups of the
// row remain, each of them finishes on its own, stage after stage. Either way
// a group leaves the stage loop when all four of its lanes are rejected, and
// each lane's arithmetic is the same.

#include "posekit/learning/ImageClassificationCascadeSSE.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/Image.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"
#include "posekit/numerics/AlignedMemoryBlock.h"

#include <emmintrin.h>

#include <cstring>
#include <type_traits>

namespace ov::learning::cascade {

namespace {

template <int N> using Entry = ImageClassificationCascadeSSE::RectEntry<N>;
using StageView = detail::CascadeStageView;
using detail::kStageMajorGroups;
using detail::LiveGroup;
using detail::offsetsOf;
template <int N> using Offsets = detail::EntryOffsets<N>;

inline __m128i corners(const std::int32_t* base, std::int32_t offset) noexcept
{
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + offset));
}

// Weights 1 -2 -1 2 1 -1.
inline __m128i featureSum(const std::int32_t* b, const Offsets<6>& e) noexcept
{
  const std::int32_t* o = e.o;
  const __m128i ones = _mm_sub_epi32(
      _mm_add_epi32(_mm_sub_epi32(corners(b, o[0]), corners(b, o[2])), corners(b, o[4])),
      corners(b, o[5]));
  const __m128i twos = _mm_sub_epi32(corners(b, o[3]), corners(b, o[1]));
  return _mm_add_epi32(ones, _mm_slli_epi32(twos, 1));
}

// Weights 1 -3 -1 3 3 -1 -3 1.
inline __m128i featureSum(const std::int32_t* b, const Offsets<8>& e) noexcept
{
  const std::int32_t* o = e.o;
  const __m128i ones = _mm_add_epi32(_mm_sub_epi32(corners(b, o[0]), corners(b, o[2])),
                                     _mm_sub_epi32(corners(b, o[7]), corners(b, o[5])));
  const __m128i threes = _mm_sub_epi32(_mm_add_epi32(corners(b, o[3]), corners(b, o[4])),
                                       _mm_add_epi32(corners(b, o[1]), corners(b, o[6])));
  return _mm_add_epi32(ones, _mm_add_epi32(_mm_slli_epi32(threes, 1), threes));
}

// Weights 1 -2 1 -2 4 -2 1 -2 1.
inline __m128i featureSum(const std::int32_t* b, const Offsets<9>& e) noexcept
{
  const std::int32_t* o = e.o;
  const __m128i ones = _mm_add_epi32(_mm_add_epi32(corners(b, o[0]), corners(b, o[2])),
                                     _mm_add_epi32(corners(b, o[6]), corners(b, o[8])));
  const __m128i twos = _mm_add_epi32(_mm_add_epi32(corners(b, o[1]), corners(b, o[3])),
                                     _mm_add_epi32(corners(b, o[5]), corners(b, o[7])));
  return _mm_add_epi32(_mm_sub_epi32(ones, _mm_slli_epi32(twos, 1)),
                       _mm_slli_epi32(corners(b, o[4]), 2));
}

inline __m128 featureValue(__m128i sum, __m128 norm) noexcept
{
  return _mm_mul_ps(_mm_cvtepi32_ps(sum), norm);
}


// A perceptron's lane record: threshold × parity, parity, negative output, positive ^ negative
// output (the outputs already weighted, in the bits of the twin's products).
struct PerceptronLanes
{
  __m128 threshold, parity, negative, difference;

  PerceptronLanes(const StageView& stage, unsigned p) noexcept
  {
    const float* r = stage.lanes + p * 16;
    threshold = _mm_load_ps(r);
    parity = _mm_load_ps(r + 4);
    negative = _mm_load_ps(r + 8);
    difference = _mm_load_ps(r + 12);
  }

  __m128 add(__m128 h, __m128 f) const noexcept
  {
    const __m128 positive = _mm_cmplt_ps(threshold, _mm_mul_ps(f, parity));
    return _mm_add_ps(h, _mm_xor_ps(negative, _mm_and_ps(positive, difference)));
  }
};

// A response-bin lane record: bin offset, bin scale, number of labels - 1, weight; the labels.
struct BinLanes
{
  __m128 offset, scale, last, weight;
  const float* labels;

  BinLanes(const StageView& stage, unsigned p) noexcept
  {
    const float* r = stage.lanes + p * 16;
    offset = _mm_load_ps(r);
    scale = _mm_load_ps(r + 4);
    last = _mm_load_ps(r + 8);
    weight = _mm_load_ps(r + 12);
    labels = stage.labels[p].data();
  }

  __m128 add(__m128 h, __m128 f) const noexcept
  {
    __m128 t = _mm_mul_ps(_mm_sub_ps(f, offset), scale);
    // max(t, 0) is t > 0 ? t : 0, so a NaN position becomes 0.
    t = _mm_min_ps(_mm_max_ps(t, _mm_setzero_ps()), last);
    alignas(16) std::int32_t k[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(k), _mm_cvttps_epi32(t));
    const __m128 out = _mm_setr_ps(labels[k[0]], labels[k[1]], labels[k[2]], labels[k[3]]);
    return _mm_add_ps(h, _mm_mul_ps(out, weight));
  }
};

// Calls f(record position, entry) for the stage's entries in record order.
template <class F> inline void forEachEntry(const StageView& stage, F&& f)
{
  unsigned p = 0;
  for (const Entry<6>* e = stage.rect6; e != stage.rect6_end; ++e)
    f(p++, *e);
  for (const Entry<8>* e = stage.rect8; e != stage.rect8_end; ++e)
    f(p++, *e);
  for (const Entry<9>* e = stage.rect9; e != stage.rect9_end; ++e)
    f(p++, *e);
}

// The sums of one stage for the n live groups of a row into h[i], norm[i] being group i's norm.
// A perceptron's comparison is specialised by its parity (loop-invariant here): for parity -1,
// threshold × parity < f × parity is f < threshold, both sides negated exactly.
template <class Lanes, class Quad>
void stageSums(const StageView& stage, const LiveGroup* live, std::int32_t n, const Quad* norm,
               Quad* h) noexcept
{
  for (std::int32_t i = 0; i < n; ++i)
    h[i].v = _mm_setzero_ps();
  forEachEntry(stage, [&](unsigned p, const auto& entry) {
    const Lanes lanes(stage, p);
    const auto offsets = offsetsOf(entry);
    const auto f = [&](std::int32_t i) {
      return featureValue(featureSum(live[i].base, offsets), norm[i].v);
    };
    if constexpr (std::is_same_v<Lanes, PerceptronLanes>) {
      const __m128 negative = lanes.negative;
      const __m128 difference = lanes.difference;
      const auto add = [&](std::int32_t i, __m128 positive) {
        h[i].v = _mm_add_ps(h[i].v, _mm_xor_ps(negative, _mm_and_ps(positive, difference)));
      };
      if (_mm_movemask_ps(lanes.parity) == 0) {
        const __m128 threshold = lanes.threshold;
        for (std::int32_t i = 0; i < n; ++i)
          add(i, _mm_cmplt_ps(threshold, f(i)));
      } else {
        const __m128 threshold = _mm_xor_ps(lanes.threshold, _mm_set1_ps(-0.0f));
        for (std::int32_t i = 0; i < n; ++i)
          add(i, _mm_cmplt_ps(f(i), threshold));
      }
    } else {
      for (std::int32_t i = 0; i < n; ++i)
        h[i].v = lanes.add(h[i].v, f(i));
    }
  });
}

// The sum of one stage for one group.
template <class Lanes>
__m128 stageSum(const StageView& stage, const std::int32_t* base, __m128 norm) noexcept
{
  __m128 h = _mm_setzero_ps();
  forEachEntry(stage, [&](unsigned p, const auto& entry) {
    h = Lanes(stage, p).add(h, featureValue(featureSum(base, offsetsOf(entry)), norm));
  });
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

// For each set of rejected lanes (bit i for lane i), the mask that keeps the other lanes' result
// bytes (lane i is byte i in memory).
constexpr std::uint32_t keptBytes(int rejected)
{
  std::uint32_t mask = 0;
  for (int lane = 0; lane < 4; ++lane)
    if ((rejected & (1 << lane)) == 0)
      mask |= 0xFFu << (8 * lane);
  return mask;
}
constexpr std::uint32_t kKeptBytes[16] = {
    keptBytes(0), keptBytes(1), keptBytes(2),  keptBytes(3),  keptBytes(4),  keptBytes(5),
    keptBytes(6), keptBytes(7), keptBytes(8),  keptBytes(9),  keptBytes(10), keptBytes(11),
    keptBytes(12), keptBytes(13), keptBytes(14), keptBytes(15)};

// Four lanes as an element of a standard container.
struct Quad
{
  __m128 v;
};

// Per-call state of the row loop, one entry per group of a row: the live groups with their norms
// and sums (compacted after every stage) and every group's rejected lanes.
struct RowState
{
  std::vector<LiveGroup> live;
  std::vector<Quad> norms;
  std::vector<Quad> sums;
  std::vector<int> rejected; // lane bits

  explicit RowState(std::size_t groups)
      : live(groups), norms(groups), sums(groups), rejected(groups)
  {
  }
};

// Recording is a separate instance: a call inside the loops would make the compiler keep the lane
// sums in memory.
template <bool kRecord>
void scanRows(const detail::CascadeScan& scan, const std::vector<StageView>& stages,
              detail::StageSumRecorder* recorder)
{
  const std::int32_t x0 = scan.windows.x();
  const std::int32_t groups = scan.windows.cols() / 4;
  RowState state(static_cast<std::size_t>(groups));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 area = _mm_set1_ps(scan.area);
  for (std::int32_t y = scan.windows.y(); y < scan.windows.y() + scan.windows.rows(); ++y) {
    const float* variance = scan.varianceRow(y) + x0;
    const std::int32_t* row = scan.integralAt(x0, y);
    for (std::int32_t g = 0; g < groups; ++g) {
      __m128 v = _mm_loadu_ps(variance + 4 * g);
      const __m128 flat = _mm_cmple_ps(v, _mm_setzero_ps());
      v = _mm_or_ps(_mm_and_ps(flat, one), _mm_andnot_ps(flat, v));
      state.norms[g].v = _mm_div_ps(one, _mm_mul_ps(_mm_sqrt_ps(v), area));
      state.live[g] = {row + 4 * g, g};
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
      const __m128 threshold = _mm_set1_ps(stage.threshold);
      std::int32_t kept = 0;
      for (std::int32_t i = 0; i < live; ++i) {
        const std::int32_t g = state.live[i].group;
        if constexpr (kRecord)
          recordLanes(*recorder, x0 + 4 * g, y, static_cast<unsigned>(s), state.sums[i].v,
                      state.rejected[g]);
        state.rejected[g] |= _mm_movemask_ps(_mm_cmplt_ps(state.sums[i].v, threshold));
        // Without a branch: half the groups leave at a stage, at random.
        state.live[kept] = state.live[i];
        state.norms[kept] = state.norms[i];
        kept += state.rejected[g] != 0xF ? 1 : 0;
      }
      live = kept;
    }

    for (std::int32_t i = 0; i < live; ++i) {
      const std::int32_t g = state.live[i].group;
      int& rejected = state.rejected[g];
      for (std::size_t t = s; t < stages.size(); ++t) {
        const StageView& stage = stages[t];
        const __m128 h = stage.labels == nullptr
                             ? stageSum<PerceptronLanes>(stage, state.live[i].base,
                                                         state.norms[i].v)
                             : stageSum<BinLanes>(stage, state.live[i].base, state.norms[i].v);
        if constexpr (kRecord)
          recordLanes(*recorder, x0 + 4 * g, y, static_cast<unsigned>(t), h, rejected);
        rejected |= _mm_movemask_ps(_mm_cmplt_ps(h, _mm_set1_ps(stage.threshold)));
        if (rejected == 0xF)
          break;
      }
    }

    // Rejected lanes' bytes cleared, the others kept, four bytes at a time.
    unsigned char* out = scan.resultRow(y) + x0;
    for (std::int32_t g = 0; g < groups; ++g) {
      std::uint32_t bytes;
      std::memcpy(&bytes, out + 4 * g, 4);
      bytes &= kKeptBytes[state.rejected[g]];
      std::memcpy(out + 4 * g, &bytes, 4);
    }
  }
}

} // namespace

namespace detail {

void scanFourLanes(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
                   StageSumRecorder* recorder)
{
  OV_PRECONDITION(scan.windows.cols() % 4 == 0);
  if (recorder != nullptr)
    scanRows<true>(scan, stages, recorder);
  else
    scanRows<false>(scan, stages, nullptr);
}

} // namespace detail

} // namespace ov::learning::cascade
