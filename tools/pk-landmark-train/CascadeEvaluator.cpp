/*
 * Turns each stream stage into members with precomputed mappings and products, then sums their
 * weighted outputs for a window. The constructor fixes member order and stage threshold; accepts
 * runs stageSum stage by stage and stops at the first failure. The trainer calls the same static
 * helpers, so both sides round alike.
 */
#include "CascadeEvaluator.h"

#include <algorithm>
#include <cmath>

namespace posekit::landmarktrain {

CascadeEvaluator::CascadeEvaluator(const cascadestream::Cascade& cascade)
{
  for (const cascadestream::Stage& in : cascade.stages) {
    Stage& stage = _stages.emplace_back();
    // One bins member makes the whole stage a bins stage, so in.bins must then run parallel to
    // in.features.
    stage.bins = !in.bins.empty();
    std::vector<float> weights;
    for (std::size_t i : recordOrder(in.features)) {
      Member m(in.features[i]);
      if (stage.bins) {
        const cascadestream::BinsMember& b = in.bins[i];
        binMapping(b, m.offset, m.scale, m.last);
        m.labels = b.labels;
        m.weight = b.weight;
      } else {
        const cascadestream::PerceptronMember& p = in.perceptrons[i];
        m.parity = static_cast<float>(p.parity);
        m.threshold_parity = p.threshold * m.parity;
        m.positive = p.positive_label;
        m.negative = p.negative_label;
        m.weight = p.weight;
      }
      stage.members.push_back(std::move(m));
    }
    // The reader sums the weights in stream order, which the trainer's stages share with the
    // record order; sum them in stream order all the same.
    for (std::size_t i = 0; i < in.features.size(); ++i)
      weights.push_back(stage.bins ? in.bins[i].weight : in.perceptrons[i].weight);
    stage.threshold = in.threshold * sumOfWeights(weights);
  }
}

float CascadeEvaluator::stageSum(std::size_t stage, const WindowView& window) const
{
  const Stage& s = _stages[stage];
  float h = 0.0f;
  if (s.bins) {
    for (const Member& m : s.members) {
      const float f = m.feature.value(window);
      h = h + m.labels[binOf(f, m.offset, m.scale, m.last)] * m.weight;
    }
  } else {
    for (const Member& m : s.members) {
      const float f = m.feature.value(window);
      // With parity -1 and threshold 10 the test is -10 < -f: f = 7 gives the positive label, f =
      // 10 the negative.
      const float out = m.threshold_parity < f * m.parity ? m.positive : m.negative;
      h = h + out * m.weight;
    }
  }
  return h;
}

bool CascadeEvaluator::accepts(const WindowView& window) const
{
  // A sum equal to the threshold passes, and a cascade without stages accepts every window.
  for (std::size_t s = 0; s < _stages.size(); ++s)
    if (stageSum(s, window) < _stages[s].threshold)
      return false;
  return true;
}

float CascadeEvaluator::sumOfWeights(const std::vector<float>& weights)
{
  float sum = 0.0f;
  for (float w : weights)
    sum = static_cast<float>(static_cast<double>(sum) + w);
  return sum;
}

std::vector<std::size_t>
CascadeEvaluator::recordOrder(const std::vector<cascadestream::Feature>& features)
{
  std::vector<std::size_t> order;
  // Point counts 8, 6, 9, 6 give the order 1, 3, 0, 2.
  for (std::size_t points : {6u, 8u, 9u})
    for (std::size_t i = 0; i < features.size(); ++i)
      if (features[i].points.size() == points)
        order.push_back(i);
  return order;
}

void CascadeEvaluator::binMapping(const cascadestream::BinsMember& bins, float& offset,
                                  float& scale, float& last)
{
  const float range = bins.maximum - bins.minimum;
  offset = bins.minimum;
  // Minimum -1, maximum 1 and 8 labels give scale 4: f = 0.5 falls in bin 6, and f = 1 gives 8,
  // which binOf caps at 7.
  scale = static_cast<float>(static_cast<double>(bins.labels.size()) / range);
  const std::size_t top = bins.labels.size() - 1;
  last = static_cast<float>(top);
  // Above 2^24 the conversion can round up, 16777219 to 16777220, and the capped index would leave
  // the table.
  if (static_cast<double>(last) > static_cast<double>(top))
    last = std::nextafter(last, 0.0f);
}

} // namespace posekit::landmarktrain
