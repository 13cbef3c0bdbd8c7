/*
 * Serves a source image at a requested code and per-axis level, making images on demand and
 * caching them; positive levels halve an extent, negative ones double it. A request searches from
 * the wanted level towards level zero for a valid entry, then builds the missing steps outward and
 * caches each. A new source of the same size turns unheld entries into buffers to refill. The
 * entry points take the lock and call forms ending in NoLock, which expect it to be held. The
 * geometry queries walk the same path without making images, and the level searches build on them.
 */
#include "posekit/imagetransform/detail/ImagePyramidImpl.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/SourceLocation.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/GaussPyramid.h"
#include "posekit/image/ops/Resize.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace ov::image {

using ov::debug::detail::throwPreconditionFailed;
using ov::string::String;
using ov::thread::ReadLock;
using ov::thread::UpgradableLock;
using ov::thread::UpgradeToWriteLock;
using ov::thread::WriteLock;
using ov::vector::dVector2;
using ov::vector::iVector2;

namespace {

const iVector2 kLevelZero(0, 0);
constexpr std::int64_t kIntMax = INT32_MAX;

int sign(int v) noexcept
{
  return (v > 0) - (v < 0);
}

// One axis's extent at a level, in 64 bits so that deep negative levels show as too large
// for an int instead of wrapping.
std::int64_t extentAtLevel(std::int32_t extent, int level) noexcept
{
  std::int64_t s = extent;
  // At most one of the loops runs. An extent of 5 gives 3 and then 2 at level 2, and 20 at level
  // -2. Doubling stops at the first value above kIntMax, so s itself cannot overflow.
  for (int i = 0; i < level && s > 1; ++i)
    s = (s + 1) / 2;
  for (int i = level; i < 0 && s <= kIntMax; ++i)
    s *= 2;
  return s;
}

// The extent after one step outward: a halving rounds up, a doubling doubles.
std::int32_t stepExtent(std::int32_t extent, int step) noexcept
{
  // Looks only at the sign of step, so the two levels may differ by at most one on an axis.
  // Doubling relies on the final level having passed sizeAtLevelNoLock first.
  return step > 0 ? (extent + 1) / 2 : step < 0 ? extent * 2 : extent;
}

iVector2 stepSize(const iVector2& size, const iVector2& from, const iVector2& to) noexcept
{
  return iVector2(stepExtent(size[0], to[0] - from[0]), stepExtent(size[1], to[1] - from[1]));
}

} // namespace

// -- Key

ImagePyramidImpl::Key::Key(ImageCode code, int convert_method, const iVector2& level)
{
  OV_PRECONDITION(convert_method >= 0);
  const int max_element = std::max(level[0], level[1]);
  const int min_element = std::min(level[0], level[1]);
  if (!(convert_method < (1 << CONVERT_BITS) && max_element <= MAX_LEVEL_VALUE &&
        min_element >= MIN_LEVEL_VALUE)) [[unlikely]]
    throwPreconditionFailed("static_cast<int>(convert_method) < (1 << CONVERT_BITS) && "
                            "level.maxElement() <= MAX_LEVEL_VALUE && "
                            "level.minElement() >= MIN_LEVEL_VALUE",
                            __LINE__, __FILE__, __PRETTY_FUNCTION__);
  // Level (1, -1) with method 2 packs into the low word as 0x01ff0200, with the code in the upper
  // 32 bits. Casting to eight unsigned bits first keeps a negative level's sign bits from
  // spreading over the code.
  _value = (std::uint64_t{static_cast<std::uint32_t>(code)} << 32) |
           (std::uint64_t{static_cast<std::uint8_t>(level[0])} << 24) |
           (std::uint64_t{static_cast<std::uint8_t>(level[1])} << 16) |
           (std::uint64_t{static_cast<std::uint8_t>(convert_method)} << 8);
}

ImageCode ImagePyramidImpl::Key::imageCode() const noexcept
{
  return static_cast<ImageCode>(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(_value >> 32)));
}

int ImagePyramidImpl::Key::convertMethod() const noexcept
{
  return static_cast<int>((_value >> 8) & 0xffu);
}

iVector2 ImagePyramidImpl::Key::level() const noexcept
{
  // Going through int8_t restores the sign: 0xff comes back as -1.
  return iVector2(static_cast<std::int8_t>(static_cast<std::uint8_t>(_value >> 24)),
                  static_cast<std::int8_t>(static_cast<std::uint8_t>(_value >> 16)));
}

// -- Construction and source

int ImagePyramidImpl::maxLevelForSize(int size)
{
  OV_PRECONDITION(size > 0);
  int level = 0;
  // 640 passes 320, 160, 80, 40, 20, 10, 5 and reaches 3, giving level 8; an extent of 3 or less
  // gives 0.
  while (size > 3) {
    size = (size + 1) / 2;
    ++level;
  }
  return level;
}

ImagePyramidImpl::ImagePyramidImpl() = default;

ImagePyramidImpl::~ImagePyramidImpl() = default;

void ImagePyramidImpl::setSourceImage(const std::shared_ptr<const ImageBase>& image_base)
{
  OV_PRECONDITION(image_base);
  WriteLock lock(_lock);
  releaseSourceImageNoLock();
  const iVector2 size = image_base->size();
  // _source_size still holds the former size here, even if the source was released earlier,
  // because releasing does not reset it. That lets an image set after a release refill the old
  // buffers.
  purgeCache(!(size == _source_size));
  _source_size = size;
  _max_level = iVector2(maxLevelForSize(size[0]), maxLevelForSize(size[1]));

  const ImageCode code = image_base->imageCode();
  _source_image = image_base;
  // The source's entry is never written: it is removed with the source, before any purge
  // could make it stale.
  replaceImage(std::const_pointer_cast<ImageBase>(image_base), Key(code, 1, kLevelZero));
  if (code == I420) {
    // The luma plane of I420 serves as the GRAY_8U level zero without a copy. It is filed under
    // method 1, so a request finds it only when normalisedMethod returns 1.
    auto view = std::make_shared<Image<GRAY_8U>>();
    const ImagePlane& luma = image_base->plane(0u);
    // The view holds the source, and the source whatever keeps its memory alive.
    std::shared_ptr<void> owner = std::const_pointer_cast<ImageBase>(image_base);
    view->shareMemory(size, const_cast<unsigned char*>(luma.scanline0()), luma.stepBytes(),
                      std::move(owner));
    // transformChainAtLevelNoLock may start from this view, so it must carry the source's chain.
    view->setImageTransformChain(image_base->transformChain());
    _luma_view = view;
    replaceImage(view, Key(GRAY_8U, 1, kLevelZero));
  }
}

std::shared_ptr<const ImageBase> ImagePyramidImpl::releaseSourceImage()
{
  WriteLock lock(_lock);
  return releaseSourceImageNoLock();
}

std::shared_ptr<const ImageBase> ImagePyramidImpl::releaseSourceImageNoLock()
{
  if (!hasSourceImageNoLock())
    return nullptr;
  // Only the source's own entries go. Derived images stay cached as possible buffers until the
  // next setSourceImage purges them; meanwhile the source checks keep them out of reach.
  _cache.erase(Key(_source_image->imageCode(), 1, kLevelZero));
  if (_luma_view)
    _cache.erase(Key(GRAY_8U, 1, kLevelZero));
  _luma_view.reset();
  return std::exchange(_source_image, nullptr);
}

void ImagePyramidImpl::purgeCache(bool size_changed)
{
  // An entry's stamp tells which source it was last filled for. One filled in generation 4 is kept
  // but invalid when 5 begins; if nobody asks for it during 5, its stamp is still 4 at the next
  // purge and it is dropped.
  const std::uint32_t previous = _generation++;
  if (size_changed) {
    _cache.clear();
    return;
  }
  for (auto it = _cache.begin(); it != _cache.end();) {
    CacheEntry& entry = it->second;
    // Only what nobody outside holds may be written again.
    if (entry.generation == previous && entry.image.use_count() == 1) {
      // The entry keeps its image, which levelZero or buildLevel later overwrites in place instead
      // of allocating.
      entry.valid = false;
      ++it;
    } else {
      it = _cache.erase(it);
    }
  }
}

bool ImagePyramidImpl::hasSourceImage()
{
  ReadLock lock(_lock);
  return hasSourceImageNoLock();
}

std::shared_ptr<const ImageBase> ImagePyramidImpl::sourceImage()
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return _source_image;
}

ImageCode ImagePyramidImpl::sourceImageCode()
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return _source_image->imageCode();
}

iVector2 ImagePyramidImpl::sourceImageSize()
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return _source_size;
}

iVector2 ImagePyramidImpl::maxLevel()
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return _max_level;
}

void ImagePyramidImpl::setGenerateMethod(int method)
{
  WriteLock lock(_lock);
  // Cached levels and computed chains depend on this method, so it may change only between
  // sources; entries that stay cached are invalidated by the next setSourceImage and rebuilt the
  // new way.
  OV_PRECONDITION(!hasSourceImageNoLock());
  _generate_method = method;
}

void ImagePyramidImpl::setInterpolationMode(ops::InterpolationMode mode)
{
  WriteLock lock(_lock);
  OV_PRECONDITION(!hasSourceImageNoLock());
  _interpolation_mode = mode;
}

// -- Cache

void ImagePyramidImpl::validateLevel(const iVector2& level) const
{
  if (level[0] > _max_level[0] || level[1] > _max_level[1]) [[unlikely]]
    throwPreconditionFailed("level.allElemsLessEqualThan(_max_level)", __LINE__, __FILE__,
                            __PRETTY_FUNCTION__);
}

int ImagePyramidImpl::normalisedMethod(ImageCode code, int convert_method) const
{
  // With equal intensity the method is treated as irrelevant, so requests with different methods
  // share one cache entry.
  return attr::hasSameIntensity(code, _source_image->imageCode()) ? 1 : convert_method;
}

ImagePyramidImpl::CacheEntry* ImagePyramidImpl::findEntry(const Key& key)
{
  const auto it = _cache.find(key);
  return it == _cache.end() ? nullptr : &it->second;
}

ImagePyramidImpl::CacheEntry* ImagePyramidImpl::findValidEntry(const Key& key)
{
  CacheEntry* entry = findEntry(key);
  return entry != nullptr && entry->valid ? entry : nullptr;
}

ImagePyramidImpl::CacheEntry& ImagePyramidImpl::insertImage(const std::shared_ptr<ImageBase>& image,
                                                            const Key& key)
{
  const auto result = _cache.emplace(key, CacheEntry{image, _generation, true});
  OV_POSTCONDITION(result.second);
  return result.first->second;
}

void ImagePyramidImpl::replaceImage(const std::shared_ptr<ImageBase>& image, const Key& key)
{
  // A converted image may occupy the key: GRAY_8U made from a colour source with method 1 can
  // remain as a buffer when a GRAY_8U source of the same size follows.
  _cache.erase(key);
  insertImage(image, key);
}

void ImagePyramidImpl::markValid(CacheEntry& entry) const noexcept
{
  // Without the new stamp the next purge would take the entry for one unused since an earlier
  // source and drop it.
  entry.generation = _generation;
  entry.valid = true;
}

// -- Images

std::shared_ptr<const ImageBase> ImagePyramidImpl::image(ImageCode code, const iVector2& level,
                                                         int convert_method)
{
  UpgradableLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  validateLevel(level);
  const int method = normalisedMethod(code, convert_method);
  const Key key(code, method, level);
  // Called for its range check alone; the size is worked out step by step during the build.
  sizeAtLevelNoLock(level);
  // Stored after the key's checks, so that a refused request leaves the chain queries alone.
  _last_convert_method.store(method, std::memory_order_relaxed);
  if (const CacheEntry* entry = findValidEntry(key))
    return entry->image;

  // Only one thread holds the upgradable lock, so nothing changed since the lookup.
  UpgradeToWriteLock write(lock);
  const bool is_luma_view = _luma_view != nullptr && code == GRAY_8U;
  // The source's own code and the luma view already have a level zero; another code must get one
  // first, since buildFromNearestLevel relies on finding a start.
  if (code != _source_image->imageCode() && !is_luma_view) {
    const std::shared_ptr<ImageBase>& zero = levelZero(code, method);
    if (level == kLevelZero)
      return zero;
  }
  return buildFromNearestLevel(code, method, level);
}

bool ImagePyramidImpl::hasImage(ImageCode code, const iVector2& level, int convert_method)
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  validateLevel(level);
  // A stale buffer counts as absent, and the convert method remembered for the chain queries is
  // left alone.
  return findValidEntry(Key(code, normalisedMethod(code, convert_method), level)) != nullptr;
}

void ImagePyramidImpl::convertFromSource(ImageBase& target, int method)
{
  const bool from_luma = _luma_view != nullptr && attr::isGray(target.imageCode());
  const ImageBase& from = from_luma ? *_luma_view : *_source_image;
  ops::convert::convertImageBase(from, from.rect(), target, method);
}

const std::shared_ptr<ImageBase>& ImagePyramidImpl::levelZero(ImageCode code, int method)
{
  const Key key(code, method, kLevelZero);
  CacheEntry* entry = findEntry(key);
  if (entry == nullptr) {
    std::shared_ptr<ImageBase> made = ops::create::create(code, _source_size);
    convertFromSource(*made, method);
    return insertImage(made, key).image;
  }
  if (!entry->valid) {
    // The buffer has no outside holder and still fits, because purgeCache clears everything when
    // the size changes. It becomes valid only after the conversion succeeded.
    convertFromSource(*entry->image, method);
    markValid(*entry);
  }
  return entry->image;
}

ImagePyramidImpl::CacheEntry* ImagePyramidImpl::findNearestCachedLevel(ImageCode code, int method,
                                                                       iVector2& level,
                                                                       std::vector<iVector2>& todo)
{
  const int m = std::min(std::abs(level[0]), std::abs(level[1]));
  const iVector2 diagonal(sign(level[0]) * m, sign(level[1]) * m);
  const iVector2 off_diagonal = level - diagonal;
  const iVector2 s1(sign(off_diagonal[0]), sign(off_diagonal[1]));
  while (!(level == diagonal)) {
    if (CacheEntry* entry = findValidEntry(Key(code, method, level)))
      return entry;
    todo.push_back(level);
    level -= s1;
  }
  const iVector2 s2(sign(diagonal[0]), sign(diagonal[1]));
  for (;;) {
    if (CacheEntry* entry = findValidEntry(Key(code, method, level)))
      return entry;
    if (level == kLevelZero)
      return nullptr;
    todo.push_back(level);
    level -= s2;
  }
}

std::shared_ptr<ImageBase> ImagePyramidImpl::buildFromNearestLevel(ImageCode code, int method,
                                                                   const iVector2& level)
{
  std::vector<iVector2> todo;
  iVector2 at = level;
  CacheEntry* start = findNearestCachedLevel(code, method, at, todo);
  // image() has made level 0 of (code, method) before coming here.
  OV_CHECKCONDITION(start != nullptr);
  std::shared_ptr<ImageBase> current = start->image;
  // Reverse order runs from the found level outward, so each step's input is the image just made;
  // holding it in current keeps it alive during the step.
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
    current = buildLevel(*current, stepSize(current->size(), at, *it), *it, method);
    at = *it;
  }
  return current;
}

std::shared_ptr<ImageBase> ImagePyramidImpl::buildLevel(const ImageBase& source,
                                                        const iVector2& size, const iVector2& level,
                                                        int method)
{
  const ImageCode code = source.imageCode();
  const Key key(code, method, level);
  const bool gauss = isGaussStep(code, level);
  CacheEntry* entry = findEntry(key);
  if (entry == nullptr) {
    std::shared_ptr<ImageBase> made = ops::create::create(code, size);
    generateLevel(source, *made, gauss);
    return insertImage(made, key).image;
  }
  if (!entry->valid) {
    generateLevel(source, *entry->image, gauss);
    markValid(*entry);
  }
  return entry->image;
}

bool ImagePyramidImpl::isGaussStep(ImageCode code, const iVector2& level) const
{
  // buildLevel and transformChainAtLevelNoLock both decide by this test, so pixels and chain
  // agree. For a code with a Gauss step, (1, 1) to (2, 2) qualifies, while (1, 1) to (2, 1) is a
  // resize.
  return _generate_method == 1 && level[0] == level[1] && attr::hasGaussPyramidStep(code);
}

void ImagePyramidImpl::generateLevel(const ImageBase& source, ImageBase& target, bool gauss)
{
  if (!gauss)
    return ops::geom::resize(source, target, _interpolation_mode);
  // _gauss_buffer is scratch memory shared by all steps, so this must run under the write lock. A
  // smaller extent on either axis means a step down.
  if (target.cols() < source.cols() || target.rows() < source.rows())
    ops::cv::pyramidDownGauss5x5(source, target, _gauss_buffer);
  else
    ops::cv::pyramidUpGauss5x5(source, target, _gauss_buffer);
}

// -- Geometry

iVector2 ImagePyramidImpl::sizeAtLevel(const iVector2& level)
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return sizeAtLevelNoLock(level);
}

iVector2 ImagePyramidImpl::sizeAtLevelNoLock(const iVector2& level) const
{
  const std::int64_t level_cols = extentAtLevel(_source_size[0], level[0]);
  const std::int64_t level_rows = extentAtLevel(_source_size[1], level[1]);
  // extentAtLevel may return a value too large for an int, so the check must precede the narrowing
  // casts.
  OV_PRECONDITION(level_cols <= kIntMax && level_rows <= kIntMax);
  return iVector2(static_cast<std::int32_t>(level_cols), static_cast<std::int32_t>(level_rows));
}

coords::ImageTransformChain ImagePyramidImpl::transformChainAtLevel(ImageCode code,
                                                                    const iVector2& level)
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return transformChainAtLevelNoLock(code, level);
}

coords::ImageTransformChain ImagePyramidImpl::transformChainAtLevelNoLock(ImageCode code,
                                                                          const iVector2& level)
{
  validateLevel(level);
  sizeAtLevelNoLock(level);
  // The caller gives no convert method, so the one last used by image() picks the cached images to
  // start from.
  const int method = attr::hasSameIntensity(code, _source_image->imageCode())
                         ? 1
                         : _last_convert_method.load(std::memory_order_relaxed);
  std::vector<iVector2> todo;
  iVector2 at = level;
  const CacheEntry* start = findNearestCachedLevel(code, method, at, todo);
  const ImageBase& start_image = start != nullptr ? *start->image : *_source_image;
  coords::ImageTransformChain chain = start_image.transformChain();
  iVector2 size = start_image.size();
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
    const iVector2 next = stepSize(size, at, *it);
    if (isGaussStep(code, *it))
      chain.appendTransform(ops::cv::pyramidGauss5x5Homography(next[0] <= size[0]), true);
    else
      chain.appendTransform(
          coords::HomographyTransform(ops::geom::computeResizeHomography(
              code, ov::geom::iRect2D(kLevelZero, size), next, _interpolation_mode)),
          true);
    size = next;
    at = *it;
  }
  return chain;
}

dVector2 ImagePyramidImpl::radiansPerPixel(ImageCode code, const iVector2& level)
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return radiansPerPixelNoLock(code, level);
}

dVector2 ImagePyramidImpl::radiansPerPixelNoLock(ImageCode code, const iVector2& level)
{
  const coords::ImageTransformChain chain = transformChainAtLevelNoLock(code, level);
  const ov::matrix::dMatrix3x3 K = chain.u_K_c();
  const double fx = K(0, 0);
  const double fy = K(1, 1);
  // Half-pixel steps along x and y are mapped through the chain, and the angle for each half is
  // doubled to cover a pixel. theta is how far the mapped x step has turned: unturned, its length
  // is divided by fx; at a right angle, by fy. A mapped step of length 1 with fx = 1000 gives
  // about 0.002 radians.
  const dVector2 l0 = chain.l_from_p(dVector2(0.0, 0.0));
  const dVector2 dx = chain.l_from_p(dVector2(0.5, 0.0)) - l0;
  const dVector2 dy = chain.l_from_p(dVector2(0.0, 0.5)) - l0;
  const double theta = dx.angle(dVector2(0.5, 0.0));
  const double s = std::sin(theta);
  const double c = std::cos(theta);
  return dVector2(std::fabs(2.0 * std::atan(dx.length() / (s * fy + c * fx))),
                  std::fabs(2.0 * std::atan(dy.length() / (c * fy + s * fx))));
}

dVector2 ImagePyramidImpl::pixelsAcrossFeature(ImageCode code, const iVector2& level,
                                               const dVector2& feature_size, double distance)
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  return pixelsAcrossFeatureNoLock(code, level, feature_size, distance);
}

dVector2 ImagePyramidImpl::pixelsAcrossFeatureNoLock(ImageCode code, const iVector2& level,
                                                     const dVector2& feature_size, double distance)
{
  const dVector2 r = radiansPerPixelNoLock(code, level);
  // The angle the feature spans is divided by the angle of one pixel: size 0.1 at distance 1 spans
  // about 0.1 radians, or 50 pixels at 0.002 each. Size and distance must share a unit.
  return dVector2(2.0 * std::atan(0.5 * feature_size[0] / distance) / r[0],
                  2.0 * std::atan(0.5 * feature_size[1] / distance) / r[1]);
}

bool ImagePyramidImpl::searchLevel(const LevelValue& value, const dVector2& target,
                                   iVector2* level) const
{
  if (level == nullptr) [[unlikely]]
    throwPreconditionFailed("level != NULL", __LINE__, __FILE__, __PRETTY_FUNCTION__);
  enum AxisState { SHRINK, GROW, DONE };
  iVector2 at(0, 0);
  // Expects value to fall as the level rises and finds, per axis, the highest level still reaching
  // the target. For extents 640 x 480 and target 200 x 1000, x stops at 1 (320, since 160 is too
  // small) and y at -2 (1920, since 960 is too small). Unfinished axes move together, one level
  // per round.
  const dVector2 at_zero = value(at);
  AxisState state[2];
  for (unsigned i = 0; i < 2; ++i)
    state[i] = at_zero[i] >= target[i] ? SHRINK : GROW;
  for (;;) {
    iVector2 candidate = at;
    for (unsigned i = 0; i < 2; ++i)
      candidate[i] += state[i] == SHRINK ? 1 : state[i] == GROW ? -1 : 0;
    if (candidate[0] > _max_level[0] || candidate[1] > _max_level[1])
      return false;
    if (state[0] == DONE && state[1] == DONE) {
      *level = at;
      return true;
    }
    // A value that never reaches the target (a NaN, a vanishing feature) would otherwise grow
    // the level for ever.
    if (std::min(candidate[0], candidate[1]) < MIN_LEVEL_VALUE ||
        extentAtLevel(_source_size[0], candidate[0]) > kIntMax ||
        extentAtLevel(_source_size[1], candidate[1]) > kIntMax)
      return false;
    // Called only after the limits above, because value may itself fail on a level out of range.
    const dVector2 v = value(candidate);
    for (unsigned i = 0; i < 2; ++i) {
      if (state[i] == SHRINK) {
        if (target[i] > v[i])
          state[i] = DONE;
        else
          at[i] = candidate[i];
      } else if (state[i] == GROW) {
        at[i] = candidate[i];
        if (target[i] <= v[i])
          state[i] = DONE;
      }
    }
  }
}

bool ImagePyramidImpl::sizeToLevel(const iVector2& image_size, iVector2& level)
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  if (image_size[0] == 0 && image_size[1] == 0) [[unlikely]]
    throwPreconditionFailed("!image_size.isZero()", __LINE__, __FILE__, __PRETTY_FUNCTION__);
  const auto size_value = [this](const iVector2& l) {
    const iVector2 s = sizeAtLevelNoLock(l);
    return dVector2(s[0], s[1]);
  };
  // The result is ignored because the comparison below decides. From 640 x 480, asking for 320 x
  // 240 gives level (1, 1) and true; 300 x 240 gives the same level and false.
  searchLevel(size_value, dVector2(image_size[0], image_size[1]), &level);
  // The level may be the caller's own, untouched by a failed search.
  return extentAtLevel(_source_size[0], level[0]) == image_size[0] &&
         extentAtLevel(_source_size[1], level[1]) == image_size[1];
}

iVector2 ImagePyramidImpl::smallestImage(ImageCode code, const dVector2& feature_size,
                                         double distance, const iVector2& min_feature_pixels)
{
  ReadLock lock(_lock);
  OV_PRECONDITION(hasSourceImageNoLock());
  OV_PRECONDITION(min_feature_pixels[0] > 0 && min_feature_pixels[1] > 0);
  OV_PRECONDITION(feature_size[0] > 0 && feature_size[1] > 0 && distance > 0);
  OV_PRECONDITION(std::isfinite(feature_size[0]) && std::isfinite(feature_size[1]) &&
                  std::isfinite(distance));
  const auto feature_value = [&](const iVector2& l) {
    return pixelsAcrossFeatureNoLock(code, l, feature_size, distance);
  };
  iVector2 level(0, 0);
  // A feature 50 pixels wide at level zero with a minimum of 10 spans about 25, 12.5 and 6.25
  // pixels at levels 1 to 3, so that axis ends at level 2.
  if (!searchLevel(feature_value, dVector2(min_feature_pixels[0], min_feature_pixels[1]), &level))
    throw ov::exception::ImageException(String("Failed to find level"), OV_SOURCE_LOCATION());
  return level;
}

} // namespace ov::image
