/*
 * Trains a boosted cascade: windows cut from patches become positives and negatives, and each
 * stage is grown on those the cascade so far still accepts. Within a stage a search picks a member
 * for the current sample weights, the weights shift towards samples it got wrong, and the
 * threshold is worked out anew, until false alarms are low enough or no member can be added. The
 * finished stage joins the result, from which the next round builds its CascadeEvaluator, so sums
 * and thresholds here must round exactly as they do there. The reason for stopping is left in
 * result.end.
 */
#include "LandmarkTrainer.h"

#include "CascadeEvaluator.h"
#include "PatchWindows.h"
#include "WeakLearners.h"
#include "WindowFeatures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

namespace posekit::landmarktrain {

namespace {

using Clock = std::chrono::steady_clock;
using ov::vector::dVector2;
using ov::vector::iVector2;

constexpr int kWindowCorners = 16;
constexpr double kObjectSize = 0.03;
/// Errors are kept off 0 so that a perfect weak classifier gets a finite weight.
constexpr double kMinError = 1e-10;

double secondsSince(Clock::time_point start)
{
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void check(const TrainingSettings& s)
{
  // The floating-point ranges are written as negated conditions so that NaN is refused too. A hit
  // rate of 1 is allowed, while the false alarm rate must lie strictly between 0 and 1.
  if (s.max_stages < 1 || s.perceptron_stages < 0 || s.max_weak_per_stage < 1 ||
      s.negatives_per_stage < 1 || s.feature_step < 1 || !(s.hit_rate > 0.0 && s.hit_rate <= 1.0) ||
      !(s.false_alarm_rate > 0.0 && s.false_alarm_rate < 1.0) || !(s.left_out_distance >= 0.0) ||
      !(s.min_positive_deviation >= 0.0))
    throw std::invalid_argument("training settings out of range");
}

/// Fisher-Yates over the standard 32-bit Mersenne twister, whose outputs the standard fixes,
/// so the order is the same with every library.
template <class T> void shuffle(std::vector<T>& items, std::uint32_t seed)
{
  // The raw output is reduced with % because the standard leaves the algorithm of its integer
  // distributions to each library. Lists of no or one item are left alone.
  std::mt19937 rng(seed);
  for (std::size_t i = items.size(); i > 1; --i)
    std::swap(items[i - 1], items[rng() % i]);
}

/// Whether the cascade so far accepts each window.
std::vector<char> accepted(const CascadeEvaluator& cascade, const PatchWindows& windows,
                           const std::vector<WindowRef>& refs, int threads)
{
  // One char per flag: std::vector<bool> packs its flags into shared words, and threads writing
  // neighbouring ones would race.
  std::vector<char> flags(refs.size());
  const long n = static_cast<long>(refs.size());
#pragma omp parallel for num_threads(threadCount(threads)) schedule(static)
  for (long i = 0; i < n; ++i)
    flags[static_cast<std::size_t>(i)] =
        cascade.accepts(windows.view(refs[static_cast<std::size_t>(i)])) ? 1 : 0;
  return flags;
}

/// A member chosen for the stage being grown, with its weighted output per sample.
struct GrownMember
{
  cascadestream::Feature feature;
  // Only one of perceptron and bins is filled, according to the kind of stage being grown.
  cascadestream::PerceptronMember perceptron;
  cascadestream::BinsMember bins;
  std::vector<float> outputs;
};

struct Threshold
{
  // Relative, as the stream stores it; the counts below are of samples that reach theta times the
  // sum of weights.
  float theta = 0.0f;
  std::size_t hits = 0;
  std::size_t false_alarms = 0;
};

/// The relative threshold θ that keeps `hit_rate` of the positives: the positive sum T below
/// which at most (1 - hit_rate) of them lie, then the largest θ with float(θ × sum of weights)
/// <= T, the evaluator's product.
Threshold stageThreshold(const std::vector<float>& sums, const std::vector<float>& labels,
                         float sum_of_weights, double hit_rate)
{
  std::vector<float> positives;
  for (std::size_t s = 0; s < sums.size(); ++s)
    if (labels[s] > 0.0f)
      positives.push_back(sums[s]);
  std::sort(positives.begin(), positives.end());
  // 1000 positives at hit rate 0.995 allow 5 misses, so the target is the sixth smallest sum. The
  // 1e-9 stops a product such as 4.9999999999 from being floored to 4.
  const auto missed = static_cast<std::size_t>(
      std::floor(static_cast<double>(positives.size()) * (1.0 - hit_rate) + 1e-9));
  // The cap matters for hit rates close to 0, where missed can equal the size. At least one
  // positive is required, which train makes sure of before growing a stage.
  const float target = positives[std::min(missed, positives.size() - 1)];
  float theta = static_cast<float>(static_cast<double>(target) / sum_of_weights);
  // The rounded quotient can give a product just above the target, which would reject the very
  // positive that set it. The first loop steps down until that positive passes, the second up to
  // the last float that still passes it. Both count on a positive sum of weights, so that a larger
  // theta never gives a smaller product.
  while (theta * sum_of_weights > target)
    theta = std::nextafter(theta, -std::numeric_limits<float>::infinity());
  while (std::nextafter(theta, std::numeric_limits<float>::infinity()) * sum_of_weights <= target)
    theta = std::nextafter(theta, std::numeric_limits<float>::infinity());
  Threshold t;
  t.theta = theta;
  const float bound = theta * sum_of_weights;
  // The same comparison as in CascadeEvaluator::accepts, so a sum equal to the bound counts as
  // accepted.
  for (std::size_t s = 0; s < sums.size(); ++s)
    if (!(sums[s] < bound))
      ++(labels[s] > 0.0f ? t.hits : t.false_alarms);
  return t;
}

std::string progressLine(const std::string& name, std::size_t stage, int max_stages, int weak,
                         double hit, double false_alarms, std::size_t negatives_left,
                         double seconds)
{
  // A long name is cut off at the buffer's end, because snprintf writes no more than its size.
  char line[256];
  std::snprintf(line, sizeof line,
                "%s stage %zu/%d: %d weak classifiers, hit %.4f, false alarms %.4f, "
                "negatives left %zu, %.1f s",
                name.c_str(), stage + 1, max_stages, weak, hit, false_alarms, negatives_left,
                seconds);
  return line;
}

} // namespace

cascadestream::Cascade landmarkCascadeGeometry()
{
  cascadestream::Cascade c;
  c.window_size = {kWindowCorners, kWindowCorners};
  c.object_size = {kObjectSize, kObjectSize};
  c.anchor = {0.5, 0.5};
  c.orientation = {1.0, 0.0, 0.0, 0.0};
  return c;
}

TrainingResult train(const TrainingPatchSource& source, const TrainingSettings& settings,
                     const std::function<void(const std::string&)>& progress,
                     const std::function<void(const TrainingResult&)>& stage_done)
{
  check(settings);
  const Clock::time_point start = Clock::now();
  TrainingResult result;
  result.cascade = landmarkCascadeGeometry();

  PatchWindows windows(iVector2(kWindowCorners, kWindowCorners));
  std::vector<WindowRef> positives;
  std::vector<WindowRef> negatives;
  for (std::size_t i = 0; i < source.patchCount(); ++i) {
    const TrainingPatch patch = source.patch(i);
    const std::uint32_t index = windows.add(patch.image);
    const iVector2 positions = windows.positions(index);
    const bool landmark = patch.kind == PatchKind::Landmark;
    // Patches without a landmark get (-1, -1), which no window matches because the loops start at
    // 1.
    const iVector2 own = landmark ? windows.windowAt(patch.landmark) : iVector2(-1, -1);
    // Position 0 is left out on both axes: 5 positions across give x from 1 to 4, and a patch with
    // a single position on either axis gives no window.
    for (std::int32_t y = 1; y < positions[1]; ++y)
      for (std::int32_t x = 1; x < positions[0]; ++x) {
        const WindowRef ref{index, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
        // The landmark's own window never becomes a negative, even when it is too flat to serve as
        // a positive.
        if (x == own[0] && y == own[1]) {
          if (windows.deviation(ref) >= settings.min_positive_deviation)
            positives.push_back(ref);
          else
            ++result.flat_positives;
          continue;
        }
        if (landmark) {
          // Windows this near the landmark show almost the same picture as the positive, so they
          // go into neither set. Other patches have no such zone.
          const dVector2 d = windows.referencePoint(x, y) - patch.landmark;
          if (std::hypot(d[0], d[1]) <= settings.left_out_distance)
            continue;
        }
        negatives.push_back(ref);
      }
  }
  if (positives.empty() || negatives.empty())
    throw std::invalid_argument("the patches give no positive or no negative window");
  if (progress && result.flat_positives > 0)
    progress(settings.name + ": " + std::to_string(result.flat_positives) +
             " flat positives left out");
  // Shuffled once for the whole run. Each stage takes the first negatives still accepted in this
  // order, so they are spread over the patches instead of coming from the first few.
  shuffle(negatives, settings.seed);
  // Built once, because the searches return indices into this list.
  const std::vector<WindowFeature> features =
      everyNthFeature(kWindowCorners, kWindowCorners, settings.feature_step);

  // Holds if the loop runs to its end; each early exit overwrites it.
  result.end = "stage limit";
  for (std::size_t stage = 0; stage < static_cast<std::size_t>(settings.max_stages); ++stage) {
    const Clock::time_point stage_start = Clock::now();
    // An evaluator does not change after construction, so each stage needs a new one. The first
    // has no stages and accepts every window.
    const CascadeEvaluator cascade(result.cascade);
    StageSamples samples;
    const std::vector<char> pos_flags = accepted(cascade, windows, positives, settings.threads);
    for (std::size_t i = 0; i < positives.size(); ++i)
      if (pos_flags[i] != 0) {
        samples.windows.push_back(windows.view(positives[i]));
        samples.labels.push_back(1.0f);
      }
    // The samples before index p are positives and those from p on negatives; the starting weights
    // below depend on this split.
    const std::size_t p = samples.windows.size();
    const std::vector<char> neg_flags = accepted(cascade, windows, negatives, settings.threads);
    // Counts all negatives still accepted, not just those taken for the stage, so progress shows
    // how many remain.
    const auto negatives_left =
        static_cast<std::size_t>(std::count(neg_flags.begin(), neg_flags.end(), 1));
    for (std::size_t i = 0;
         i < negatives.size() && samples.windows.size() - p < settings.negatives_per_stage; ++i)
      if (neg_flags[i] != 0) {
        samples.windows.push_back(windows.view(negatives[i]));
        samples.labels.push_back(-1.0f);
      }
    const std::size_t n = samples.windows.size() - p;
    // Both empty cases have to leave before the weights are set, which divide by n and p.
    if (n == 0) {
      result.end = "no negatives left";
      break;
    }
    if (p == 0) {
      result.end = "no positives left";
      break;
    }
    // Each class starts with half of the total weight whatever its size: 4 positives get 0.125
    // each and 100 negatives 0.005 each.
    for (std::size_t s = 0; s < p + n; ++s)
      samples.weights.push_back(s < p ? 0.5 / static_cast<double>(p)
                                      : 0.5 / static_cast<double>(n));

    StageReport report;
    report.perceptrons = stage < static_cast<std::size_t>(settings.perceptron_stages);
    report.positives = p;
    report.negatives = n;
    // One search per stage: the windows stay, only their weights change from round to round.
    std::unique_ptr<const PerceptronSearch> perceptron_search;
    std::unique_ptr<const BinsSearch> bins_search;
    if (report.perceptrons)
      perceptron_search =
          std::make_unique<const PerceptronSearch>(features, samples, settings.threads);
    else
      bins_search =
          std::make_unique<const BinsSearch>(features, samples, settings.bins, settings.threads);
    std::vector<GrownMember> members;
    Threshold threshold;
    while (static_cast<int>(members.size()) < settings.max_weak_per_stage) {
      GrownMember m;
      std::vector<float> outputs(p + n);
      if (report.perceptrons) {
        const PerceptronChoice choice = perceptron_search->best(settings.threads);
        const WindowFeature& f = features[choice.feature];
        const float threshold_parity =
            choice.perceptron.threshold * static_cast<float>(choice.perceptron.parity);
        double error = 0.0;
        for (std::size_t s = 0; s < p + n; ++s) {
          const float value = f.value(samples.windows[s]);
          // The same comparison as in CascadeEvaluator::stageSum, with labels 1 and -1. The error
          // is summed from these outputs, so the member's weight fits what the evaluator will
          // compute.
          outputs[s] = threshold_parity < value * static_cast<float>(choice.perceptron.parity)
                           ? 1.0f
                           : -1.0f;
          if (outputs[s] != samples.labels[s])
            error += samples.weights[s];
        }
        // At error 0.5 the weight alpha would be 0 and the member would add nothing. NaN stops
        // here too.
        if (!(error < 0.5))
          break; // no perceptron does better than chance
        // A perfect member then gets alpha = 0.5 × ln(1e10), about 11.5.
        error = std::max(error, kMinError);
        // Error 0.2 gives alpha = 0.5 × ln 4 = 0.69. The weights of correct samples are then
        // halved and those of wrong ones doubled, so both groups hold 0.4 and this member would be
        // no better than chance in the next round.
        const auto alpha = static_cast<float>(0.5 * std::log((1.0 - error) / error));
        m.feature = f.feature;
        m.perceptron = choice.perceptron;
        m.perceptron.weight = alpha;
        for (std::size_t s = 0; s < p + n; ++s) {
          samples.weights[s] *=
              std::exp(-static_cast<double>(samples.labels[s]) * alpha * outputs[s]);
          outputs[s] = outputs[s] * alpha;
        }
      } else {
        const BinsChoice choice = bins_search->best(settings.threads);
        // The small margin keeps a value that is below 1 by rounding alone from adding a member.
        if (!(choice.z < 1.0 - 1e-12))
          break; // no table separates the weighted samples any further
        const WindowFeature& f = features[choice.feature];
        float offset = 0.0f, scale = 0.0f, last = 0.0f;
        CascadeEvaluator::binMapping(choice.bins, offset, scale, last);
        m.feature = f.feature;
        m.bins = choice.bins;
        for (std::size_t s = 0; s < p + n; ++s) {
          // Looked up through the evaluator's own mapping, so a response on a bin edge gets the
          // same label in both places.
          const float label = choice.bins.labels[CascadeEvaluator::binOf(
              f.value(samples.windows[s]), offset, scale, last)];
          // The label is itself a signed confidence, so no alpha is needed: 0.7 on a positive
          // roughly halves its weight, and on a negative doubles it.
          samples.weights[s] *= std::exp(-static_cast<double>(samples.labels[s]) * label);
          outputs[s] = label * m.bins.weight;
        }
      }
      // Scaled back to a total of 1, on which the 0.5 limit for the next perceptron's error
      // depends.
      double total = 0.0;
      for (double w : samples.weights)
        total += w;
      for (double& w : samples.weights)
        w /= total;
      m.outputs = std::move(outputs);
      members.push_back(std::move(m));

      // The stage sum in record order, as the evaluator forms it.
      std::vector<cascadestream::Feature> stage_features;
      for (const GrownMember& g : members)
        stage_features.push_back(g.feature);
      // Float addition depends on its order, and a difference in the last bit can move a sample
      // across the threshold. The sums are rebuilt for each new member because a 6-point feature
      // goes ahead of 8-point ones chosen earlier.
      const std::vector<std::size_t> order = CascadeEvaluator::recordOrder(stage_features);
      std::vector<float> weights;
      // Record order is also the order in which the stage is written below, so the evaluator,
      // summing in stream order, reaches the same float.
      for (std::size_t i : order)
        weights.push_back(report.perceptrons ? members[i].perceptron.weight
                                             : members[i].bins.weight);
      std::vector<float> sums(p + n, 0.0f);
      for (std::size_t i : order)
        for (std::size_t s = 0; s < p + n; ++s)
          sums[s] = sums[s] + members[i].outputs[s];
      threshold = stageThreshold(sums, samples.labels, CascadeEvaluator::sumOfWeights(weights),
                                 settings.hit_rate);
      report.weak_classifiers = static_cast<int>(members.size());
      report.hit_rate = static_cast<double>(threshold.hits) / static_cast<double>(p);
      report.false_alarm_rate =
          static_cast<double>(threshold.false_alarms) / static_cast<double>(n);
      if (progress)
        progress(progressLine(settings.name, stage, settings.max_stages, report.weak_classifiers,
                              report.hit_rate, report.false_alarm_rate, negatives_left,
                              secondsSince(start)));
      // The threshold is already set to keep the hit rate, so the false alarms alone decide
      // whether the stage is done.
      if (report.false_alarm_rate <= settings.false_alarm_rate)
        break;
    }
    // Only a failure on the first member ends the training; if a later search fails, the stage is
    // kept with the members it has.
    if (members.empty()) {
      result.end = "no weak classifier separates the windows left";
      break;
    }
    // A stage that ran out of members may miss the false alarm goal. It is still added, and
    // training goes on.
    report.targets_met = report.hit_rate >= settings.hit_rate &&
                         report.false_alarm_rate <= settings.false_alarm_rate;

    cascadestream::Stage& out = result.cascade.stages.emplace_back();
    out.threshold = threshold.theta;
    std::vector<cascadestream::Feature> stage_features;
    for (const GrownMember& g : members)
      stage_features.push_back(g.feature);
    // Features and members are appended together, so equal indices belong together in the written
    // stage, and applying recordOrder to it again changes nothing.
    for (std::size_t i : CascadeEvaluator::recordOrder(stage_features)) {
      out.features.push_back(members[i].feature);
      if (report.perceptrons)
        out.perceptrons.push_back(members[i].perceptron);
      else
        out.bins.push_back(members[i].bins);
    }
    report.seconds = secondsSince(stage_start);
    // Added together with the cascade's stage, so report i describes stage i.
    result.stages.push_back(report);
    // The callback sees the result so far: end still reads "stage limit", and the total seconds
    // are not set until the loop is over.
    if (stage_done)
      stage_done(result);
  }
  result.seconds = secondsSince(start);
  return result;
}

} // namespace posekit::landmarktrain
