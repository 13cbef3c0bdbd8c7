#pragma once
// The image pyramid of one source image (a video frame, as a rule): the image
// halved or doubled along each axis independently and, where asked, converted
// to another image code, each made on demand from the nearest level already
// made and cached until the next source image.
//
// Levels. A level (lx, ly) halves the columns lx times and the rows ly times
// when positive (each halving takes a size s to (s + 1) / 2) and doubles them
// when negative. Level (0, 0) is the source itself. Per axis the maximum level
// is the number of halvings made while the size is above 3, so the smallest
// level of an axis that started above 3 pixels has 2 or 3 pixels; an axis of 1
// to 3 pixels has no positive level. A 640 x 480 source reaches (8, 8), 3 x 2.
// Levels of I420 and YUY2 images that reach an odd size fail that code's size
// rule (a clear ImageException, nothing cached); an image 1 pixel wide or high has
// no level but 0, since resizing needs 2 pixels along both axes.
//
// Images. image(code, level, method) hands out the cached image of that code,
// convert method and level, making it when missing: a code other than the
// source's is converted once at level 0 (convertImageBase with the method) and
// its levels derive from there; each level is made from the nearest cached
// level of its code by resizing with the interpolation mode or, for the
// diagonal levels of GENERATE_GAUSS5X5 on the codes with a Gauss 5 x 5 step,
// by that step. Requests whose code has the intensity type of the source's
// (attr::hasSameIntensity) take method 1, so they share one set of images.
// Every image carries its chain: the source's extended by the steps that made
// it. For an I420 source the GRAY_8U level 0 is a view of the source's luma
// plane (no copy) that keeps the source alive.
//
// Generations. Each setSourceImage starts a new generation. Within one, every
// request of the same (code, method, level) gets the same image object, and a
// handed-out image is never written again. Across a change of source of the
// same size, the images that only the pyramid held are kept and regenerated in
// place when next asked for; a new size empties the cache.
//
// Thread-safe: any thread may call anything. Queries share a reader lock,
// image() holds the upgradable lock (one at a time, beside readers) and turns
// it exclusive only to build; each public call takes the lock once. Images
// handed out may be read without any lock.

#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/Vector.h"

#include <memory>

namespace ov::image {

class ImagePyramidImpl;

class ImagePyramid
{
public:
  enum GenerateMethod : int {
    GENERATE_RESIZE = 0,
    /// The diagonal levels of the codes with a Gauss 5 x 5 step by that step, the others by
    /// resizing.
    GENERATE_GAUSS5X5 = 1,
  };

  /// No source image, GENERATE_RESIZE, linear interpolation.
  ImagePyramid();
  ImagePyramid(const ImagePyramid&) = delete;
  ImagePyramid& operator=(const ImagePyramid&) = delete;
  ~ImagePyramid();

  // -- Source. The operations marked "needs a source" fail the precondition
  // "hasSourceImageNoLock()" while none is set.

  /// Starts a new generation with image_base as level 0 (not copied; the pyramid never writes
  /// it). The previous source is released first.
  /// - requires: "image_base" (not null), checked before anything changes; then "size > 0"
  ///   for both axes, failing after the previous source was released and the cache purged.
  void setSourceImage(const std::shared_ptr<const ImageBase>& image_base);
  /// The previous source (null if none). Levels stay cached until the next setSourceImage,
  /// unreachable meanwhile.
  std::shared_ptr<const ImageBase> releaseSourceImage();
  bool hasSourceImage() const;
  /// Needs a source.
  std::shared_ptr<const ImageBase> sourceImage() const;
  ImageCode sourceImageCode() const;
  ov::vector::iVector2 sourceImageSize() const;
  ov::vector::iVector2 maxLevel() const;

  /// - requires: "!hasSourceImageNoLock()" (settable only without a source).
  void setGenerateMethod(int method);
  void setInterpolationMode(ops::InterpolationMode mode);

  // -- Images.

  /// The image of code at level, made when missing. Needs a source.
  /// - requires: "level.allElemsLessEqualThan(_max_level)"; "convert_method >= 0"; the
  ///   key's limits, "static_cast<int>(convert_method) < (1 << CONVERT_BITS) &&
  ///   level.maxElement() <= MAX_LEVEL_VALUE && level.minElement() >= MIN_LEVEL_VALUE"; a
  ///   level size within the int range ("level_cols <= kIntMax && level_rows <= kIntMax");
  /// - conversion, resize and Gauss step failures pass through; levels made before the
  ///   failing one stay cached.
  std::shared_ptr<const ImageBase> image(ImageCode code, const ov::vector::iVector2& level,
                                         int convert_method = 1) const;
  /// Whether image() would return a cached image without making anything. Needs a source;
  /// the level checks of image().
  bool hasImage(ImageCode code, const ov::vector::iVector2& level, int convert_method = 1) const;
  /// image(GRAY_8U, level, convert_method): the luma of the level.
  ConstImagePtr<GRAY_8U> imageY800(const ov::vector::iVector2& level, int convert_method = 1) const;
  /// imageY800((n, n), convert_method).
  ConstImagePtr<GRAY_8U> grayImageAtLevel(int n = 0, int convert_method = 1) const;

  // -- Geometry, without making pixels. Each needs a source.

  /// The size of a level (not checked against the maximum).
  /// - requires: "level_cols <= kIntMax && level_rows <= kIntMax".
  ov::vector::iVector2 sizeAtLevel(const ov::vector::iVector2& level) const;
  /// The chain image(code, level) would carry if made now (the path follows what is cached).
  /// - requires: "level.allElemsLessEqualThan(_max_level)".
  coords::ImageTransformChain transformChainAtLevel(ImageCode code,
                                                    const ov::vector::iVector2& level) const;
  /// The angle in radians one pixel of the level subtends, horizontally and vertically.
  ov::vector::dVector2 radiansPerPixel(ImageCode code, const ov::vector::iVector2& level) const;
  /// How many pixels of the level a feature of feature_size spans at distance (same unit).
  ov::vector::dVector2 pixelsAcrossFeature(ImageCode code, const ov::vector::iVector2& level,
                                           const ov::vector::dVector2& feature_size,
                                           double distance) const;
  /// Searches per axis the highest level whose size is still at least image_size's component
  /// (into negative levels when level 0 is smaller); level := it when found. Returns whether
  /// sizeAtLevel(level) then equals image_size. A search that fails (the maximum level is
  /// still large enough, or the size would pass the int range) leaves level as passed.
  /// - requires: "!image_size.isZero()".
  bool sizeToLevel(const ov::vector::iVector2& image_size, ov::vector::iVector2& level) const;
  /// The highest level on which a feature of feature_size at distance spans at least
  /// min_feature_pixels on both axes, searched as sizeToLevel.
  /// - requires: "min_feature_pixels[0] > 0 && min_feature_pixels[1] > 0", then finite and
  ///   positive feature sizes and distance (named in the failure);
  /// - throws ImageException 1201 "Failed to find level" when no level qualifies within
  ///   levels -128 .. maxLevel().
  ov::vector::iVector2 smallestImage(ImageCode code, const ov::vector::dVector2& feature_size,
                                     double distance,
                                     const ov::vector::iVector2& min_feature_pixels) const;

private:
  std::unique_ptr<ImagePyramidImpl> _impl;
};

} // namespace ov::image
