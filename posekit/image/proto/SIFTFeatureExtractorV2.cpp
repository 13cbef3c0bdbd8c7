/*
 * Builds a descriptor from a patch in three stages: derivatives, then magnitude and direction
 * bins, then weighted sums per cell and direction. The constructor computes the pixel-to-cell
 * weights once, and later calls reuse them. Each descriptor call overwrites the member images and
 * sums, which band 0 resets and later bands add to. Callers that drive the bands themselves must
 * therefore start at band 0 and pass the same gradients and mask to each band.
 */
#include "posekit/image/proto/SIFTFeatureExtractorV2.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/detail/GradientCells.h"
#include "posekit/image/detail/GradientPasses.h"
#include "posekit/image/detail/OlderFailures.h"
#include "posekit/image/proto/ConvolutionUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

using ov::image::GRAY_32F;
using ov::image::Image;
using ov::image::detail::cellCentreX;
using ov::image::detail::cellCentreY;
using ov::image::detail::gridQuadrant;
using ov::image::detail::kQuadrantCells;
using ov::vector::iVector2;

namespace {

// Runs in the constructor's initialiser list, so the size is checked before the weight image is
// created. The column bound keeps the product in range: 4 x 536870911 = 2147483644 still fits a
// signed 32-bit integer.
iVector2 weightImageSize(const iVector2& patch_size)
{
  DEBUG_PRECONDITION(patch_size[0] >= 0 && patch_size[1] >= 0 &&
                     patch_size[0] <= SIFTFeatureExtractorV2::kMaxPatchCols);
  return iVector2(4 * patch_size[0], patch_size[1]);
}

// The x and y derivative kernels of every extractor of the process.
struct SobelKernels
{
  SobelKernels()
  {
    const ov::vector::fVector2 sigmas(1.0f, 2.0f);
    ov::image::proto::buildSobelKernel(iVector2(5, 5), 0.0f, sigmas, kernels[0]);
    ov::image::proto::buildSobelKernel(iVector2(5, 5), 1.5707964f, sigmas, kernels[1]);
  }
  Image<GRAY_32F> kernels[2];
};

// The local static is built on the first call, and the language makes concurrent first callers
// wait until it is complete.
const SobelKernels& sobelKernels()
{
  static const SobelKernels shared;
  return shared;
}

// The cast is unchecked: T must be the pixel type of the image, float for weights, mask and
// magnitude and 8-bit for the bins.
template <class T> const T* row(const ov::image::ImageBase& image, std::int32_t y)
{
  return reinterpret_cast<const T*>(image.rowPointer(y));
}

} // namespace

SIFTFeatureExtractorV2::SIFTFeatureExtractorV2(const iVector2& patch_size,
                                               const std::vector<int>& cells, int num_bands)
    : _patch_size(patch_size), _weights(weightImageSize(patch_size)), _cells(cells),
      _num_bands(num_bands),
      _normalise_histograms(false, "SIFTFeatureExtractorV2::normaliseHistograms")
{
  static_assert(NUM_CELLS == ov::image::detail::kGridCells);
  // Cell totals are looked up by list position, so a longer list would read past them.
  DEBUG_PRECONDITION(cells.size() <= NUM_CELLS);
  for (const int cell : _cells)
    DEBUG_PRECONDITION(cell >= 0 && cell < NUM_CELLS);
  DEBUG_PRECONDITION(num_bands >= 1);
  initWeights();
}

void SIFTFeatureExtractorV2::initWeights()
{
  _totals.fill(0.0f);
  const std::int32_t cols = _patch_size[0];
  const std::int32_t rows = _patch_size[1];
  const auto w = static_cast<float>(cols * double(0.333f));
  const auto h = static_cast<float>(rows * double(0.333f));
  const float area = w * h;
  for (std::int32_t i = 0; i < rows; ++i)
    for (std::int32_t j = 0; j < cols; ++j) {
      // The middle column and row belong to the left and top: with 24 columns, 0 to 12 are left
      // and 13 to 23 right. accumulateHistograms must split the same way, because a slot has
      // meaning only together with its quadrant's cell list.
      const int* cells = kQuadrantCells[gridQuadrant(j > cols / 2, i > rows / 2)];
      for (int slot = 0; slot < 4; ++slot)
        setCellWeight(j, i, slot, cells[slot], w, h, area);
    }
}

void SIFTFeatureExtractorV2::setCellWeight(std::int32_t j, std::int32_t i, int slot, int cell,
                                           float w, float h, float area)
{
  const float dx = std::fabs(w * static_cast<float>(cellCentreX(cell)) - static_cast<float>(j));
  const float dy = std::fabs(h * static_cast<float>(cellCentreY(cell)) - static_cast<float>(i));
  // Clamping the distances to the cell size makes the weight fall to 0 one cell away from the
  // centre instead of turning negative. With dy = 0 and dx = w / 2 the weight is h (w / 2) / (w h)
  // = 0.5.
  const auto weight = static_cast<float>((double(h) - double(std::min(dy, h))) *
                                         (double(w) - double(std::min(dx, w))) / double(area));
  reinterpret_cast<float*>(_weights.rowPointer(i))[4 * j + slot] = weight;
  _totals[static_cast<unsigned>(cell)] += weight;
}

void SIFTFeatureExtractorV2::computeGradients(const Image<GRAY_32F>& patch,
                                              GradientList& gradients) const
{
  const SobelKernels& sobel = sobelKernels();
  gradients.resize(2);
  for (unsigned k = 0; k < 2; ++k)
    ov::image::proto::convolveValidPadded(patch, sobel.kernels[k], gradients[k]);
}

void SIFTFeatureExtractorV2::computeHistograms(const GradientList& gradients,
                                               const Image<GRAY_32F>& mask, int band)
{
  // Tested first because the checks below already index both gradients.
  if (gradients.size() < 2)
    throw std::out_of_range("invalid vector<T> subscript");
  DEBUG_PRECONDITION(band >= 0 && band < _num_bands);
  DEBUG_PRECONDITION(mask.size() == _patch_size);
  DEBUG_PRECONDITION(gradients[0].size() == _patch_size);
  const Image<GRAY_32F>& dx = gradients[0];
  const Image<GRAY_32F>& dy = gradients[1];
  // The magnitude is computed for the whole patch here and reused by later bands, so other
  // gradients passed to a later band would be paired with the old magnitudes.
  if (band == 0) {
    for (auto& bins : _histograms)
      bins.fill(0.0f);
    _coverage.fill(0.0f);
    ov::image::proto::gradientMagnitude(dx, dy, _magnitude);
  }
  DEBUG_PRECONDITION(_magnitude.size() == _patch_size);
  OV_OLDER_IMAGE_PRECONDITION_TEXT(dx.size() == dy.size(), "dx.size() == dy.size()");

  const std::int32_t rows = _patch_size[1];
  // The end of one band is the same expression as the start of the next, so no row is skipped or
  // counted twice. Ten rows in three bands give rows 0 to 2, 3 to 5 and 6 to 9.
  const auto first = static_cast<std::int32_t>(double(band) / _num_bands * rows);
  const auto end = static_cast<std::int32_t>(double(band + 1) / _num_bands * rows);
  // With more bands than rows some bands are empty: the first of four bands over two rows runs
  // from 0 to trunc(0.5) = 0.
  if (first >= end)
    return;
  ov::image::detail::initDestination(dx.cols(), dx.rows(), dx.transformChain(), _bins);
  OV_OLDER_IMAGE_CHECK_STATUS(
      ov::image::detail::gradientOrientationBinRows(dx, dy, _bins, first, end));
  // A band that crosses the middle is split, since each half uses other cells. For ten rows mid is
  // 6, so the second of two bands takes row 5 as top and rows 6 to 9 as bottom.
  const std::int32_t mid = rows / 2 + 1;
  if (first < mid)
    accumulateHistograms(first, std::min(end, mid), false, mask);
  if (end > mid)
    accumulateHistograms(std::max(first, mid), end, true, mask);
}

void SIFTFeatureExtractorV2::accumulateHistograms(std::int32_t first, std::int32_t end, bool bottom,
                                                  const Image<GRAY_32F>& mask)
{
  const std::int32_t cols = mask.cols();
  for (std::int32_t i = first; i < end; ++i) {
    const float* weights = row<float>(_weights, i);
    const float* q = row<float>(mask, i);
    const float* m = row<float>(_magnitude, i);
    const std::uint8_t* b = row<std::uint8_t>(_bins, i);
    for (const bool right : {false, true}) {
      const int* cells = kQuadrantCells[gridQuadrant(right, bottom)];
      const std::int32_t from = right ? cols / 2 + 1 : 0;
      const std::int32_t to = right ? cols : std::min(cols, cols / 2 + 1);
      for (std::int32_t j = from; j < to; ++j) {
        // The bin value is used as an index without a range check, so the binning must deliver 0
        // to 7.
        std::array<float, NUM_CELLS>& histogram = _histograms[b[j]];
        for (int slot = 0; slot < 4; ++slot) {
          const auto cell = static_cast<unsigned>(cells[slot]);
          // Weight and mask form one factor, which goes to the histogram times the magnitude and
          // to the coverage alone. Weight 0.5, mask 0.5 and magnitude 8 add 2 to the histogram and
          // 0.25 to the coverage.
          const float k = weights[4 * j + slot] * q[j];
          histogram[cell] += k * m[j];
          _coverage[cell] += k;
        }
      }
    }
  }
}

void SIFTFeatureExtractorV2::computeDescriptor(const Image<GRAY_32F>& patch,
                                               const Image<GRAY_32F>& mask,
                                               ov::vector::dVector& descriptor)
{
  DEBUG_PRECONDITION(patch.size() == _patch_size);
  DEBUG_PRECONDITION(mask.size() == _patch_size);
  DEBUG_PRECONDITION(descriptor.dim() == descriptorSize());
  computeGradients(patch, _gradients);
  computeHistograms(_gradients, mask, 0);
  const bool normalise = _normalise_histograms.value();
  for (unsigned k = 0; k < _cells.size(); ++k) {
    const auto cell = static_cast<unsigned>(_cells[k]);
    // The total of the cell numbered k, the list position, not of the listed cell: models
    // trained with the normalisation on were trained so, and depend on it.
    const float d = normalise ? _coverage[cell] / _totals[k] : 1.0f;
    // The bins of one listed cell lie together, so bin 2 of the second cell is element 10.
    // Dividing by d raises a partly masked cell: a sum of 3 with d = 0.5 gives 6. A zero d writes
    // 0 and avoids the division.
    for (unsigned b = 0; b < NUM_BINS; ++b)
      descriptor[NUM_BINS * k + b] = d == 0.0f ? 0.0 : double(_histograms[b][cell] / d);
  }
}
