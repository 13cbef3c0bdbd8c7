#pragma once
// The conversion of a stump cascade (HaarCascadeXml.h) into the level-0 face
// detector model: each feature becomes the rectangle feature of the same
// corner coefficients, each stump a perceptron, each stage a strong classifier
// with every member's weight 1, and the stream is written at data-stream
// version 11, big-endian.
//
// Features. A cascade rectangle (x, y, w, h) covers the integral corners x ..
// x + w and y .. y + h, so a feature is a map from corners to coefficients.
// The converter computes that map and finds the feature type whose fixed
// weight pattern (learning/RectangleFeature.h), placed on the feature's
// bounding box, gives the same map times a sign s of +1 or -1; it does not rely
// on the order or the split of the rectangles. Points are the corners
// unchanged, so the window has width + 1 by height + 1 corners.
//
// Stumps. "value < t: left leaf, else right leaf" becomes parity -s, threshold
// float(s × t × inner / area) with inner = (width - 2) × (height - 2), the area
// the cascade's own normalisation uses, and area = (width + 1) × (height + 1),
// the corners the detector normalises by; positive label the left leaf,
// negative the right one. A value equal to t takes the right leaf in both.
//
// Stages. "sum of leaves < T rejects" becomes the relative threshold θ with
// the stage accepting when the single-precision sum of the outputs, added in
// the evaluator's record order (6-point, then 8-point, then 9-point features),
// reaches float(θ) × n. The plain float(T / n) can decide a combination of
// leaves that adds up to just below T in double as accepted, so θ is searched
// (stageThreshold).
//
// Reentrant.

#include "CascadeStreamWriter.h"
#include "HaarCascadeXml.h"

#include <QtCore/QByteArray>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace posekit::cascadeconvert {

/// A rectangle feature of the model: the type 0 .. 4 and points of learning/RectangleFeature.h,
/// and the sign s with model sum = s × cascade sum.
struct ModelFeature
{
  int type = -1;
  std::vector<std::array<int, 2>> points;
  int sign = 0;
};

using cascadestream::weightPattern;

/// The model feature of a cascade feature.
/// - throws ConversionError, naming `feature_index`, when no type and sign give its
///   coefficients.
ModelFeature mapFeature(const HaarFeature& feature, int feature_index);

struct ModelPerceptron
{
  float threshold = 0.0f;
  int parity = 1;
  float positive_label = 0.0f;
  float negative_label = 0.0f;
};

/// The perceptron of a stump whose feature maps with sign `sign`, for a width x height window.
ModelPerceptron mapStump(const HaarStump& stump, int sign, int width, int height);

/// The outcome of the stage-threshold search.
struct StageThreshold
{
  float theta = 0.0f;
  /// Floats between θ and float(T / n), signed.
  int moved = 0;
  /// True when every leaf combination was checked (stages of up to kMaxEnumerated members).
  bool enumerated = false;
};

inline constexpr std::size_t kMaxEnumerated = 24;
inline constexpr int kMaxThetaSteps = 4;

/// The relative stage threshold for members whose leaves are given in the cascade's order
/// (`left`, `right`, as doubles) and `order`, the evaluator's order of the members (indices
/// into the lists).
/// - up to kMaxEnumerated members: tries θ = float(T / n), then one float up, one down, two
///   up, ... up to kMaxThetaSteps each way, and returns the first θ for which every
///   combination of leaves decides as "double sum < T rejects" does;
/// - more members: the smallest θ of those floats with float(θ) × n >= float(T);
/// - throws ConversionError, naming `stage_index`, when no θ qualifies.
StageThreshold stageThreshold(const std::vector<double>& left, const std::vector<double>& right,
                              const std::vector<std::size_t>& order, double T, int stage_index);

/// The geometry and search values the model carries beside its cascade.
struct ModelValues
{
  double roll_step_deg = 15.0;
  double depth_ratio = 1.1;
  std::array<double, 2> object_size{0.165, 0.165};
  /// The reference point as a fraction of window - 1 corners from the pixel before the window.
  /// The cascade moves its result by trunc(offset - (window - 1) × anchor) pixels, offset =
  /// (window - 1) / 2, so (window - 1) × anchor is kept whole: (10, 8) of a 21-corner window.
  std::array<double, 2> anchor{0.5, 0.4};
  /// +11 degrees about x as (w, x, y, z), before normalisation. The face frame of a detection
  /// is the camera's frame turned by its roll, and a camera of the library (negative focal
  /// lengths) has x towards the image's left and y up, as the head frame of an upright face.
  std::array<double, 4> orientation{0.9953961983671789, 0.09584575252022398, 0.0, 0.0};
};

/// One converted stage: members in the cascade's order (the evaluator takes its own order).
struct ModelStage
{
  std::vector<ModelFeature> features;
  std::vector<ModelPerceptron> perceptrons;
  StageThreshold threshold;
};

struct ModelCascade
{
  std::vector<ModelStage> stages;
  std::array<int, 2> window_size{0, 0};
  ModelValues values;
};

/// Converts a cascade; `report` receives one line per stage whose θ moved off float(T / n).
/// - throws ConversionError as mapFeature and stageThreshold do (a stage without members among
///   them), and when a point falls outside the window.
ModelCascade convert(const HaarCascade& cascade, const ModelValues& values,
                     std::vector<std::string>* report = nullptr);

/// The level-0 model stream: magic 0x88888888, stream version 11, record version 1,
/// roll_step_deg, depth_ratio, then the cascade data record (CascadeStreamWriter.h), every
/// member a perceptron of weight 1. The orientation is normalised in double before it is
/// written.
/// - throws ConversionError when the orientation is not within 1e-15 of unit norm after
///   normalisation.
QByteArray writeModel(const ModelCascade& model);

/// Reads an XML file, converts and writes the model to `out` (replaced whole, only on
/// success). Returns 0, or 1 with the reason in `error`.
int run(const std::string& xml_path, const std::string& out_path, std::string& error,
        std::vector<std::string>& report);

} // namespace posekit::cascadeconvert
