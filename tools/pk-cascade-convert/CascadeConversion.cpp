/*
 * Maps a parsed cascade onto the model's own records and serialises them. run drives it: it reads
 * the XML bytes, has them parsed, passes the cascade to convert and the outcome to writeModel, and
 * saves the finished bytes last. Within convert the features and stumps of a stage come first,
 * because the threshold search needs their leaves and the point count of each mapped feature.
 * Failures travel as ConversionError up to run, which turns them into a message and a return code.
 */
#include "CascadeConversion.h"

#include "posekit/foundation/DataStreamIo.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <utility>

namespace posekit::cascadeconvert {

namespace {

using Corner = std::pair<int, int>;
using CoefficientMap = std::map<Corner, double>;

// Erasing a coefficient that cancels to zero keeps the map canonical: mapFeature compares maps by
// size and entry, so a leftover zero would make equal features look different. The test is exact,
// which suits small whole weights, whose double sums have no rounding.
void add(CoefficientMap& map, int x, int y, double c)
{
  const double v = (map[{x, y}] += c);
  if (v == 0.0)
    map.erase({x, y});
}

// Shared corners of rectangles merge or cancel here. Rectangles (0,0,4,2) of weight -1 and
// (0,0,2,2) of weight 2 give +1 at (0,0), -2 at (2,0), +1 at (4,0), and -1, +2, -1 at the same x
// on y = 2: six corners from eight additions.
CoefficientMap cascadeCoefficients(const HaarFeature& feature)
{
  CoefficientMap map;
  for (const HaarRectangle& r : feature.rectangles) {
    add(map, r.x, r.y, r.weight);
    add(map, r.x + r.w, r.y, -r.weight);
    add(map, r.x, r.y + r.h, -r.weight);
    add(map, r.x + r.w, r.y + r.h, r.weight);
  }
  return map;
}

// Nine significant digits tell any two different floats apart, so a threshold moved by a single
// float still prints differently from T / n.
std::string formatFloat(float v)
{
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
  return buffer;
}

} // namespace

// Tries each type on the bounding box of the rectangles with both signs and returns the first
// exact match. Weights scaled by another factor, or slightly off the pattern, match nothing and
// end in the throw.
ModelFeature mapFeature(const HaarFeature& feature, int feature_index)
{
  const CoefficientMap target = cascadeCoefficients(feature);
  int x0 = std::numeric_limits<int>::max(), y0 = x0;
  int x1 = std::numeric_limits<int>::min(), y1 = x1;
  for (const HaarRectangle& r : feature.rectangles) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.w);
    y1 = std::max(y1, r.y + r.h);
  }
  // An empty target, from no rectangles or from full cancellation, skips the loop and is refused
  // below. Without rectangles the box still holds its int limits, and x1 - x0 would overflow if it
  // were evaluated.
  for (int type = 0; type < 5 && !target.empty(); ++type) {
    const std::vector<std::array<int, 2>> points =
        cascadestream::featurePoints(type, x0, y0, x1 - x0, y1 - y0);
    if (points.empty())
      continue;
    CoefficientMap pattern;
    const std::vector<int>& weights = weightPattern(type);
    for (std::size_t i = 0; i < points.size(); ++i)
      add(pattern, points[i][0], points[i][1], weights[i]);
    for (int sign : {1, -1}) {
      // Equal sizes are checked first because the walk tests only the pattern's iterator for its
      // end. Both maps iterate in corner order, so entries can be compared pair by pair.
      bool same = pattern.size() == target.size();
      for (auto it = pattern.cbegin(), jt = target.cbegin(); same && it != pattern.cend(); ++it, ++jt)
        same = it->first == jt->first && sign * it->second == jt->second;
      if (same)
        return ModelFeature{type, points, sign};
    }
  }
  throw ConversionError("feature " + std::to_string(feature_index) +
                        ": its rectangles are no combination of the five feature types");
}

// Since the model sum is the sign times the cascade sum, a sign of -1 turns the comparison round,
// and threshold and parity must flip together. For a 20 x 20 window inner is 18 × 18 = 324 and
// area 21 × 21 = 441, so a stump threshold of 0.0441 becomes 0.0324 with parity -1 for sign 1, and
// -0.0324 with parity 1 for sign -1.
ModelPerceptron mapStump(const HaarStump& stump, int sign, int width, int height)
{
  const double inner = static_cast<double>(width - 2) * (height - 2);
  const double area = static_cast<double>(width + 1) * (height + 1);
  ModelPerceptron p;
  p.threshold = static_cast<float>(sign * stump.threshold * inner / area);
  p.parity = -sign;
  p.positive_label = static_cast<float>(stump.left);
  p.negative_label = static_cast<float>(stump.right);
  return p;
}

// Precondition: left and right have equal length, and order names each member once, since the
// single-precision sum runs over order alone.
StageThreshold stageThreshold(const std::vector<double>& left, const std::vector<double>& right,
                              const std::vector<std::size_t>& order, double T, int stage_index)
{
  const std::string where = "stage " + std::to_string(stage_index);
  const std::size_t n = left.size();
  if (n == 0)
    throw ConversionError(where + ": a stage needs at least one weak classifier");
  const float n_f = static_cast<float>(n);
  const float theta0 = static_cast<float>(T / static_cast<double>(n));
  // Outward from float(T / n): 0, +1, -1, +2, -2, ... floats.
  std::vector<std::pair<float, int>> candidates{{theta0, 0}};
  // The list order is the preference order: the enumeration takes the first candidate that passes,
  // so the one nearest to float(T / n) wins, and the upper one of an equally distant pair. With
  // four steps each way there are nine candidates.
  float up = theta0, down = theta0;
  for (int k = 1; k <= kMaxThetaSteps; ++k) {
    up = std::nextafter(up, std::numeric_limits<float>::infinity());
    down = std::nextafter(down, -std::numeric_limits<float>::infinity());
    candidates.emplace_back(up, k);
    candidates.emplace_back(down, -k);
  }

  // The limit bounds the work, at most 2^24 = 16,777,216 combinations, and also keeps the 32-bit
  // mask and its shift in range.
  if (n <= kMaxEnumerated) {
    std::vector<float> left_f(n), right_f(n);
    for (std::size_t i = 0; i < n; ++i) {
      left_f[i] = static_cast<float>(left[i]);
      right_f[i] = static_cast<float>(right[i]);
    }
    // The product is rounded to float here as well, so the comparison below uses the rounded
    // threshold rather than an exact one.
    std::vector<float> thresholds;
    for (const auto& c : candidates)
      thresholds.push_back(c.first * n_f);
    std::vector<bool> agrees(candidates.size(), true);
    for (std::uint32_t mask = 0; mask < (std::uint32_t{1} << n); ++mask) {
      // A set bit is the left leaf (the value below the stump's threshold).
      double d = 0.0;
      // The reference sum stays in double and in the cascade's order. With three members, mask 5
      // (binary 101) takes the left leaves of members 0 and 2 and the right leaf of member 1.
      for (std::size_t i = 0; i < n; ++i)
        d += (mask >> i & 1u) ? left[i] : right[i];
      float h = 0.0f;
      // Float addition depends on its order, so summing in stage order could land on the other
      // side of a threshold. The factor 1.0f is the member weight that writeModel stores.
      for (std::size_t i : order)
        h = h + ((mask >> i & 1u) ? left_f[i] : right_f[i]) * 1.0f;
      // A sum equal to T is accepted, as the cascade rejects only below T.
      const bool accepted = !(d < T);
      for (std::size_t k = 0; k < candidates.size(); ++k)
        if (agrees[k] && (!(h < thresholds[k])) != accepted)
          agrees[k] = false;
    }
    for (std::size_t k = 0; k < candidates.size(); ++k)
      if (agrees[k])
        return StageThreshold{candidates[k].first, candidates[k].second, true};
    throw ConversionError(where + ": no threshold within " + std::to_string(kMaxThetaSteps) +
                          " floats of T / n = " + formatFloat(theta0) +
                          " decides every combination of leaves as the cascade does");
  }

  // Sorting pairs orders them by float first, which turns the alternating list into an ascending
  // one, so the first hit below is the smallest threshold that reaches T.
  std::sort(candidates.begin(), candidates.end());
  const float T_f = static_cast<float>(T);
  for (const auto& c : candidates)
    if (c.first * n_f >= T_f)
      return StageThreshold{c.first, c.second, false};
  throw ConversionError(where + ": no threshold within " + std::to_string(kMaxThetaSteps) +
                        " floats of T / n = " + formatFloat(theta0) + " reaches T");
}

// Any failure throws before a model is returned, but lines already added to report for earlier
// stages stay there.
ModelCascade convert(const HaarCascade& cascade, const ModelValues& values,
                     std::vector<std::string>* report)
{
  ModelCascade model;
  model.values = values;
  model.window_size = {cascade.width + 1, cascade.height + 1};
  // Indexed like the cascade's features and filled on first use: type -1 marks an entry not mapped
  // yet. A feature shared by several stumps is mapped once, and one that no stump uses is not
  // examined.
  std::vector<ModelFeature> mapped(cascade.features.size());
  for (std::size_t s = 0; s < cascade.stages.size(); ++s) {
    const HaarStage& stage = cascade.stages[s];
    ModelStage& out = model.stages.emplace_back();
    std::vector<double> left, right;
    for (std::size_t w = 0; w < stage.stumps.size(); ++w) {
      const HaarStump& stump = stage.stumps[w];
      const std::string where = "stage " + std::to_string(s) + ", weak classifier " +
                                std::to_string(w) + ", feature " + std::to_string(stump.feature);
      if (stump.feature < 0 || static_cast<std::size_t>(stump.feature) >= mapped.size())
        throw ConversionError(where + ": feature index out of range");
      ModelFeature& feature = mapped[static_cast<std::size_t>(stump.feature)];
      if (feature.type < 0) {
        try {
          feature = mapFeature(cascade.features[static_cast<std::size_t>(stump.feature)],
                               stump.feature);
        } catch (const ConversionError& e) {
          throw ConversionError("stage " + std::to_string(s) + ", weak classifier " +
                                std::to_string(w) + ", " + e.what());
        }
      }
      // The cascade readers and evaluators rely on every point lying inside the window.
      for (const auto& p : feature.points)
        if (p[0] < 0 || p[0] >= model.window_size[0] || p[1] < 0 || p[1] >= model.window_size[1])
          throw ConversionError(where + ": a corner lies outside the window");
      out.features.push_back(feature);
      out.perceptrons.push_back(mapStump(stump, feature.sign, cascade.width, cascade.height));
      // The leaves are kept as doubles beside the perceptrons, whose labels are already rounded to
      // float, because the threshold search needs the cascade's exact sums.
      left.push_back(stump.left);
      right.push_back(stump.right);
    }
    // The evaluator's order: 6-point features, then 8-point, then 9-point, each in stage order.
    std::vector<std::size_t> order;
    // Members of 8, 6, 9 and 6 points give the order 1, 3, 0, 2.
    for (std::size_t points : {6u, 8u, 9u})
      for (std::size_t i = 0; i < out.features.size(); ++i)
        if (out.features[i].points.size() == points)
          order.push_back(i);
    out.threshold = stageThreshold(left, right, order, stage.threshold, static_cast<int>(s));
    if (report != nullptr && out.threshold.moved != 0) {
      const float plain = static_cast<float>(stage.threshold / static_cast<double>(left.size()));
      report->push_back("stage " + std::to_string(s) + " (" + std::to_string(left.size()) +
                        " weak classifiers): threshold " + formatFloat(out.threshold.theta) +
                        " instead of T / n = " + formatFloat(plain) + " (" +
                        (out.threshold.moved > 0 ? "+" : "") +
                        std::to_string(out.threshold.moved) + " float" +
                        (std::abs(out.threshold.moved) == 1 ? "" : "s") +
                        (out.threshold.enumerated ? ", every leaf combination checked)"
                                                  : ", reaching T)"));
    }
  }
  return model;
}

// Builds the whole stream in memory, so a refusal part way leaves nothing on disk. The order of
// the saves is the format.
QByteArray writeModel(const ModelCascade& model)
{
  using ov::io::save;
  std::array<double, 4> q = model.values.orientation;
  const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  // Rejects NaN and infinite components as well as the zero quaternion before the division.
  if (!std::isfinite(norm) || norm == 0.0)
    throw ConversionError("the orientation quaternion has no direction");
  for (double& v : q)
    v /= norm;
  // Every level-0 search checks the orientation for unit norm, so a rounding left here would
  // make each of them fail.
  const double check = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(std::abs(check - 1.0) <= 1e-15))
    throw ConversionError("the orientation quaternion does not normalise to unit norm");

  cascadestream::Cascade cascade;
  cascade.window_size = model.window_size;
  cascade.object_size = model.values.object_size;
  cascade.anchor = model.values.anchor;
  cascade.orientation = q;
  for (const ModelStage& stage : model.stages) {
    cascadestream::Stage& out = cascade.stages.emplace_back();
    out.threshold = stage.threshold.theta;
    for (const ModelFeature& f : stage.features)
      out.features.push_back({f.type, f.points});
    for (const ModelPerceptron& p : stage.perceptrons)
      out.perceptrons.push_back(
          {p.threshold, p.parity, p.positive_label, p.negative_label, 1.0f});
  }

  QByteArray bytes;
  QDataStream stream(&bytes, QIODevice::WriteOnly);
  // Set before the first save: at this version QDataStream writes a float in 4 bytes, whereas
  // later ones widen it to 8 by default.
  stream.setVersion(11);
  stream.setByteOrder(QDataStream::BigEndian);
  save(stream, quint32{0x88888888u});
  save(stream, quint32{11});
  save(stream, quint32{1});
  save(stream, model.values.roll_step_deg);
  save(stream, model.values.depth_ratio);
  try {
    cascadestream::writeCascadeData(stream, cascade);
  } catch (const cascadestream::StreamError& e) {
    // Rethrown as ConversionError because that is the only type run catches.
    throw ConversionError(e.what());
  }
  return bytes;
}

int run(const std::string& xml_path, const std::string& out_path, std::string& error,
        std::vector<std::string>& report)
{
  try {
    QFile in(QFile::decodeName(QByteArray::fromStdString(xml_path)));
    if (!in.open(QIODevice::ReadOnly))
      throw ConversionError("cannot open it: " + in.errorString().toStdString());
    if (in.size() > kMaxFileBytes)
      throw ConversionError("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
    // Asks for one byte beyond the limit, because the size reported above need not hold for a pipe
    // or a growing file; readHaarCascade then refuses the excess.
    const QByteArray xml = in.read(kMaxFileBytes + 1);
    const QByteArray bytes = writeModel(convert(readHaarCascade(xml), ModelValues{}, &report));
    std::string reason;
    // Reached only once parsing, conversion and serialisation have all succeeded, so an earlier
    // failure leaves an existing output file as it was.
    if (!cascadestream::saveFile(out_path, bytes, reason))
      throw ConversionError(reason);
  } catch (const ConversionError& e) {
    error = xml_path + ": " + e.what();
    return 1;
  }
  return 0;
}

} // namespace posekit::cascadeconvert
