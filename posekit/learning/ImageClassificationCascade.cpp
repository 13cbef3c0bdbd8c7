/*
 * Sets up a cascade search over an integral image and runs it. Assigning the data or loading it
 * from a stream builds an evaluator from that data, and one of the two must come before
 * classifying. A search then computes a variance for each window, marks the candidate windows in
 * the result, clears the excluded ones and hands the marked image to the evaluator. Stages
 * converted for a line length are cached in the evaluator, which copies of a classifier share, so
 * the cache is guarded by a mutex.
 */
#include "posekit/learning/ImageClassificationCascade.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Integral.h"
#include "posekit/learning/ImageClassificationCascadeSSE.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

namespace ov::learning::cascade {

using ov::geom::iRect2D;
using ov::image::GRAY_32F;
using ov::image::GRAY_32S;
using ov::image::GRAY_64F;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::vector::dVector2;
using ov::vector::iVector2;

class ImageClassificationCascade::OptimisedImpl : public ImageClassificationCascadeSSE
{
public:
  using ImageClassificationCascadeSSE::ImageClassificationCascadeSSE;
  using Stages = std::vector<ImageClassificationCascadeSSE::CascadeStage>;

  /// The stages of `data` (the data this evaluator was built from) converted for integral images
  /// of `stride` pixels a line, converted once per line length: the search's pyramid levels
  /// keep their sizes from frame to frame.
  std::shared_ptr<const Stages> stagesFor(std::int32_t stride,
                                          const ImageClassificationCascadeData& data) const
  {
    {
      const std::lock_guard<std::mutex> lock(_mutex);
      const auto it = _converted.find(stride);
      if (it != _converted.end())
        return it->second;
    }
    // Converted without holding the lock, so searches with other line lengths are not held up. Two
    // threads may convert the same length at once; the emplace below keeps the first result and
    // returns it to both.
    auto stages = std::make_shared<Stages>();
    convert(stride, data, *stages);
    const std::lock_guard<std::mutex> lock(_mutex);
    // Clearing does not disturb a search that is running, because it holds its stages by shared
    // pointer.
    if (_converted.size() >= kMaxLineLengths)
      _converted.clear();
    return _converted.emplace(stride, std::move(stages)).first->second;
  }

private:
  // More line lengths than a search's pyramids have; beyond it the cache starts again.
  static constexpr std::size_t kMaxLineLengths = 256;
  // Mutable, as the cache is filled from const searches. The mutex guards only the map, since the
  // stages in it are const once stored.
  mutable std::mutex _mutex;
  mutable std::map<std::int32_t, std::shared_ptr<const Stages>> _converted;
};

namespace {

// The translation from integral-image pixels to result pixels along one axis, truncated toward
// zero to a whole pixel.
double resultTranslation(std::int32_t offset, std::int32_t window, double anchor)
{
  // The offset of the window's middle pixel minus the place of the anchor in the window. A window
  // of 24 with anchor 0 gives 11 - 0 = 11; a window of 20 with anchor 0.5 gives 9 - 9.5 = -0.5,
  // cut to 0.
  const double t = std::trunc(offset - (window - 1) * anchor);
  // Checked before the cast, which is undefined for values outside the range. A NaN fails both
  // comparisons and is refused too.
  OV_PRECONDITION(t >= std::numeric_limits<std::int32_t>::min() &&
                  t <= std::numeric_limits<std::int32_t>::max());
  // The way through an integer also turns a negative zero, which -0.5 is truncated to, into a
  // plain zero.
  return static_cast<double>(static_cast<std::int32_t>(t));
}

} // namespace

ImageClassificationCascade::ImageClassificationCascade() = default;
ImageClassificationCascade::~ImageClassificationCascade() = default;
ImageClassificationCascade::ImageClassificationCascade(const ImageClassificationCascade&) = default;
ImageClassificationCascade&
ImageClassificationCascade::operator=(const ImageClassificationCascade&) = default;
ImageClassificationCascade::ImageClassificationCascade(ImageClassificationCascade&&) noexcept =
    default;
ImageClassificationCascade&
ImageClassificationCascade::operator=(ImageClassificationCascade&&) noexcept = default;

ImageClassificationCascade&
ImageClassificationCascade::operator=(const ImageClassificationCascadeData& data)
{
  // Built before either member changes, so data that the evaluator's constructor throws on leaves
  // the old classifier in use.
  auto impl = std::make_shared<const OptimisedImpl>(data);
  _data = data;
  _impl = std::move(impl);
  return *this;
}

void load(QDataStream& stream, ImageClassificationCascade& cascade)
{
  ImageClassificationCascadeData data;
  load(stream, data);
  // Data and evaluator are complete in locals before the cascade is touched, so a failed read
  // leaves it as it was. Both are then replaced together, because the stages are converted from
  // the data the evaluator was built from.
  auto impl = std::make_shared<const ImageClassificationCascade::OptimisedImpl>(data);
  cascade._data = std::move(data);
  cascade._impl = std::move(impl);
}

void ImageClassificationCascade::classify(const Image<GRAY_32S>& integral_image,
                                          const Image<GRAY_64F>& integral_image_squared,
                                          const Image<GRAY_8U>* exclusion_mask,
                                          Image<GRAY_8U>& result, bool normalise,
                                          Image<GRAY_32F>* variance) const
{
  classifyImpl(integral_image, integral_image_squared, exclusion_mask, result, normalise, variance);
}

void ImageClassificationCascade::classify(const Image<GRAY_32S>& integral_image,
                                          const Image<GRAY_32S>& integral_image_squared,
                                          const Image<GRAY_8U>* exclusion_mask,
                                          Image<GRAY_8U>& result, bool normalise,
                                          Image<GRAY_32F>* variance) const
{
  classifyImpl(integral_image, integral_image_squared, exclusion_mask, result, normalise, variance);
}

// Shared by both overloads, which differ only in whether the squared sums are 64-bit floats or
// 32-bit integers.
template <class SquaredIntegral>
void ImageClassificationCascade::classifyImpl(const Image<GRAY_32S>& integral_image,
                                              const SquaredIntegral& integral_image_squared,
                                              const Image<GRAY_8U>* exclusion_mask,
                                              Image<GRAY_8U>& result, bool normalise,
                                              Image<GRAY_32F>* variance) const
{
  OV_PRECONDITION(_impl != nullptr);
  Image<GRAY_32F> own_variance;
  // The variances go to the caller's image if there is one, otherwise to a local image that ends
  // with the call.
  Image<GRAY_32F>& variance_image = variance != nullptr ? *variance : own_variance;
  const iVector2& window_size = _data.window_size;
  // The number of window positions along each axis: 100 columns and a window of 20 give 81. A
  // window larger than the image gives 0 or less and is refused below.
  const iVector2 result_size(integral_image.cols() - window_size[0] + 1,
                             integral_image.rows() - window_size[1] + 1);
  OV_PRECONDITION(result_size[0] > 0 && result_size[1] > 0);
  OV_PRECONDITION(integral_image.size() == integral_image_squared.size());
  // The pixel that stands for a window in the result is its middle one, the left or upper of two
  // for even sizes: 20 gives 9 and 21 gives 10.
  const iVector2 offset((window_size[0] - 1) / 2, (window_size[1] - 1) / 2);
  const dVector2 t(resultTranslation(offset[0], window_size[0], _data.anchor[0]),
                   resultTranslation(offset[1], window_size[1], _data.anchor[1]));

  if (normalise) {
    ov::image::ops::integral::variance(integral_image, integral_image_squared,
                                       iRect2D(1, 1, result_size[0] - 1, result_size[1] - 1),
                                       window_size, variance_image);
  } else {
    // Without normalisation each window gets the variance 1, so the evaluator receives an image of
    // the same size either way.
    variance_image.resize(result_size);
    ov::image::ops::create::set<GRAY_32F>(1.0f, variance_image);
  }
  OV_CHECKCONDITION(variance_image.size() == result_size);

  // The line length in pixels comes from the byte step and not from the columns, since lines may
  // be padded: 416 bytes at 4 bytes a pixel make 104, even for 100 columns.
  const std::int32_t stride =
      integral_image.stepBytes() / ((integral_image.bitsPerPixel() + 7) / 8);
  const std::shared_ptr<const OptimisedImpl::Stages> cascade_stages = _impl->stagesFor(stride, _data);

  result.resize(integral_image.size());
  // The chain is taken over before the translation is appended at the end; setting it later would
  // drop that step.
  result.setImageTransformChain(integral_image.transformChain());
  ov::image::ops::create::set<GRAY_8U>(0, result);
  // Windows of row 0 and column 0 have no variance region (it would start one corner before the
  // integral image), so under normalisation they are never marked.
  const iRect2D marked = normalise ? iRect2D(offset[0] + 1, offset[1] + 1, result_size[0] - 1,
                                             result_size[1] - 1)
                                   : iRect2D(offset, result_size);
  // For a 100 x 60 integral image and a 20 x 20 window, 81 x 41 pixels are marked from (9, 9), or
  // 80 x 40 from (10, 10) under normalisation. That area is empty when normalising with a single
  // window position along an axis.
  if (!marked.isEmpty())
    ov::image::ops::create::set<GRAY_8U>(255, result, marked);
  // Comes after the marking, which would otherwise set excluded pixels again, and before the
  // evaluator gets the image.
  if (exclusion_mask != nullptr)
    excludePixels(*exclusion_mask, result);

  _impl->classify(variance_image, offset, result_size, window_size, integral_image,
                  *cascade_stages, result);

  result.appendTransform(ov::image::coords::HomographyTransform(dVector2(1.0, 1.0), t), true);
}

// A mask pixel other than 0 clears the window whose middle pixel lies there, and 0 leaves the mark
// alone. The mask therefore has the size of the integral image, not that of the window positions.
void ImageClassificationCascade::excludePixels(const Image<GRAY_8U>& exclusion_mask,
                                               Image<GRAY_8U>& result)
{
  OV_PRECONDITION(exclusion_mask.size() == result.size());
  for (std::int32_t y = 0; y < exclusion_mask.rows(); ++y) {
    const unsigned char* mask = exclusion_mask.rowPointer(y);
    unsigned char* out = result.rowPointer(y);
    for (std::int32_t x = 0; x < exclusion_mask.cols(); ++x)
      if (mask[x] != 0)
        out[x] = 0;
  }
}

} // namespace ov::learning::cascade
