#pragma once
// Private to posekit/imagetransform: the workings of ImagePyramid (ImagePyramid.h), which
// forwards every public operation to the operation of the same name here. Each public
// operation takes the lock once; the ...NoLock forms run under a lock already held, since a
// thread asking again for a shared lock it holds would queue behind a waiting writer.

#include "posekit/foundation/IppWorkBuffer.h"
#include "posekit/foundation/ReadWriteMutex.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/numerics/Vector.h"

#include <atomic>
#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace ov::image {

class ImagePyramidImpl
{
public:
  static constexpr int CONVERT_BITS = 8;
  static constexpr int MAX_LEVEL_VALUE = 127;
  static constexpr int MIN_LEVEL_VALUE = -128;

  /// One cached image's name, packed into 64 bits: the image code in bits 32 to 63, the
  /// level's column and row components as 8-bit two's-complement values in bits 24 to 31
  /// and 16 to 23, the convert method in bits 8 to 15, bits 0 to 7 zero. Ordered as the
  /// unsigned value.
  class Key
  {
  public:
    /// - requires: "convert_method >= 0" (a negative method would spill into the level
    ///   bytes); then a method below 256 and level components of -128 to 127, failing
    ///   "static_cast<int>(convert_method) < (1 << CONVERT_BITS) && level.maxElement() <=
    ///   MAX_LEVEL_VALUE && level.minElement() >= MIN_LEVEL_VALUE".
    Key(ImageCode code, int convert_method, const ov::vector::iVector2& level);

    std::uint64_t value() const noexcept { return _value; }
    ImageCode imageCode() const noexcept;
    int convertMethod() const noexcept;
    ov::vector::iVector2 level() const noexcept;
    auto operator<=>(const Key&) const noexcept = default;

  private:
    std::uint64_t _value;
  };

  struct CacheEntry
  {
    std::shared_ptr<ImageBase> image;
    /// The generation in which the image was made or last regenerated.
    std::uint32_t generation;
    /// False for a stale entry, kept for its memory only.
    bool valid;
  };

  /// Halvings of size (s -> (s + 1) / 2) made while it is above 3.
  /// - requires: "size > 0".
  static int maxLevelForSize(int size);

  ImagePyramidImpl();
  ImagePyramidImpl(const ImagePyramidImpl&) = delete;
  ImagePyramidImpl& operator=(const ImagePyramidImpl&) = delete;
  ~ImagePyramidImpl();

  void setSourceImage(const std::shared_ptr<const ImageBase>& image_base);
  std::shared_ptr<const ImageBase> releaseSourceImage();
  bool hasSourceImage();
  std::shared_ptr<const ImageBase> sourceImage();
  ImageCode sourceImageCode();
  ov::vector::iVector2 sourceImageSize();
  ov::vector::iVector2 maxLevel();
  void setGenerateMethod(int method);
  void setInterpolationMode(ops::InterpolationMode mode);

  std::shared_ptr<const ImageBase> image(ImageCode code, const ov::vector::iVector2& level,
                                         int convert_method);
  bool hasImage(ImageCode code, const ov::vector::iVector2& level, int convert_method);

  ov::vector::iVector2 sizeAtLevel(const ov::vector::iVector2& level);
  coords::ImageTransformChain transformChainAtLevel(ImageCode code,
                                                    const ov::vector::iVector2& level);
  ov::vector::dVector2 radiansPerPixel(ImageCode code, const ov::vector::iVector2& level);
  ov::vector::dVector2 pixelsAcrossFeature(ImageCode code, const ov::vector::iVector2& level,
                                           const ov::vector::dVector2& feature_size,
                                           double distance);
  bool sizeToLevel(const ov::vector::iVector2& image_size, ov::vector::iVector2& level);
  ov::vector::iVector2 smallestImage(ImageCode code, const ov::vector::dVector2& feature_size,
                                     double distance,
                                     const ov::vector::iVector2& min_feature_pixels);

private:
  using Cache = std::map<Key, CacheEntry>;
  /// The value of a level under a search criterion, per axis.
  using LevelValue = std::function<ov::vector::dVector2(const ov::vector::iVector2&)>;

  bool hasSourceImageNoLock() const noexcept { return _source_image != nullptr; }
  std::shared_ptr<const ImageBase> releaseSourceImageNoLock();
  void purgeCache(bool size_changed);
  void validateLevel(const ov::vector::iVector2& level) const;
  /// 1 when code has the source's intensity type, else convert_method.
  int normalisedMethod(ImageCode code, int convert_method) const;

  CacheEntry* findEntry(const Key& key);
  CacheEntry* findValidEntry(const Key& key);
  CacheEntry& insertImage(const std::shared_ptr<ImageBase>& image, const Key& key);
  void replaceImage(const std::shared_ptr<ImageBase>& image, const Key& key);
  void markValid(CacheEntry& entry) const noexcept;

  void convertFromSource(ImageBase& target, int method);
  /// The level-0 image of (code, method), made or regenerated when needed.
  const std::shared_ptr<ImageBase>& levelZero(ImageCode code, int method);
  /// The nearest level of (code, method) with a valid entry, walking from level towards the
  /// diagonal and then along it to (0, 0); null (level (0, 0)) when there is none. level
  /// becomes the found level and todo receives the levels still to make, the requested one
  /// first.
  CacheEntry* findNearestCachedLevel(ImageCode code, int method, ov::vector::iVector2& level,
                                     std::vector<ov::vector::iVector2>& todo);
  std::shared_ptr<ImageBase> buildFromNearestLevel(ImageCode code, int method,
                                                   const ov::vector::iVector2& level);
  std::shared_ptr<ImageBase> buildLevel(const ImageBase& source, const ov::vector::iVector2& size,
                                        const ov::vector::iVector2& level, int method);
  /// Makes target from source by the Gauss step when gauss, else by resizing.
  void generateLevel(const ImageBase& source, ImageBase& target, bool gauss);
  /// Whether the step onto level is a Gauss 5 x 5 step for code.
  bool isGaussStep(ImageCode code, const ov::vector::iVector2& level) const;

  /// - requires: "level_cols <= kIntMax && level_rows <= kIntMax".
  ov::vector::iVector2 sizeAtLevelNoLock(const ov::vector::iVector2& level) const;
  coords::ImageTransformChain transformChainAtLevelNoLock(ImageCode code,
                                                          const ov::vector::iVector2& level);
  ov::vector::dVector2 radiansPerPixelNoLock(ImageCode code, const ov::vector::iVector2& level);
  ov::vector::dVector2 pixelsAcrossFeatureNoLock(ImageCode code, const ov::vector::iVector2& level,
                                                 const ov::vector::dVector2& feature_size,
                                                 double distance);
  /// Per axis the highest level whose value is still at least target; false when the
  /// maximum level still meets it, or when growing would pass level MIN_LEVEL_VALUE or a
  /// size beyond the int range.
  /// - requires: "level != NULL".
  bool searchLevel(const LevelValue& value, const ov::vector::dVector2& target,
                   ov::vector::iVector2* level) const;

  Cache _cache;
  std::shared_ptr<const ImageBase> _source_image;
  std::shared_ptr<ImageBase> _luma_view;
  ov::vector::iVector2 _source_size{0, 0};
  ov::vector::iVector2 _max_level{0, 0};
  int _generate_method = 0;
  ops::InterpolationMode _interpolation_mode = ops::InterpolationMode::linear();
  ov::memory::IppWorkBuffer _gauss_buffer;
  // Written under the upgradable lock, which readers share, so atomic.
  std::atomic<int> _last_convert_method{1};
  std::uint32_t _generation = 0;
  mutable ov::thread::ReadWriteMutex _lock;
};

} // namespace ov::image
