#pragma once
// The trainer of one landmark cascade (Viola and Jones 2001) from the patches of
// a TrainingPatchSource:
// - windows: per landmark patch the window whose reference point is the labelled
//   landmark (rounded to the nearest window) is a positive, its windows more than
//   3 patch pixels away are negatives, the ones between are left out; every
//   window of the other patches is a negative;
// - geometry: window 16 x 16 corners, object size (0.03, 0.03), anchor (0.5,
//   0.5), identity orientation, every bit range 8;
// - stages: the first `perceptron_stages` of perceptrons by discrete AdaBoost,
//   the others of response bins by real AdaBoost; a stage grows until, with its
//   threshold set on the evaluator's single-precision sum in record order so
//   that it keeps `hit_rate` of its positives, it accepts at most
//   `false_alarm_rate` of its negatives;
// - each stage trains on the positives the cascade so far accepts and on up to
//   `negatives_per_stage` of the negatives it still accepts (bootstrapping),
//   taken in an order shuffled once from the seed;
// - positives whose window is flat (grey-level deviation under `min_positive_deviation`) are
//   left out;
// - training ends after `max_stages` stages or when no negative is left.
//
// Deterministic: the seed fixes the negatives' order, and the searches over
// features (WeakLearners.h) give the same choice on any number of threads, so
// any thread count writes the same bytes.
//
// Members of a stage are written in record order (6-point features first, then
// 8-point, then 9-point), so the stream's member order is the order in which
// every path of the evaluator sums them.
//
// Reentrant.

#include "CascadeStreamWriter.h"
#include "TrainingPatches.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace posekit::landmarktrain {

/// The seed of the shipped cascades.
inline constexpr std::uint32_t kDefaultSeed = 20260316u;

struct TrainingSettings
{
  /// The cascade's name in the progress line ("outer_eye_corner_cascade", ...).
  std::string name;
  std::uint32_t seed = kDefaultSeed;
  /// OpenMP threads of the feature searches; 0 takes the run time's default.
  int threads = 0;
  int max_stages = 19;
  int perceptron_stages = 3;
  double hit_rate = 0.995;
  double false_alarm_rate = 0.5;
  int max_weak_per_stage = 200;
  std::size_t negatives_per_stage = 5000;
  /// Bins of a response-bin member (a power of two).
  int bins = 64;
  /// Windows within this many patch pixels of a landmark, except its own, are left out.
  double left_out_distance = 3.0;
  /// Every feature_step-th feature of the full set (1: every feature).
  int feature_step = 1;
  /// Positive windows whose grey levels deviate less than this (standard deviation) are left
  /// out: a flat window shows no landmark, and a stage that must keep it accepts every flat
  /// window of the negatives too, so the later stages train on flat windows instead of on the
  /// near misses beside the landmark.
  double min_positive_deviation = 0.0;
};

/// The outcome of one stage.
struct StageReport
{
  bool perceptrons = true;
  int weak_classifiers = 0;
  std::size_t positives = 0;
  std::size_t negatives = 0;
  /// The stage's own rates on its training windows.
  double hit_rate = 0.0;
  double false_alarm_rate = 0.0;
  /// Whether the stage reached both targets (else it stopped at max_weak_per_stage or when no
  /// weak classifier could lower its error).
  bool targets_met = false;
  double seconds = 0.0;
};

struct TrainingResult
{
  cascadestream::Cascade cascade;
  std::vector<StageReport> stages;
  /// Why training ended: "stage limit" or "no negatives left".
  std::string end;
  double seconds = 0.0;
  /// Positives left out as flat (TrainingSettings::min_positive_deviation).
  std::size_t flat_positives = 0;
};

/// The landmark cascades' geometry (no stages).
cascadestream::Cascade landmarkCascadeGeometry();

/// Trains a cascade. `progress`, when given, receives one line per weak classifier;
/// `stage_done`, when given, the result so far after every stage (its first N stages are
/// what a run with max_stages N gives, and `end` and `seconds` are not yet set).
/// - throws std::invalid_argument for settings out of range, a source without positives or
///   negatives, and a patch too small for two windows a side; passes the source's exceptions on.
TrainingResult train(const TrainingPatchSource& source, const TrainingSettings& settings,
                     const std::function<void(const std::string&)>& progress = {},
                     const std::function<void(const TrainingResult&)>& stage_done = {});

} // namespace posekit::landmarktrain
