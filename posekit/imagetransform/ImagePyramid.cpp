/*
 * Forwards each public call of the pyramid to the implementation object it owns, which holds the
 * source, the cache and the lock. Nothing is checked or locked at this layer, so preconditions
 * fail inside the implementation. The grey image calls add only a fixed image code and a typed
 * pointer. Since each call takes the lock for itself, two calls in a row may see different sources
 * if another thread changes the source between them.
 */
#include "posekit/imagetransform/ImagePyramid.h"

#include "posekit/imagetransform/detail/ImagePyramidImpl.h"

namespace ov::image {

using ov::vector::dVector2;
using ov::vector::iVector2;

ImagePyramid::ImagePyramid() : _impl(std::make_unique<ImagePyramidImpl>()) {}

// Defaulted here and not in the header, because deleting through the unique_ptr needs the complete
// ImagePyramidImpl.
ImagePyramid::~ImagePyramid() = default;

void ImagePyramid::setSourceImage(const std::shared_ptr<const ImageBase>& image_base)
{
  _impl->setSourceImage(image_base);
}

std::shared_ptr<const ImageBase> ImagePyramid::releaseSourceImage()
{
  return _impl->releaseSourceImage();
}

bool ImagePyramid::hasSourceImage() const
{
  return _impl->hasSourceImage();
}

std::shared_ptr<const ImageBase> ImagePyramid::sourceImage() const
{
  return _impl->sourceImage();
}

ImageCode ImagePyramid::sourceImageCode() const
{
  return _impl->sourceImageCode();
}

iVector2 ImagePyramid::sourceImageSize() const
{
  return _impl->sourceImageSize();
}

iVector2 ImagePyramid::maxLevel() const
{
  return _impl->maxLevel();
}

void ImagePyramid::setGenerateMethod(int method)
{
  _impl->setGenerateMethod(method);
}

void ImagePyramid::setInterpolationMode(ops::InterpolationMode mode)
{
  _impl->setInterpolationMode(mode);
}

// Const although it may build and cache levels: the unique_ptr does not pass constness on to the
// implementation.
std::shared_ptr<const ImageBase> ImagePyramid::image(ImageCode code, const iVector2& level,
                                                     int convert_method) const
{
  return _impl->image(code, level, convert_method);
}

bool ImagePyramid::hasImage(ImageCode code, const iVector2& level, int convert_method) const
{
  return _impl->hasImage(code, level, convert_method);
}

// The implementation returns an untyped ImageBase pointer; requesting GRAY_8U is what makes the
// typed wrapper fit.
ConstImagePtr<GRAY_8U> ImagePyramid::imageY800(const iVector2& level, int convert_method) const
{
  return ConstImagePtr<GRAY_8U>(_impl->image(GRAY_8U, level, convert_method));
}

// Goes through imageY800, which makes a single call to the implementation, so the lock is still
// taken once. Only levels halved equally on both axes can be reached this way.
ConstImagePtr<GRAY_8U> ImagePyramid::grayImageAtLevel(int n, int convert_method) const
{
  return imageY800(iVector2(n, n), convert_method);
}

iVector2 ImagePyramid::sizeAtLevel(const iVector2& level) const
{
  return _impl->sizeAtLevel(level);
}

coords::ImageTransformChain ImagePyramid::transformChainAtLevel(ImageCode code,
                                                                const iVector2& level) const
{
  return _impl->transformChainAtLevel(code, level);
}

dVector2 ImagePyramid::radiansPerPixel(ImageCode code, const iVector2& level) const
{
  return _impl->radiansPerPixel(code, level);
}

dVector2 ImagePyramid::pixelsAcrossFeature(ImageCode code, const iVector2& level,
                                           const dVector2& feature_size, double distance) const
{
  return _impl->pixelsAcrossFeature(code, level, feature_size, distance);
}

bool ImagePyramid::sizeToLevel(const iVector2& image_size, iVector2& level) const
{
  return _impl->sizeToLevel(image_size, level);
}

iVector2 ImagePyramid::smallestImage(ImageCode code, const dVector2& feature_size, double distance,
                                     const iVector2& min_feature_pixels) const
{
  return _impl->smallestImage(code, feature_size, distance, min_feature_pixels);
}

} // namespace ov::image
