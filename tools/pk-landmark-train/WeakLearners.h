#pragma once
// The choice of one boosting round's weak classifier over every feature, on
// weighted samples: the perceptron of least weighted error (discrete AdaBoost,
// Freund and Schapire 1997) over the sorted feature values, or the response-bin
// table of least normaliser Z (real AdaBoost, Schapire and Singer 1999) from
// weighted bin histograms.
//
// Features are searched in parallel (OpenMP, `threads` threads, 0 for the run
// time's default); each feature's result is formed by one thread in sample
// order, and the best is the one of least value with ties to the lowest
// feature index, so the choice does not depend on the thread count.
//
// A search computes every feature's values once, when it is made, from the
// windows' corners laid out corner by corner (WindowCorners), and keeps only
// what a round needs: the perceptron search each feature's sample order, the
// bins search each sample's bin.

#include "CascadeStreamWriter.h"
#include "WindowFeatures.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace posekit::landmarktrain {

/// The OpenMP threads for a `threads` setting: itself when positive, else the run time's default.
int threadCount(int threads);

/// One stage's training windows: labels +1 (positive) and -1 (negative), weights summing to 1.
struct StageSamples
{
  std::vector<WindowView> windows;
  std::vector<float> labels;
  std::vector<double> weights;
};

struct PerceptronChoice
{
  std::size_t feature = 0;
  cascadestream::PerceptronMember perceptron;
  double error = 1.0;
};

/// The perceptron search of one stage: every feature's values on the stage's windows sorted
/// once (they stay while only the weights change from round to round), so that a round is one
/// sweep over each feature's order.
class PerceptronSearch
{
public:
  /// Sorts every feature's values; keeps references to both arguments, which must outlive it.
  /// - requires: at least one feature and one sample (else std::invalid_argument).
  PerceptronSearch(const std::vector<WindowFeature>& features, const StageSamples& samples,
                   int threads);

  /// The perceptron of least weighted error under the samples' present labels and weights: a
  /// threshold between two neighbouring distinct values of a feature, positive label +1 on one
  /// side (parity) and -1 on the other. Its threshold lies where the evaluator's comparison
  /// separates the two values.
  PerceptronChoice best(int threads) const;

private:
  template <class Index> void sortAll(Index* order, int threads);
  template <class Index> PerceptronChoice bestOf(const Index* order, int threads) const;

  const std::vector<WindowFeature>& _features;
  const StageSamples& _samples;
  /// Per feature, the sample indices by value (16 bits while the samples allow it), left
  /// uninitialised until sorted into.
  std::unique_ptr<std::uint16_t[]> _order16;
  std::unique_ptr<std::uint32_t[]> _order32;
  /// Per feature, bit k set when sorted value k is above value k - 1.
  std::unique_ptr<std::uint64_t[]> _rises;
  std::size_t _words = 0;
};

/// One round's perceptron without keeping the sort (PerceptronSearch(...).best(threads)).
PerceptronChoice bestPerceptron(const std::vector<WindowFeature>& features,
                                const StageSamples& samples, int threads);

struct BinsChoice
{
  std::size_t feature = 0;
  cascadestream::BinsMember bins;
  double z = 1.0;
};

/// The response-bin search of one stage: every feature's bin on each of the stage's windows
/// found once, so that a round is one weighted histogram per feature.
///
/// A feature's bins cut [-R, R) into `bin_count` equal parts, R the least power of two (at
/// least 2^-8) not below the largest magnitude of its values on the samples. With a
/// power-of-two bin count the bin scale is a power of two as well, so every path of the
/// evaluator finds the same bin.
class BinsSearch
{
public:
  /// Keeps references to both arguments, which must outlive it.
  /// - requires: at least one feature and one sample, bin_count a power of two from 2 to 4096
  ///   (else std::invalid_argument).
  BinsSearch(const std::vector<WindowFeature>& features, const StageSamples& samples, int bin_count,
             int threads);

  /// The table of least Z = 2 Σ sqrt(W+ W-) under the samples' present labels and weights,
  /// labels 0.5 ln((W+ + ε) / (W- + ε)) with ε = 1 / (2 × bins × samples), weight 1.
  BinsChoice best(int threads) const;

private:
  cascadestream::BinsMember member(std::size_t feature) const;
  template <class Slot>
  void histogramOf(const Slot* slots, std::vector<double>& pos, std::vector<double>& neg) const;
  void histogram(std::size_t feature, std::vector<double>& pos, std::vector<double>& neg) const;

  const std::vector<WindowFeature>& _features;
  const StageSamples& _samples;
  std::size_t _bins = 0;
  std::vector<float> _ranges;
  /// Per feature and sample, 2 × its bin + 1 for a positive, + 0 for a negative: one byte
  /// while the bins allow it, two otherwise.
  std::unique_ptr<std::uint8_t[]> _slots8;
  std::unique_ptr<std::uint16_t[]> _slots16;
};

} // namespace posekit::landmarktrain
