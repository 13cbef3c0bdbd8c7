#pragma once
// Gradient histogram features of a small float patch (an eye region) for the
// eye-closure classifier: the patch is divided into a 3 x 3 grid of cells,
// every pixel's gradient magnitude is spread over the four cells around it
// with bilinear weights and a per-pixel mask, and every listed cell yields a
// histogram of eight gradient directions (after Lowe's SIFT descriptor, 2004).
//
// Cells of w = float(C 0.333f) by h = float(R 0.333f) for a C x R patch (so
// 7.992 for 24 pixels, not 8); the weight of pixel (j, i) for the cell centred
// at (cx, cy) cells is ((h - min(dy, h)) (w - min(dx, w))) / float(w h) with
// dx = |w cx - j| and dy = |h cy - i| in float, formed in double and stored as
// float. The gradients are the 5 x 5 derivative-of-Gaussian kernels of sigmas
// (1, 2) at 0 and pi / 2 over the valid region, so a two-pixel frame of the
// patch has magnitude 0 (and bin 3): it adds nothing to the histograms, but
// its mask weights still count in the coverage sums.
//
// Failures are the older family (ConvolutionUtilities.h).
//
// Threading: an extractor belongs to one thread at a time (every descriptor
// call writes its member images and sums). The two kernels are the only state
// shared between extractors: built once per process, on the first gradient
// computation (thread-safe), and only read afterwards.

#include "posekit/diagnostics/ParamBool.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <vector>

class SIFTFeatureExtractorV2
{
public:
  static constexpr int NUM_BINS = 8;
  static constexpr int NUM_CELLS = 9;
  using GradientList = std::vector<ov::image::Image<ov::image::GRAY_32F>>;

  /// The weights of a patch of size (C, R), the cells (0 to 8) whose histograms make up the
  /// descriptor, in descriptor order, and the number of horizontal bands the histograms may be
  /// computed in.
  /// - requires, in this order: "patch_size[0] >= 0 && patch_size[1] >= 0 && patch_size[0] <=
  ///   SIFTFeatureExtractorV2::kMaxPatchCols", "cells.size() <= NUM_CELLS", for every cell "cell >= 0 && cell <
  ///   NUM_CELLS", "num_bands >= 1".
  SIFTFeatureExtractorV2(const ov::vector::iVector2& patch_size, const std::vector<int>& cells,
                         int num_bands);

  /// 8 x the number of listed cells.
  unsigned descriptorSize() const noexcept
  {
    return static_cast<unsigned>(_cells.size()) * NUM_BINS;
  }

  /// The gradients of the patch, then the histograms of band 0 (all rows for one band); for
  /// the cell c at position k of the list, descriptor[8k + b] := histogram[b][c] / d as a
  /// double, or 0 when d is 0, with d = 1 unless "SIFTFeatureExtractorV2::normaliseHistograms"
  /// is set, and then float(coverage[c] / total[k]). The divisor is the weight total of the
  /// cell numbered k, the position in the list, not that of cell c: classifiers trained with
  /// the normalisation on depend on it.
  /// - requires, in this order: "patch.size() == _patch_size", "mask.size() == _patch_size",
  ///   "descriptor.dim() == descriptorSize()";
  /// - a patch under 5 x 5 throws ImageOperationException 1202 "Invalid src size".
  void computeDescriptor(const ov::image::Image<ov::image::GRAY_32F>& patch,
                         const ov::image::Image<ov::image::GRAY_32F>& mask,
                         ov::vector::dVector& descriptor);

  /// gradients becomes two images of the patch's size: the derivative along x, then along y
  /// (the images it already holds are reused).
  void computeGradients(const ov::image::Image<ov::image::GRAY_32F>& patch,
                        GradientList& gradients) const;

  /// Accumulates the histograms and coverage sums over the rows trunc(band / n R) to
  /// trunc((band + 1) / n R) - 1 of n bands; band 0 first clears them and computes the
  /// magnitude image. Rows up to R / 2 use the top quadrants, columns up to C / 2 the left
  /// ones.
  /// - fewer than two gradients throw std::out_of_range "invalid vector<T> subscript";
  /// - requires, in this order: "band >= 0 && band < _num_bands", "mask.size() ==
  ///   _patch_size", "gradients[0].size() == _patch_size", "dx.size() == dy.size()" (for the
  ///   two gradients), and for a band after 0 "_magnitude.size() == _patch_size" (band 0
  ///   came first).
  void computeHistograms(const GradientList& gradients,
                         const ov::image::Image<ov::image::GRAY_32F>& mask, int band);

  /// Whether computeDescriptor divides by the coverage ratios; false by default.
  Property::ParamBool& normaliseHistograms() noexcept { return _normalise_histograms; }
  const Property::ParamBool& normaliseHistograms() const noexcept { return _normalise_histograms; }

  // What the last calls left, for inspection.
  /// 4C x R: pixel (j, i) holds its four cell weights at columns 4j to 4j + 3.
  const ov::image::Image<ov::image::GRAY_32F>& weights() const noexcept { return _weights; }
  float cellWeightTotal(int cell) const { return _totals.at(static_cast<unsigned>(cell)); }
  float histogram(int bin, int cell) const
  {
    return _histograms.at(static_cast<unsigned>(bin)).at(static_cast<unsigned>(cell));
  }
  float coverage(int cell) const { return _coverage.at(static_cast<unsigned>(cell)); }
  const GradientList& gradients() const noexcept { return _gradients; }
  const ov::image::Image<ov::image::GRAY_8U>& orientationBins() const noexcept { return _bins; }
  const ov::image::Image<ov::image::GRAY_32F>& magnitude() const noexcept { return _magnitude; }

  static constexpr int kMaxPatchCols = 0x7FFFFFFF / 4;

private:
  void initWeights();
  /// The weight of pixel (j, i) for the cell in slot of its quadrant: stored and totalled.
  void setCellWeight(std::int32_t j, std::int32_t i, int slot, int cell, float w, float h,
                     float area);
  /// Rows first .. end - 1, all in the top (bottom false) or the bottom half.
  void accumulateHistograms(std::int32_t first, std::int32_t end, bool bottom,
                            const ov::image::Image<ov::image::GRAY_32F>& mask);

  ov::vector::iVector2 _patch_size;
  ov::image::Image<ov::image::GRAY_32F> _weights;
  std::array<float, NUM_CELLS> _totals{};
  std::array<std::array<float, NUM_CELLS>, NUM_BINS> _histograms{};
  std::array<float, NUM_CELLS> _coverage{};
  std::vector<int> _cells;
  int _num_bands;
  GradientList _gradients;
  ov::image::Image<ov::image::GRAY_8U> _bins;
  ov::image::Image<ov::image::GRAY_32F> _magnitude;
  Property::ParamBool _normalise_histograms;
};
