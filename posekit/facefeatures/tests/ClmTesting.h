#pragma once
// Synthetic constrained local models for the tests: a writer of the model stream
// records (texture, shape, shape-texture) and a generator of small consistent models
// with orthonormal shape and texture bases, decreasing variances, Gaussian-blob mean
// patches and an orthogonal combined matrix.

#include "posekit/foundation/FixedPointCoding.h"
#include "posekit/foundation/NbitsPacking.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/Create.h"

#include <QtCore/QByteArray>
#include <QtCore/QDataStream>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace ov_ks_fsv2::kelp::test {

/// A float patch, row-major.
struct Patch
{
  int cols = 0;
  int rows = 0;
  std::vector<float> values;
  float at(int x, int y) const { return values[static_cast<std::size_t>(y * cols + x)]; }
};
using Texture = std::vector<Patch>;
using Point = std::array<float, 2>;

/// Big-endian stream of version 11 (4-byte floats), as the model readers expect.
class ModelStreamWriter
{
public:
  ModelStreamWriter() : _out(&_bytes, QIODevice::WriteOnly)
  {
    _out.setVersion(QDataStream::Qt_4_5);
  }
  ModelStreamWriter& u8(quint8 v) { return put(v); }
  ModelStreamWriter& u16(quint16 v) { return put(v); }
  ModelStreamWriter& u32(quint32 v) { return put(v); }
  ModelStreamWriter& f32(float v) { return put(v); }
  ModelStreamWriter& boolean(bool v) { return put(v); }
  ModelStreamWriter& raw(const QByteArray& bytes)
  {
    _out.writeRawData(bytes.constData(), static_cast<int>(bytes.size()));
    return *this;
  }

  ModelStreamWriter& plainImage(const Patch& p)
  {
    u32(static_cast<quint32>(p.cols)).u32(static_cast<quint32>(p.rows));
    for (float v : p.values)
      f32(v);
    return *this;
  }
  /// One compressed block of the given codes (row-major); n_bytes overrides the byte count.
  ModelStreamWriter& packedCodes(unsigned bits, int cols, int rows, float offset, float scale,
                                 const std::vector<int>& codes, long n_bytes = -1)
  {
    const std::vector<std::uint8_t> packed = ov::tools::detail::nbitsPack(bits, codes);
    u16(static_cast<quint16>(cols)).u16(static_cast<quint16>(rows)).f32(offset).f32(scale);
    const std::size_t n = n_bytes < 0 ? packed.size() : static_cast<std::size_t>(n_bytes);
    u32(static_cast<quint32>(n));
    for (std::size_t i = 0; i < n; ++i)
      u8(i < packed.size() ? packed[i] : 0);
    return *this;
  }
  ModelStreamWriter& packedImage(unsigned bits, const Patch& p)
  {
    std::vector<int> codes;
    float origin = 0;
    float range = 0;
    ov::stats::detail::encodeFixedPointPreserveMaxAbs(bits, p.values, codes, origin, range);
    return packedCodes(bits, p.cols, p.rows, origin, range, codes);
  }

  /// A texture record; bits 0 writes plain images. Version 1 ends with its bool.
  ModelStreamWriter& textureRecord(quint32 version, unsigned bits, const Texture& mean,
                                   const std::vector<Texture>& bases,
                                   const std::vector<float>& variances)
  {
    u32(version);
    if (version == 2)
      u8(static_cast<quint8>(bits));
    imageList(bits, mean);
    if (bits == 0)
      u32(static_cast<quint32>(bases.size()));
    else
      u16(static_cast<quint16>(bases.size()));
    for (const Texture& basis : bases)
      imageList(bits, basis);
    floats(variances);
    if (version == 1)
      boolean(true);
    return *this;
  }

  /// A float shape model record.
  ModelStreamWriter& shapeRecord(const std::vector<Point>& mean,
                                 const std::vector<std::vector<Point>>& bases,
                                 const std::vector<float>& variances)
  {
    u32(1);
    points(mean);
    u32(static_cast<quint32>(bases.size()));
    for (const auto& basis : bases)
      points(basis);
    return floats(variances);
  }
  /// A double shape model record (the searchers' shape models).
  ModelStreamWriter& shapeRecordD(const std::vector<std::array<double, 2>>& mean,
                                  const std::vector<std::vector<std::array<double, 2>>>& bases,
                                  const std::vector<double>& variances)
  {
    u32(1);
    auto pts = [this](const std::vector<std::array<double, 2>>& p) {
      u32(static_cast<quint32>(p.size()));
      for (const auto& q : p)
        put(q[0]).put(q[1]);
    };
    pts(mean);
    u32(static_cast<quint32>(bases.size()));
    for (const auto& basis : bases)
      pts(basis);
    u32(static_cast<quint32>(variances.size()));
    for (double v : variances)
      put(v);
    return *this;
  }

  ModelStreamWriter& floats(const std::vector<float>& values)
  {
    u32(static_cast<quint32>(values.size()));
    for (float v : values)
      f32(v);
    return *this;
  }
  ModelStreamWriter& points(const std::vector<Point>& pts)
  {
    u32(static_cast<quint32>(pts.size()));
    for (const Point& p : pts)
      f32(p[0]).f32(p[1]);
    return *this;
  }

  QByteArray bytes() const { return _bytes; }

private:
  template <class T> ModelStreamWriter& put(T v)
  {
    _out << v;
    return *this;
  }
  void imageList(unsigned bits, const Texture& images)
  {
    if (bits == 0)
      u32(static_cast<quint32>(images.size()));
    else
      u16(static_cast<quint16>(images.size()));
    for (const Patch& p : images) {
      if (bits == 0)
        plainImage(p);
      else
        packedImage(bits, p);
    }
  }

  QByteArray _bytes;
  QDataStream _out;
};

/// The content of a shape-texture model stream.
struct SyntheticClm
{
  int n_patches = 0;
  int patch_cols = 0;
  int patch_rows = 0;
  int anchor_x = 0;
  int anchor_y = 0;
  float reference_scale = 100.0f;
  int reference_cols = 0;
  int reference_rows = 0;
  float centre_x = 0.0f;
  float centre_y = 0.0f;
  std::vector<Point> shape_mean;
  std::vector<std::vector<Point>> shape_bases;
  std::vector<float> shape_variances;
  Texture texture_mean;
  std::vector<Texture> texture_bases;
  std::vector<float> texture_variances;
  int n_shape = 0;
  int n_texture = 0;
  int n_combined = 0;
  /// (n_shape + n_texture) × n_combined, row-major.
  std::vector<float> combined;
  std::vector<float> combined_variances;
  std::vector<float> shape_weights;
  float regularisation_weight = 0.01f;

  // Damage for the reader's tests: the weights flag, the stored patch list length (-1: the
  // patches), the stored matrix rows and columns (-1: as the counts say).
  bool has_shape_weights = true;
  int stored_patch_count = -1;
  int stored_matrix_rows = -1;
  int stored_matrix_cols = -1;
};

/// Gram-Schmidt on random vectors: count orthonormal vectors of length dim.
inline std::vector<std::vector<double>> orthonormalVectors(std::size_t count, std::size_t dim,
                                                           std::mt19937& rng)
{
  std::normal_distribution<double> normal;
  std::vector<std::vector<double>> result;
  while (result.size() < count) {
    std::vector<double> v(dim);
    for (double& x : v)
      x = normal(rng);
    for (const auto& u : result) {
      double dot = 0;
      for (std::size_t i = 0; i < dim; ++i)
        dot += u[i] * v[i];
      for (std::size_t i = 0; i < dim; ++i)
        v[i] -= dot * u[i];
    }
    double norm = 0;
    for (double x : v)
      norm += x * x;
    norm = std::sqrt(norm);
    if (norm < 1e-6)
      continue;
    for (double& x : v)
      x /= norm;
    result.push_back(std::move(v));
  }
  return result;
}

/// A zero-mean, unit-deviation Gaussian blob centred on the anchor, widened per landmark so
/// that the patches differ.
inline Patch blob(int cols, int rows, int ax, int ay, double sigma)
{
  Patch p{cols, rows, std::vector<float>(static_cast<std::size_t>(cols * rows))};
  double sum = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double d2 = (x - ax) * (x - ax) + (y - ay) * (y - ay);
      const double v = std::exp(-d2 / (2 * sigma * sigma));
      p.values[static_cast<std::size_t>(y * cols + x)] = static_cast<float>(v);
      sum += v;
    }
  const double mean = sum / (cols * rows);
  double sq = 0;
  for (float& v : p.values) {
    v = static_cast<float>(v - mean);
    sq += double{v} * v;
  }
  const double dev = std::sqrt(sq / (cols * rows));
  for (float& v : p.values)
    v = static_cast<float>(v / dev);
  return p;
}

/// A small consistent model over the given mean shape (model frame): k_shape orthonormal
/// shape bases, k_texture orthonormal texture bases, all used (n_shape = K_s, n_texture =
/// K_t), an orthogonal square combined matrix, 9 x 11 patches anchored at (4, 5).
inline SyntheticClm makeSyntheticClmOn(const std::vector<Point>& mean, int k_shape, int k_texture,
                                       float reference_scale, int reference_cols,
                                       int reference_rows, unsigned seed = 7)
{
  std::mt19937 rng(seed);
  SyntheticClm m;
  const int points = static_cast<int>(mean.size());
  m.n_patches = points;
  m.patch_cols = 9;
  m.patch_rows = 11;
  m.anchor_x = 4;
  m.anchor_y = 5;
  m.reference_scale = reference_scale;
  m.reference_cols = reference_cols;
  m.reference_rows = reference_rows;
  m.centre_x = static_cast<float>(reference_cols) / 2.0f;
  m.centre_y = static_cast<float>(reference_rows) / 2.0f;
  m.shape_mean = mean;
  const auto shape_dirs = orthonormalVectors(static_cast<std::size_t>(k_shape),
                                             static_cast<std::size_t>(2 * points), rng);
  for (int k = 0; k < k_shape; ++k) {
    std::vector<Point> basis;
    for (int i = 0; i < points; ++i)
      basis.push_back(
          {static_cast<float>(shape_dirs[k][2 * i]), static_cast<float>(shape_dirs[k][2 * i + 1])});
    m.shape_bases.push_back(basis);
    m.shape_variances.push_back(0.0004f / static_cast<float>(k + 1));
  }
  const std::size_t pixels = static_cast<std::size_t>(m.patch_cols * m.patch_rows);
  for (int i = 0; i < points; ++i)
    m.texture_mean.push_back(
        blob(m.patch_cols, m.patch_rows, m.anchor_x, m.anchor_y, 1.2 + 0.3 * (i % 3)));
  const auto texture_dirs =
      orthonormalVectors(static_cast<std::size_t>(k_texture), pixels * points, rng);
  for (int k = 0; k < k_texture; ++k) {
    Texture basis;
    for (int i = 0; i < points; ++i) {
      Patch p{m.patch_cols, m.patch_rows, std::vector<float>(pixels)};
      for (std::size_t j = 0; j < pixels; ++j)
        p.values[j] = static_cast<float>(texture_dirs[k][i * pixels + j]);
      basis.push_back(p);
    }
    m.texture_bases.push_back(basis);
    m.texture_variances.push_back(4.0f / static_cast<float>(k + 1));
  }
  m.n_shape = k_shape;
  m.n_texture = k_texture;
  m.n_combined = k_shape + k_texture;
  const auto q = orthonormalVectors(static_cast<std::size_t>(m.n_combined),
                                    static_cast<std::size_t>(m.n_combined), rng);
  // Row r of the combined matrix is component r of every orthonormal vector, so the
  // matrix is orthogonal but not symmetric.
  for (int r = 0; r < m.n_combined; ++r)
    for (int c = 0; c < m.n_combined; ++c)
      m.combined.push_back(static_cast<float>(q[c][r]));
  for (int c = 0; c < m.n_combined; ++c)
    m.combined_variances.push_back(1.0f / static_cast<float>(c + 1));
  m.shape_weights.assign(static_cast<std::size_t>(k_shape), 100.0f);
  return m;
}

/// `points` landmarks spread along a gentle curve, in a 140 x 100 reference frame at scale 100.
inline SyntheticClm makeSyntheticClm(int points, int k_shape, int k_texture, unsigned seed = 7)
{
  std::vector<Point> mean;
  for (int i = 0; i < points; ++i) {
    const float t = points > 1 ? static_cast<float>(i) / static_cast<float>(points - 1) : 0.5f;
    mean.push_back({-0.4f + 0.8f * t, 0.1f * std::sin(3.0f * t)});
  }
  return makeSyntheticClmOn(mean, k_shape, k_texture, 100.0f, 140, 100, seed);
}

/// The shape-texture stream of a model; texture_bits 0 writes plain texture images.
inline QByteArray writeClm(const SyntheticClm& m, unsigned texture_bits = 0)
{
  ModelStreamWriter w;
  w.u32(1);
  const int patches = m.stored_patch_count < 0 ? m.n_patches : m.stored_patch_count;
  w.u32(static_cast<quint32>(m.n_patches)).u32(static_cast<quint32>(patches));
  for (int i = 0; i < patches; ++i)
    w.u32(static_cast<quint32>(m.patch_cols))
        .u32(static_cast<quint32>(m.patch_rows))
        .u32(static_cast<quint32>(m.anchor_x))
        .u32(static_cast<quint32>(m.anchor_y));
  w.f32(m.reference_scale)
      .u32(static_cast<quint32>(m.reference_cols))
      .u32(static_cast<quint32>(m.reference_rows))
      .f32(m.centre_x)
      .f32(m.centre_y);
  w.u32(static_cast<quint32>(m.n_shape)).u32(static_cast<quint32>(m.n_texture));
  w.boolean(m.has_shape_weights);
  if (m.has_shape_weights)
    w.floats(m.shape_weights);
  w.f32(m.regularisation_weight);
  w.shapeRecord(m.shape_mean, m.shape_bases, m.shape_variances);
  w.textureRecord(texture_bits == 0 ? 1 : 2, texture_bits, m.texture_mean, m.texture_bases,
                  m.texture_variances);
  w.u32(static_cast<quint32>(m.n_combined));
  const int rows = m.stored_matrix_rows < 0 ? m.n_shape + m.n_texture : m.stored_matrix_rows;
  const int cols = m.stored_matrix_cols < 0 ? m.n_combined : m.stored_matrix_cols;
  w.u32(static_cast<quint32>(rows)).u32(static_cast<quint32>(cols));
  for (int i = 0; i < rows * cols; ++i)
    w.f32(i < static_cast<int>(m.combined.size()) ? m.combined[static_cast<std::size_t>(i)] : 0.0f);
  w.floats(m.combined_variances);
  return w.bytes();
}

/// A grey image of the given size, background 128, with patch i of `texture` pasted as
/// 128 + gain · value (saturated) so that its anchor lies on points[i] rounded.
inline std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>
drawFeature(const SyntheticClm& m, const Texture& texture, int cols, int rows,
            const std::vector<std::array<double, 2>>& points, double gain = 25.0)
{
  auto image =
      std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(cols, rows));
  ov::image::ops::create::set<ov::image::GRAY_8U>(128, *image);
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Patch& p = texture[i];
    const int x0 = static_cast<int>(std::lround(points[i][0])) - m.anchor_x;
    const int y0 = static_cast<int>(std::lround(points[i][1])) - m.anchor_y;
    for (int y = 0; y < p.rows; ++y)
      for (int x = 0; x < p.cols; ++x) {
        const int u = x0 + x;
        const int v = y0 + y;
        if (u < 0 || v < 0 || u >= cols || v >= rows)
          continue;
        const double value = std::clamp(128.0 + gain * p.at(x, y), 0.0, 255.0);
        image->rowPointer(v)[u] = static_cast<unsigned char>(std::lround(value));
      }
  }
  return image;
}

/// The mean shape of a model in its reference frame, as doubles.
inline std::vector<std::array<double, 2>> referenceMean(const SyntheticClm& m)
{
  std::vector<std::array<double, 2>> points;
  for (const Point& p : m.shape_mean)
    points.push_back({double{m.reference_scale * p[0] + m.centre_x},
                      double{m.reference_scale * p[1] + m.centre_y}});
  return points;
}

} // namespace ov_ks_fsv2::kelp::test
