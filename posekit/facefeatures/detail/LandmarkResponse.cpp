#include "posekit/facefeatures/detail/LandmarkResponse.h"

#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Filter.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/image/ops/LabelMarkers.h"
#include "posekit/learning/ImageClassificationCascade.h"

#include <algorithm>

namespace ov_ks_fsv2::facialfeaturedetector::detail {

namespace {

using ov::image::GRAY_32S;
using ov::image::GRAY_64F;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::dVector2;
using ov::vector::iVector2;

/// Patches from this many pixels on take the floating-point squared integral.
constexpr std::int64_t kWideSquaredIntegralPixels = 32768;

/// Labels of the peak plateaus: 255 marks a peak before labelling.
constexpr unsigned kFirstLabel = 1;
constexpr unsigned kLastLabel = 254;
constexpr std::uint8_t kPeakMark = 255;

template <ov::image::ImageCode Squared>
void classifyWith(const ov::learning::cascade::ImageClassificationCascade& cascade,
                  const Image<GRAY_8U>& patch, Image<GRAY_8U>& response)
{
  Image<GRAY_32S> integral;
  Image<Squared> squared;
  ov::image::ops::integral::sqrIntegral(patch, integral, squared);
  cascade.classify(integral, squared, nullptr, response, true);
}

/// Marks with kPeakMark the pixels of `smoothed` that are non-zero and the maximum of the
/// 5 x 5 window from 3 pixels before to 1 after them; the rest of `peaks` is 0. Returns
/// whether any pixel was marked.
bool markPeaks(const Image<GRAY_8U>& smoothed, Image<GRAY_8U>& peaks)
{
  const std::int32_t cols = smoothed.cols();
  const std::int32_t rows = smoothed.rows();
  peaks.resize(smoothed.size());
  ov::image::ops::create::set<GRAY_8U>(0, peaks);
  // The pixels whose whole window lies inside the map: columns 3 .. cols - 2, rows 3 ..
  // rows - 2. The smoothed map is 0 within two pixels of its edges, so only its third
  // column and row are left out, and they cannot be peaks.
  const ov::geom::iRect2D covered(3, 3, cols - 4, rows - 4);
  if (covered.cols() <= 0 || covered.rows() <= 0)
    return false;
  Image<GRAY_8U> maxima(smoothed.size());
  ov::image::ops::filter::filterMax(smoothed, covered, iVector2(5, 5), iVector2(3, 3), maxima,
                                    covered);
  bool any = false;
  for (std::int32_t y = covered.y(); y < covered.y() + covered.rows(); ++y) {
    const unsigned char* s = smoothed.rowPointer(y);
    const unsigned char* m = maxima.rowPointer(y);
    unsigned char* p = peaks.rowPointer(y);
    for (std::int32_t x = covered.x(); x < covered.x() + covered.cols(); ++x)
      if (s[x] != 0 && s[x] == m[x]) {
        p[x] = kPeakMark;
        any = true;
      }
  }
  return any;
}

} // namespace

ov::image::ImageCode squaredIntegralCode(const iVector2& patch_size) noexcept
{
  const std::int64_t pixels = std::int64_t{patch_size.x()} * patch_size.y();
  return pixels < kWideSquaredIntegralPixels ? GRAY_32S : GRAY_64F;
}

void classifyPatch(const ov::learning::cascade::ImageClassificationCascade& cascade,
                   const Image<GRAY_8U>& patch, Image<GRAY_8U>& response)
{
  if (squaredIntegralCode(patch.size()) == GRAY_32S)
    classifyWith<GRAY_32S>(cascade, patch, response);
  else
    classifyWith<GRAY_64F>(cascade, patch, response);
}

void rankCandidates(const Image<GRAY_8U>& response, const std::array<float, 5>& kernel,
                    double relative_threshold, std::uint8_t minimum_response,
                    const ov::image::coords::ImageTransformChain& source_chain,
                    std::vector<LandmarkCandidate>& candidates)
{
  candidates.clear();
  ov::vector::fVector taps(static_cast<unsigned>(kernel.size()));
  std::copy(kernel.begin(), kernel.end(), taps.begin());
  Image<GRAY_8U> columns;
  Image<GRAY_8U> smoothed;
  ov::image::ops::filter::filterColumn(response, taps, columns);
  ov::image::ops::filter::filterRow(columns, taps, smoothed);

  Image<GRAY_8U> labels;
  if (!markPeaks(smoothed, labels))
    return;
  ov::image::ops::cv::labelMarkers(kFirstLabel, kLastLabel, 0, labels, labels.rect());

  struct Plateau
  {
    std::uint8_t response = 0;
    dVector2 sum = dVector2(0.0, 0.0);
    std::int32_t pixels = 0;
  };
  std::array<Plateau, kLastLabel + 1> plateaus{};
  const ov::image::coords::ImageTransformChain& map_chain = smoothed.transformChain();
  for (std::int32_t y = 0; y < labels.rows(); ++y) {
    const unsigned char* l = labels.rowPointer(y);
    const unsigned char* s = smoothed.rowPointer(y);
    for (std::int32_t x = 0; x < labels.cols(); ++x) {
      if (l[x] == 0)
        continue;
      Plateau& plateau = plateaus[l[x]];
      if (plateau.pixels == 0)
        plateau.response = s[x];
      plateau.sum += source_chain.p_from_l(map_chain.l_from_p(dVector2(x, y)));
      ++plateau.pixels;
    }
  }
  for (const Plateau& plateau : plateaus)
    if (plateau.pixels > 0)
      candidates.push_back(
          {plateau.response, plateau.sum * (1.0 / static_cast<double>(plateau.pixels))});

  // Stable, so that equal responses keep plateau order at any thread count.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const LandmarkCandidate& a, const LandmarkCandidate& b) {
                     return a.response > b.response;
                   });
  const double threshold = std::max(candidates.front().response * relative_threshold,
                                    static_cast<double>(minimum_response));
  const auto weak = std::find_if(candidates.begin(), candidates.end(),
                                 [&](const LandmarkCandidate& c) { return c.response < threshold; });
  candidates.erase(weak, candidates.end());
}

} // namespace ov_ks_fsv2::facialfeaturedetector::detail
