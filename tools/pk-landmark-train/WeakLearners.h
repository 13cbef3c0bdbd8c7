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

#include "CascadeStreamWriter.h"
#include "WindowFeatures.h"

#include <cstddef>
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

/// The perceptron of least weighted error: a threshold between two neighbouring distinct
/// values of a feature, positive label +1 on one side (parity) and -1 on the other. Its
/// threshold lies where the evaluator's comparison separates the two values.
/// - requires: at least one feature and one sample.
PerceptronChoice bestPerceptron(const std::vector<WindowFeature>& features,
                                const StageSamples& samples, int threads);

/// Per feature, the half range R of its bins, [-R, R): the least power of two (at least 2^-8)
/// not below the largest magnitude of its values on the samples. With a power-of-two bin count
/// the bin scale is a power of two as well, so every path of the evaluator finds the same bin.
std::vector<float> binRanges(const std::vector<WindowFeature>& features,
                             const StageSamples& samples, int threads);

struct BinsChoice
{
  std::size_t feature = 0;
  cascadestream::BinsMember bins;
  double z = 1.0;
};

/// The bin table of least Z = 2 Σ sqrt(W+ W-) over `bin_count` bins on [-R, R) of each feature,
/// labels 0.5 ln((W+ + ε) / (W- + ε)) with ε = 1 / (2 × bins × samples), weight 1.
/// - requires: bin_count a power of two from 2 to 4096, ranges as binRanges gives them.
BinsChoice bestBins(const std::vector<WindowFeature>& features, const std::vector<float>& ranges,
                    const StageSamples& samples, int bin_count, int threads);

} // namespace posekit::landmarktrain
