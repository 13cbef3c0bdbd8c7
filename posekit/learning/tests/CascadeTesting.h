#pragma once
// Synthetic detection cascades for tests and benchmarks (no original model may
// be used): the five rectangle features laid out from cells, stages of
// perceptrons or response bins, whole cascade streams in the readers' layout,
// and the integral images of grey images. Free of GoogleTest, like the stream
// writer it builds on.

#include "posekit/image/Image.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/learning/ImageClassificationCascade.h"
#include "posekit/learning/ModelStreamHeader.h"
#include "posekit/learning/WeakClassifierInterface.h"
#include "posekit/learning/tests/ModelStreamWriter.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <array>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace ov::learning::test {

/// A rectangle feature as the stream holds it.
struct FeatureLayout
{
  qint8 type = 0;
  std::vector<std::pair<int, int>> points;
  std::vector<int> weights;
};

/// The weights of each rectangle type (the patterns the evaluators take).
inline std::vector<int> patternWeights(int type)
{
  switch (type) {
  case 0:
  case 1:
    return {1, -2, -1, 2, 1, -1};
  case 2:
  case 4:
    return {1, -3, -1, 3, 3, -1, -3, 1};
  default:
    return {1, -2, 1, -2, 4, -2, 1, -2, 1};
  }
}

/// The feature of `type` made of cells of w x h corners whose first corner is (x, y): type 0
/// two cells side by side, 1 two stacked, 2 three side by side, 3 a 2 x 2 grid, 4 three stacked.
/// Its value is (left - right), (lower - upper), (whole - 3 × middle) or the checkerboard
/// difference, as sums of the grey values under the cells.
inline FeatureLayout rectangleLayout(int type, int x, int y, int w, int h)
{
  const int x0 = x, x1 = x + w, x2 = x + 2 * w, x3 = x + 3 * w;
  const int y0 = y, y1 = y + h, y2 = y + 2 * h, y3 = y + 3 * h;
  FeatureLayout f;
  f.type = static_cast<qint8>(type);
  f.weights = patternWeights(type);
  switch (type) {
  case 0:
    f.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {x2, y0}, {x2, y1}};
    break;
  case 1:
    f.points = {{x1, y2}, {x1, y1}, {x0, y2}, {x0, y1}, {x1, y0}, {x0, y0}};
    break;
  case 2:
    f.points = {{x0, y0}, {x1, y0}, {x0, y1}, {x1, y1}, {x2, y0}, {x3, y0}, {x2, y1}, {x3, y1}};
    break;
  case 3:
    f.points = {{x0, y0}, {x1, y0}, {x2, y0}, {x0, y1}, {x1, y1},
                {x2, y1}, {x0, y2}, {x1, y2}, {x2, y2}};
    break;
  default:
    f.points = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y2}, {x0, y3}, {x1, y2}, {x1, y3}};
    break;
  }
  return f;
}

/// The cells a feature of `type` spans across and down.
inline std::pair<int, int> cellsOf(int type)
{
  switch (type) {
  case 0:
    return {2, 1};
  case 1:
    return {1, 2};
  case 2:
    return {3, 1};
  case 3:
    return {2, 2};
  default:
    return {1, 3};
  }
}

/// A feature of random type, cells and place inside a window of cols x rows corners (at least
/// 4 x 4, so that three cells fit).
template <class Rng> FeatureLayout randomFeature(Rng& rng, int cols, int rows)
{
  const int type = static_cast<int>(rng() % 5);
  const auto [across, down] = cellsOf(type);
  const int w = 1 + static_cast<int>(rng() % static_cast<unsigned>((cols - 1) / across));
  const int h = 1 + static_cast<int>(rng() % static_cast<unsigned>((rows - 1) / down));
  const int x = static_cast<int>(rng() % static_cast<unsigned>(cols - across * w));
  const int y = static_cast<int>(rng() % static_cast<unsigned>(rows - down * h));
  return rectangleLayout(type, x, y, w, h);
}

struct PerceptronMember
{
  float threshold = 0.0f;
  qint8 parity = 1;
  float positive = 1.0f;
  float negative = -1.0f;
  float weight = 1.0f;
};

struct BinMember
{
  float minimum = 0.0f;
  float maximum = 1.0f;
  std::vector<float> labels;
  float weight = 1.0f;
};

/// One stage: feature i feeds member i.
struct StageLayout
{
  float threshold = 0.0f;
  int weak_type = ov::learning::classifier::weakclassifier::PERCEPTRON;
  std::vector<FeatureLayout> features;
  std::vector<PerceptronMember> perceptrons; ///< for PERCEPTRON
  std::vector<BinMember> bins;               ///< for CONFIDENCE_BINS and MAP_BINS
};

struct CascadeLayout
{
  std::vector<StageLayout> stages;
  int columns = 24;
  int rows = 24;
  std::pair<double, double> object_size{0.1, 0.1};
  std::pair<double, double> anchor{0.5, 0.5};
  std::array<double, 4> orientation{1.0, 0.0, 0.0, 0.0};
};

/// Writes a stage: its features, then its strong classifier (members at `point_bits` and
/// `weight_bits` for the features).
inline ModelStreamWriter& writeStage(ModelStreamWriter& w, const StageLayout& s, qint8 point_bits = 8,
                                     qint8 weight_bits = 8)
{
  w.stage(static_cast<quint32>(s.features.size()));
  for (const FeatureLayout& f : s.features)
    w.rectangleFeature(f.type, f.points, f.weights, point_bits, weight_bits);
  const bool perceptrons = s.weak_type == ov::learning::classifier::weakclassifier::PERCEPTRON;
  const std::size_t n = perceptrons ? s.perceptrons.size() : s.bins.size();
  w.strong(s.threshold, static_cast<quint32>(n));
  if (n > 0)
    w.weakHeader(static_cast<qint8>(s.weak_type));
  if (perceptrons)
    for (const PerceptronMember& p : s.perceptrons)
      w.perceptron(p.threshold, p.parity, p.positive, p.negative).f32(p.weight);
  else
    for (const BinMember& b : s.bins)
      w.binsRaw(b.minimum, b.maximum, b.labels).f32(b.weight);
  return w;
}

/// Writes cascade data (no header).
inline ModelStreamWriter& writeCascade(ModelStreamWriter& w, const CascadeLayout& c,
                                       qint8 point_bits = 8, qint8 weight_bits = 8)
{
  w.cascadeData(static_cast<quint32>(c.stages.size()));
  for (const StageLayout& s : c.stages)
    writeStage(w, s, point_bits, weight_bits);
  return w.cascadeGeometry(static_cast<quint32>(c.columns), static_cast<quint32>(c.rows),
                           c.object_size, c.anchor,
                           {c.orientation[0], c.orientation[1], c.orientation[2],
                            c.orientation[3]});
}

/// A cascade file: the model stream header at version 11, then the data.
inline QByteArray cascadeFile(const CascadeLayout& c)
{
  ModelStreamWriter w;
  w.header(kVersion11);
  return writeCascade(w, c).bytes();
}

/// The cascade data of a shape, read from its stream (the data reader's checks apply).
inline ov::learning::cascade::ImageClassificationCascadeData cascadeData(const CascadeLayout& c)
{
  ModelStreamWriter w;
  QDataStream stream(writeCascade(w, c).bytes());
  stream.setVersion(kVersion11);
  ov::learning::cascade::ImageClassificationCascadeData data;
  load(stream, data);
  return data;
}

/// Reads a cascade file as the feature detectors do: header, then the cascade load.
inline ov::learning::cascade::ImageClassificationCascade loadCascade(const QByteArray& file)
{
  QDataStream stream(file);
  ov::learning::cascade::setImageClassificationCascadeDataInputQDataStreamVersion(stream);
  ov::learning::cascade::ImageClassificationCascade cascade;
  load(stream, cascade);
  return cascade;
}

inline ov::learning::cascade::ImageClassificationCascade loadCascade(const CascadeLayout& c)
{
  return loadCascade(cascadeFile(c));
}

/// A grey image with pixel (x, y) = value(x, y).
inline ov::image::Image<ov::image::GRAY_8U>
grayImage(int cols, int rows, const std::function<std::uint8_t(int, int)>& value)
{
  ov::image::Image<ov::image::GRAY_8U> image(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      image.pixelAt(x, y).set(value(x, y));
  return image;
}

/// Checkerboards of 2 x 2 cells of `cell` pixels (bright top-left and bottom-right) with their
/// top-left pixels at `corners`, on a flat background with a little texture.
inline ov::image::Image<ov::image::GRAY_8U>
checkerboards(int cols, int rows, const std::vector<ov::vector::iVector2>& corners, int cell = 4)
{
  return grayImage(cols, rows, [&](int x, int y) -> std::uint8_t {
    for (const ov::vector::iVector2& p : corners) {
      const int u = x - p[0];
      const int v = y - p[1];
      if (u >= 0 && u < 2 * cell && v >= 0 && v < 2 * cell)
        return (u < cell) == (v < cell) ? 200 : 20;
    }
    return static_cast<std::uint8_t>(100 + (x * 7 + y * 13) % 5);
  });
}

/// One stage of one perceptron on the 2 x 2 checkerboard feature of 4 x 4 cells, over a window
/// of 9 x 9 corners (8 x 8 pixels): it fires exactly on the window that covers a checkerboard
/// of 4 x 4 cells drawn by `checkerboards`.
inline CascadeLayout checkerboardCascade()
{
  StageLayout s;
  s.threshold = 1.0f;
  s.features = {rectangleLayout(3, 0, 0, 4, 4)};
  s.perceptrons = {{0.75f, 1, 1.0f, -1.0f, 1.0f}};
  CascadeLayout c;
  c.columns = 9;
  c.rows = 9;
  c.stages = {s};
  return c;
}

/// The integral image of a grey image with both squared integrals.
struct IntegralImages
{
  ov::image::Image<ov::image::GRAY_32S> sum;
  ov::image::Image<ov::image::GRAY_64F> squared64;
  ov::image::Image<ov::image::GRAY_32S> squared32;

  explicit IntegralImages(const ov::image::Image<ov::image::GRAY_8U>& gray)
  {
    ov::image::Image<ov::image::GRAY_32S> sum32;
    ov::image::ops::integral::sqrIntegral(gray, sum, squared64);
    ov::image::ops::integral::sqrIntegral(gray, sum32, squared32);
  }
};

} // namespace ov::learning::test
