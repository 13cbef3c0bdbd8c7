// Private to the lane paths of the cascade evaluator: the scan of windows in
// groups of horizontally adjacent windows, written once over a vector policy
// V (four lanes in SSE2, eight in AVX2). Each lane file includes it last, after
// switching on its instruction set where it needs one, so that everything here
// is compiled for that set only; all of it has internal linkage, so no
// function compiled for a wider set can stand in for one of the baseline.
//
// Every lane performs exactly the single-precision operations of the scalar
// twin in ImageClassificationCascadeSSE.cpp, in the same order, so both decide
// a window alike; the feature sums use the fixed weight patterns as shifts and
// additions of wrapping 32-bit lanes, which give the bits of the weighted sums.
//
// The windows are taken a band of rows at a time. The band's groups run stage
// by stage while enough of them are alive: the features of a stage are taken
// two at a time, their offsets and records held in registers over all live
// groups, and the groups' sums are independent, so the work is bound neither
// by one group's chain of additions nor by a mispredicted exit per group. Once
// few of its groups remain, each of them finishes on its own, stage after
// stage. Either way a group leaves the stage loop when all its lanes are
// rejected, and each lane's arithmetic is the same.
//
// V provides, for vectors F of floats, I of 32-bit integers and lane masks M:
//   kLanes; load (I, unaligned), loadF (unaligned), storeF (unaligned);
//   add, sub, shl<k> (I); cvt (I to F), cvtt (F to I, truncating);
//   addF, subF, mulF, divF, sqrtF, minF, maxF, xorF, zeroF, set1F (F);
//   lt (a < b, false for NaN), le (a <= b, false for NaN) giving M;
//   blend (m ? a : b), choose (m ? a : b given b and a ^ b), bits (lane i is bit i);
//   labels (label of each lane's index from a table).

#include "posekit/learning/ImageClassificationCascadeSSE.h"
#include "posekit/learning/detail/CascadeScan.h"
#include "posekit/learning/detail/StageSumRecorder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

// The lane loops rely on every step of a feature being inlined into them.
#define PK_LANE_INLINE [[gnu::always_inline]] inline

namespace ov::learning::cascade::detail {
namespace {

template <int N> using LaneEntry = ImageClassificationCascadeSSE::RectEntry<N>;

// Weights 1 -2 -1 2 1 -1.
template <class V>
PK_LANE_INLINE typename V::I featureSum(const std::int32_t* b, const EntryOffsets<6>& e) noexcept
{
  const std::int32_t* o = e.o;
  const auto ones = V::sub(V::add(V::sub(V::load(b + o[0]), V::load(b + o[2])), V::load(b + o[4])),
                           V::load(b + o[5]));
  const auto twos = V::sub(V::load(b + o[3]), V::load(b + o[1]));
  return V::add(ones, V::template shl<1>(twos));
}

// Weights 1 -3 -1 3 3 -1 -3 1.
template <class V>
PK_LANE_INLINE typename V::I featureSum(const std::int32_t* b, const EntryOffsets<8>& e) noexcept
{
  const std::int32_t* o = e.o;
  const auto ones = V::add(V::sub(V::load(b + o[0]), V::load(b + o[2])),
                           V::sub(V::load(b + o[7]), V::load(b + o[5])));
  const auto threes = V::sub(V::add(V::load(b + o[3]), V::load(b + o[4])),
                             V::add(V::load(b + o[1]), V::load(b + o[6])));
  return V::add(ones, V::add(V::template shl<1>(threes), threes));
}

// Weights 1 -2 1 -2 4 -2 1 -2 1.
template <class V>
PK_LANE_INLINE typename V::I featureSum(const std::int32_t* b, const EntryOffsets<9>& e) noexcept
{
  const std::int32_t* o = e.o;
  const auto ones = V::add(V::add(V::load(b + o[0]), V::load(b + o[2])),
                           V::add(V::load(b + o[6]), V::load(b + o[8])));
  const auto twos = V::add(V::add(V::load(b + o[1]), V::load(b + o[3])),
                           V::add(V::load(b + o[5]), V::load(b + o[7])));
  return V::add(V::sub(ones, V::template shl<1>(twos)), V::template shl<2>(V::load(b + o[4])));
}

template <class V, int N>
PK_LANE_INLINE typename V::F featureValue(const std::int32_t* base, const EntryOffsets<N>& offsets,
                                          typename V::F norm) noexcept
{
  return V::mulF(V::cvt(featureSum<V>(base, offsets)), norm);
}

// A perceptron's lane record: threshold × parity, parity, negative output, positive ^ negative
// output (the outputs already weighted, in the bits of the twin's products), each value spread
// over the lanes from the four-lane record, and the positive output.
template <class V> struct PerceptronLanes
{
  using F = typename V::F;
  F threshold, parity, negative, difference, positive;

  PerceptronLanes(const CascadeStageView& stage, unsigned p) noexcept
      : threshold(V::set1F(stage.lanes[p * 16])), parity(V::set1F(stage.lanes[p * 16 + 4])),
        negative(V::set1F(stage.lanes[p * 16 + 8])), difference(V::set1F(stage.lanes[p * 16 + 12])),
        positive(V::xorF(negative, difference))
  {
  }

  // The weighted output of lanes where `above` holds (threshold × parity < f × parity) or not.
  PK_LANE_INLINE F output(typename V::M above) const noexcept
  {
    return V::choose(above, positive, negative, difference);
  }

  PK_LANE_INLINE F add(F h, F f) const noexcept
  {
    return V::addF(h, output(V::lt(threshold, V::mulF(f, parity))));
  }
};

// A response-bin lane record: bin offset, bin scale, number of labels - 1, weight; the labels.
template <class V> struct BinLanes
{
  using F = typename V::F;
  F offset, scale, last, weight;
  const float* labels;

  BinLanes(const CascadeStageView& stage, unsigned p) noexcept
      : offset(V::set1F(stage.lanes[p * 16])), scale(V::set1F(stage.lanes[p * 16 + 4])),
        last(V::set1F(stage.lanes[p * 16 + 8])), weight(V::set1F(stage.lanes[p * 16 + 12])),
        labels(stage.labels[p].data())
  {
  }

  // The weighted output for feature value f.
  PK_LANE_INLINE F output(F f) const noexcept
  {
    F t = V::mulF(V::subF(f, offset), scale);
    // max(t, 0) is t > 0 ? t : 0, so a NaN position becomes 0.
    t = V::minF(V::maxF(t, V::zeroF()), last);
    return V::mulF(V::labels(labels, V::cvtt(t)), weight);
  }

  PK_LANE_INLINE F add(F h, F f) const noexcept { return V::addF(h, output(f)); }
};

// Calls f(record position, entry) for the stage's entries in record order.
template <class F> inline void forEachEntry(const CascadeStageView& stage, F&& f)
{
  unsigned p = 0;
  for (const LaneEntry<6>* e = stage.rect6; e != stage.rect6_end; ++e)
    f(p++, *e);
  for (const LaneEntry<8>* e = stage.rect8; e != stage.rect8_end; ++e)
    f(p++, *e);
  for (const LaneEntry<9>* e = stage.rect9; e != stage.rect9_end; ++e)
    f(p++, *e);
}

// The lanes of the live groups, in plain floats (standard containers are not asked to align
// vectors): for live group i, its norms at 2 × kLanes × i and the sum of the stage being formed
// right after them.
template <class V> inline float* normOf(float* lanes, std::int32_t i) noexcept
{
  return lanes + 2 * V::kLanes * i;
}
template <class V> inline float* sumOf(float* lanes, std::int32_t i) noexcept
{
  return lanes + 2 * V::kLanes * i + V::kLanes;
}

// The live groups of a band, live group i at bases[i] with band index groups[i] and its lanes in
// `lanes`. Passed by value into the loops, whose stores cannot alias these copies.
struct LiveGroups
{
  const std::int32_t** bases;
  std::int32_t* groups;
  float* lanes;
  unsigned* rejections;
};

// A perceptron's output as a function of the feature value alone: threshold × parity <
// f × parity, with f × parity formed as f with its sign flipped where the parity is -1 (the
// same bits as the product by ±1).
template <class V> struct PerceptronOutput
{
  using F = typename V::F;
  PerceptronLanes<V> record;
  F sign;

  PerceptronOutput(const CascadeStageView& stage, unsigned p) noexcept
      : record(stage, p),
        sign(V::bits(V::lt(record.parity, V::zeroF())) == 0 ? V::zeroF() : V::set1F(-0.0f))
  {
  }

  PK_LANE_INLINE F operator()(F f) const noexcept
  {
    return record.output(V::lt(record.threshold, V::xorF(f, sign)));
  }
};

// A response-bin stage's output as a function of the feature value.
template <class V> struct BinOutput
{
  using F = typename V::F;
  BinLanes<V> record;

  BinOutput(const CascadeStageView& stage, unsigned p) noexcept : record(stage, p) {}

  PK_LANE_INLINE F operator()(F f) const noexcept { return record.output(f); }
};

// Adds the outputs of K consecutive features of one kind to the stage sums of the n live groups,
// in feature order; the first feature of a stage starts each sum (0 + output, the twin's first
// addition). The offsets and records come by value, so that no vector store can alias them and
// they stay in registers across the groups: the loop is bound by its loads.
template <class V, bool kFirst, int N, class Output, std::size_t... j>
void addFeatureRun(const std::array<EntryOffsets<N>, sizeof...(j)> offsets,
                   const std::array<Output, sizeof...(j)> outputs, const LiveGroups live,
                   const std::int32_t n, std::index_sequence<j...>) noexcept
{
  for (std::int32_t i = 0; i < n; ++i) {
    float* sum = sumOf<V>(live.lanes, i);
    const typename V::F norm = V::loadF(normOf<V>(live.lanes, i));
    const std::int32_t* base = live.bases[i];
    typename V::F h = kFirst ? V::zeroF() : V::loadF(sum);
    ((h = V::addF(h, outputs[j](featureValue<V>(base, offsets[j], norm)))), ...);
    V::storeF(sum, h);
  }
}

template <class V, class Output, int N, int K>
PK_LANE_INLINE void addRun(const CascadeStageView& stage, const LaneEntry<N>* first, unsigned p,
                           const LiveGroups live, std::int32_t n) noexcept
{
  [&]<std::size_t... j>(std::index_sequence<j...> seq)
  {
    const std::array<EntryOffsets<N>, K> offsets{offsetsOf(first[j])...};
    const std::array<Output, K> outputs{Output(stage, p + static_cast<unsigned>(j))...};
    if (p == 0)
      addFeatureRun<V, true>(offsets, outputs, live, n, seq);
    else
      addFeatureRun<V, false>(offsets, outputs, live, n, seq);
  }
  (std::make_index_sequence<K>{});
}

// Features taken in one pass: two keep both features' offsets and records in registers (with
// a spilled offset or two) and halve the loads and stores of the groups' sums; three or four
// spill more offsets and measured no faster.
constexpr int kFeaturesPerPass = 2;

// The `count` features of one kind from entry `first` on, with record positions from p.
template <class V, class Output, int N>
void addEntries(const CascadeStageView& stage, const LaneEntry<N>* first, unsigned count,
                unsigned p, const LiveGroups live, std::int32_t n) noexcept
{
  constexpr int K = kFeaturesPerPass;
  unsigned j = 0;
  for (; j + K <= count; j += K, p += K)
    addRun<V, Output, N, K>(stage, first + j, p, live, n);
  for (; j < count; ++j, ++p)
    addRun<V, Output, N, 1>(stage, first + j, p, live, n);
}

// The stage sums of the n live groups.
template <class V, class Output>
void stageSums(const CascadeStageView& stage, const LiveGroups live, std::int32_t n) noexcept
{
  const auto size = [](const auto* begin, const auto* end) {
    return static_cast<unsigned>(end - begin);
  };
  const unsigned n6 = size(stage.rect6, stage.rect6_end);
  const unsigned n8 = size(stage.rect8, stage.rect8_end);
  addEntries<V, Output>(stage, stage.rect6, n6, 0, live, n);
  addEntries<V, Output>(stage, stage.rect8, n8, n6, live, n);
  addEntries<V, Output>(stage, stage.rect9, size(stage.rect9, stage.rect9_end), n6 + n8, live, n);
}

// The sum of one stage for one group.
template <class V, class Lanes>
typename V::F stageSum(const CascadeStageView& stage, const std::int32_t* base,
                       typename V::F norm) noexcept
{
  typename V::F h = V::zeroF();
  forEachEntry(stage, [&](unsigned p, const auto& entry) {
    h = Lanes(stage, p).add(h, featureValue<V>(base, offsetsOf(entry), norm));
  });
  return h;
}

template <class V>
void recordLanes(StageSumRecorder& recorder, std::int32_t x, std::int32_t y, unsigned stage,
                 typename V::F h, unsigned rejected_before)
{
  float sums[V::kLanes];
  V::storeF(sums, h);
  for (int lane = 0; lane < V::kLanes; ++lane)
    if ((rejected_before & (1u << lane)) == 0)
      recorder.record(x + lane, y, stage, sums[lane]);
}

// The state of one band, one entry per group: the live groups' integral corners, band indices
// and lanes (compacted after every stage), and every group's rejected lanes. Kept per thread and
// grown as needed, so that a scan allocates nothing once a band of its size has been seen.
template <class V> struct BandState
{
  std::vector<const std::int32_t*> bases;
  std::vector<std::int32_t> groups;
  std::vector<float> lane_storage;
  float* lanes = nullptr; // lane_storage from its first 64-byte boundary
  std::vector<unsigned> rejected;

  static BandState& forThread(std::size_t size)
  {
    thread_local BandState state;
    if (state.bases.size() < size) {
      state.bases.resize(size);
      state.groups.resize(size);
      state.lane_storage.resize(2 * V::kLanes * size + 16);
      const auto address = reinterpret_cast<std::uintptr_t>(state.lane_storage.data());
      state.lanes = state.lane_storage.data() + ((64 - address % 64) % 64) / sizeof(float);
      state.rejected.resize(size);
    }
    return state;
  }
};

// For each set of rejected lanes of eight (bit i for lane i), the mask that keeps the other
// lanes' result bytes (lane i is byte i in memory).
constexpr std::array<std::uint64_t, 256> kKeptBytes = [] {
  std::array<std::uint64_t, 256> masks{};
  for (unsigned rejected = 0; rejected < 256; ++rejected)
    for (unsigned lane = 0; lane < 8; ++lane)
      if ((rejected & (1u << lane)) == 0)
        masks[rejected] |= std::uint64_t{0xFF} << (8 * lane);
  return masks;
}();

// Clears the result bytes of the rejected lanes of `columns` groups, keeping the others, up to
// eight bytes at a time.
template <class V>
void clearRejected(unsigned char* out, const unsigned* rejected, std::int32_t columns) noexcept
{
  constexpr int kLanes = V::kLanes;
  constexpr int kChunk = kLanes < 8 ? kLanes : 8;
  for (std::int32_t g = 0; g < columns; ++g) {
    if (rejected[g] == 0)
      continue;
    for (int c = 0; c < kLanes; c += kChunk) {
      unsigned char* bytes = out + kLanes * g + c;
      std::uint64_t kept = 0;
      std::memcpy(&kept, bytes, kChunk);
      kept &= kKeptBytes[(rejected[g] >> c) & 0xFFu];
      std::memcpy(bytes, &kept, kChunk);
    }
  }
}

template <class V, bool kRecord>
void scanBands(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
               StageSumRecorder* recorder)
{
  using F = typename V::F;
  constexpr int kLanes = V::kLanes;
  constexpr unsigned kAll = kLanes == 32 ? ~0u : (1u << kLanes) - 1u;
  const std::int32_t x0 = scan.windows.x();
  const std::int32_t groups = scan.windows.cols() / kLanes;
  const std::int32_t y_end = scan.windows.y() + scan.windows.rows();
  const std::int32_t band_rows = std::max<std::int32_t>(1, kBandWindows / (kLanes * groups));
  BandState<V>& state = BandState<V>::forThread(static_cast<std::size_t>(band_rows * groups));
  // Local copies, which the loops' stores cannot alias.
  const std::int32_t** const bases = state.bases.data();
  std::int32_t* const band_groups = state.groups.data();
  float* const lanes = state.lanes;
  unsigned* const rejections = state.rejected.data();
  const F one = V::set1F(1.0f);
  const F area = V::set1F(scan.area);
  for (std::int32_t y0 = scan.windows.y(); y0 < y_end; y0 += band_rows) {
    {
      const std::int32_t rows = std::min(band_rows, y_end - y0);
      const std::int32_t columns = groups;
      const std::int32_t x = x0;
      for (std::int32_t r = 0; r < rows; ++r) {
        const float* variance = scan.varianceRow(y0 + r) + x;
        const std::int32_t* corner = scan.integralAt(x, y0 + r);
        for (std::int32_t g = 0; g < columns; ++g) {
          const std::int32_t k = r * columns + g;
          const F v = V::loadF(variance + kLanes * g);
          const F w = V::blend(V::le(v, V::zeroF()), one, v);
          V::storeF(normOf<V>(lanes, k), V::divF(one, V::mulF(V::sqrtF(w), area)));
          bases[k] = corner + kLanes * g;
          band_groups[k] = k;
          rejections[k] = 0;
        }
      }
      // The window column and row of band group k, for the recorder.
      const auto column = [x, columns](std::int32_t k) { return x + kLanes * (k % columns); };
      const auto line = [y0, columns](std::int32_t k) { return y0 + k / columns; };

      std::int32_t live = rows * columns;
      const LiveGroups groups_of_band{bases, band_groups, lanes, rejections};
      std::size_t s = 0;
      for (; s < stages.size() && live >= kStageMajorGroups; ++s) {
        const CascadeStageView& stage = stages[s];
        if (stage.labels == nullptr)
          stageSums<V, PerceptronOutput<V>>(stage, groups_of_band, live);
        else
          stageSums<V, BinOutput<V>>(stage, groups_of_band, live);
        const F threshold = V::set1F(stage.threshold);
        std::int32_t kept = 0;
        for (std::int32_t i = 0; i < live; ++i) {
          const std::int32_t k = band_groups[i];
          const F h = V::loadF(sumOf<V>(lanes, i));
          if constexpr (kRecord)
            recordLanes<V>(*recorder, column(k), line(k), static_cast<unsigned>(s), h,
                           rejections[k]);
          // Without a branch: many groups leave at a stage, at random.
          const unsigned rejected = rejections[k] | V::bits(V::lt(h, threshold));
          rejections[k] = rejected;
          bases[kept] = bases[i];
          band_groups[kept] = k;
          V::storeF(normOf<V>(lanes, kept), V::loadF(normOf<V>(lanes, i)));
          kept += rejected != kAll ? 1 : 0;
        }
        live = kept;
      }

      for (std::int32_t i = 0; i < live; ++i) {
        const std::int32_t k = band_groups[i];
        unsigned& rejected = rejections[k];
        const F norm = V::loadF(normOf<V>(lanes, i));
        for (std::size_t t = s; t < stages.size(); ++t) {
          const CascadeStageView& stage = stages[t];
          const F h = stage.labels == nullptr
                          ? stageSum<V, PerceptronLanes<V>>(stage, bases[i], norm)
                          : stageSum<V, BinLanes<V>>(stage, bases[i], norm);
          if constexpr (kRecord)
            recordLanes<V>(*recorder, column(k), line(k), static_cast<unsigned>(t), h, rejected);
          rejected |= V::bits(V::lt(h, V::set1F(stage.threshold)));
          if (rejected == kAll)
            break;
        }
      }

      for (std::int32_t r = 0; r < rows; ++r)
        clearRejected<V>(scan.resultRow(y0 + r) + x, rejections + r * columns, columns);
    }
  }
}

/// The lane path of V over the windows of `scan`, whose column count is a multiple of its lanes.
template <class V>
void scanLanes(const CascadeScan& scan, const std::vector<CascadeStageView>& stages,
               StageSumRecorder* recorder)
{
  if (recorder != nullptr)
    scanBands<V, true>(scan, stages, recorder);
  else
    scanBands<V, false>(scan, stages, nullptr);
}

} // namespace
} // namespace ov::learning::cascade::detail

#undef PK_LANE_INLINE
