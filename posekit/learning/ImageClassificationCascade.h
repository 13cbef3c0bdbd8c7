#pragma once
// A detection cascade (Viola and Jones 2001) over one image: for every window
// position of an integral image, at a step of one pixel and at one scale,
// whether the window holds the object the cascade was trained for. Other
// scales come from running it on the levels of an image pyramid.
//
// classify writes a result image of the integral image's size in which the
// pixel that stands for a window is 255 when the window passed every stage and
// 0 otherwise; every other pixel is 0. With R = integral size - window_size + 1
// windows per axis, the window at integral position (x, y) stands at result
// pixel (x, y) + offset, offset = (window_size - 1) / 2, and the result's chain
// is the integral image's followed by the translation t = trunc(offset -
// (window_size - 1) × anchor): a window's anchor point in integral coordinates
// maps onto its result pixel, up to the fraction t drops.
//
// Normalisation divides each window's features by its grey-value standard
// deviation times the window area. The deviation of the window at (x, y) is
// taken over the integral corners (x - 1, y - 1) to (x - 1 + columns, y - 1 +
// rows): one pixel up and left of the window and one pixel larger, which is
// the region the trained models were made with. The windows of row 0 and
// column 0 have no such region; with normalisation they are rejected. Windows
// of no contrast (a variance <= 0) are normalised as if it were 1.
//
// Callers choose the squared integral by the image's size: GRAY_64F above
// 32767 pixels, otherwise GRAY_32S (whose window variance requires columns ×
// rows × 256 × 256 <= 2^31).
//
// A cascade is empty until it is filled by load or by assignment of data;
// each filling rebuilds its evaluator (ImageClassificationCascadeSSE) at once.
// Copies share the evaluator, which never changes.
//
// Thread safety: classify only reads the cascade, so any number of threads may
// classify with one cascade at once; filling needs exclusive access. The only
// lock is the evaluator's, held to look up the cascade's features converted
// for an integral image's line length (made once per line length).

#include "posekit/image/ImageCode.h"
#include "posekit/learning/ImageClassificationCascadeData.h"

#include <memory>

class QDataStream;

namespace ov::image {
template <ImageCode C> class Image;
} // namespace ov::image

namespace ov::learning::cascade {

class ImageClassificationCascade
{
public:
  /// The evaluator of the present data.
  class OptimisedImpl;

  /// Default data (no stages, window 0 x 0) and no evaluator.
  ImageClassificationCascade();
  ~ImageClassificationCascade();
  ImageClassificationCascade(const ImageClassificationCascade&);
  ImageClassificationCascade& operator=(const ImageClassificationCascade&);
  ImageClassificationCascade(ImageClassificationCascade&&) noexcept;
  ImageClassificationCascade& operator=(ImageClassificationCascade&&) noexcept;

  /// Copies the data and builds its evaluator; the cascade is unchanged when the build fails
  /// (ImageClassificationCascadeSSE's constructor gives the checks).
  ImageClassificationCascade& operator=(const ImageClassificationCascadeData& data);

  const ImageClassificationCascadeData& data() const noexcept { return _data; }

  /// Classifies every window of the integral image into `result` (see above).
  /// - requires: a filled cascade ("_impl != nullptr");
  /// - requires, in this order: "result_size[0] > 0 && result_size[1] > 0" (the integral
  ///   image holds at least one window), "integral_image.size() == integral_image_squared.size()",
  ///   an anchor whose translation fits an int, with normalisation the window variance's rules
  ///   (ops/Integral.h), and "exclusion_mask.size() == result.size()" for a mask;
  /// - `exclusion_mask` (or null): its non-zero pixels end 0 in the result; it saves no work.
  /// `result` is left as far as it was written when a check fails after it was prepared.
  /// - `variance` (or null for one of its own): where the window variances (or the 1s without
  ///   normalisation) are written, a scratch image a caller may keep from call to call.
  void classify(const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                const ov::image::Image<ov::image::GRAY_64F>& integral_image_squared,
                const ov::image::Image<ov::image::GRAY_8U>* exclusion_mask,
                ov::image::Image<ov::image::GRAY_8U>& result, bool normalise,
                ov::image::Image<ov::image::GRAY_32F>* variance = nullptr) const;
  void classify(const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                const ov::image::Image<ov::image::GRAY_32S>& integral_image_squared,
                const ov::image::Image<ov::image::GRAY_8U>* exclusion_mask,
                ov::image::Image<ov::image::GRAY_8U>& result, bool normalise,
                ov::image::Image<ov::image::GRAY_32F>* variance = nullptr) const;

  /// Sets to 0 every result pixel whose mask pixel is not 0.
  /// - requires: "exclusion_mask.size() == result.size()".
  static void excludePixels(const ov::image::Image<ov::image::GRAY_8U>& exclusion_mask,
                            ov::image::Image<ov::image::GRAY_8U>& result);

private:
  friend void load(QDataStream& stream, ImageClassificationCascade& cascade);

  template <class SquaredIntegral>
  void classifyImpl(const ov::image::Image<ov::image::GRAY_32S>& integral_image,
                    const SquaredIntegral& integral_image_squared,
                    const ov::image::Image<ov::image::GRAY_8U>* exclusion_mask,
                    ov::image::Image<ov::image::GRAY_8U>& result, bool normalise,
                    ov::image::Image<ov::image::GRAY_32F>* variance) const;

  ImageClassificationCascadeData _data;
  std::shared_ptr<const OptimisedImpl> _impl;
};

/// Reads cascade data (ImageClassificationCascadeData.h) and builds its evaluator. The cascade
/// changes only when both succeed: a failed load leaves it as it was.
/// - throws what the data reader and the build throw.
void load(QDataStream& stream, ImageClassificationCascade& cascade);

} // namespace ov::learning::cascade
