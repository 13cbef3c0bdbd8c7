#pragma once
// Synthetic constrained local models for the tests: a generator of small consistent models
// with orthonormal shape and texture bases, decreasing variances, Gaussian-blob mean
// patches and an orthogonal combined matrix, written by the model stream writer the
// trainer uses (tools/clm-stream).

#include "ClmStreamWriter.h"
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

using posekit::clmstream::ModelStreamWriter;
using posekit::clmstream::Patch;
using posekit::clmstream::Point;
using posekit::clmstream::Texture;
using posekit::clmstream::writeClm;
/// The content of a shape-texture model stream.
using SyntheticClm = posekit::clmstream::ClmModel;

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
