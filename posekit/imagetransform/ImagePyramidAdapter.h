#pragma once
// imageLib::ImagePyramidAdapter: the legacy view of an image pyramid for
// readers that work on imageLib::SImage. It is bound to one pyramid (a video
// frame's source pyramid) and counts its levels from a base image, whose size
// is a power-of-two multiple of the pyramid's source image, and caches the
// legacy copies of the levels it was asked for.
//
//   adapter.setBaseImage(320, 240);                   // source 640 x 480: offsets -1, -1
//   std::shared_ptr<const imageLib::SImage> half = adapter.levelImage(0);   // the 320 x 240 level
//
// Levels. Base level L is pyramid level (L - column offset, L - row offset),
// where an offset is the level of the pyramid's source image relative to the
// base image (pyramidLevelOffset).
//
// Not synchronised: the frame that owns the adapter fills it on one thread
// before it is shared, and every refill of the frame empties the cache.

#include <map>
#include <memory>
#include <stdexcept>

namespace ov::image {
class ImagePyramid;
}

namespace imageLib {

class SImage;

/// A base size that is not a power-of-two multiple of the source size.
class ImagePyramidError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

struct PyramidLevelOffset
{
  /// How many times the smaller size doubles to reach the larger: negative when the base
  /// is the smaller.
  int offset = 0;
  /// Whether the doublings reach the larger size exactly.
  bool exact = true;
};

/// The level offset of a base size against a reference size along one axis.
/// - requires: both sizes positive.
PyramidLevelOffset pyramidLevelOffset(int base, int reference);

template <class Image>
class ImagePyramidAdapter
{
public:
  /// Offsets 0, 0 and an empty cache.
  explicit ImagePyramidAdapter(const ov::image::ImagePyramid& pyramid) : _pyramid(pyramid) {}
  ImagePyramidAdapter(const ImagePyramidAdapter&) = delete;
  ImagePyramidAdapter& operator=(const ImagePyramidAdapter&) = delete;

  /// The offsets of a base image of that size against the pyramid's source image.
  /// - requires: "_pyramid.hasSourceImage()" (the fatal error of setBaseImageAtLevel);
  /// - throws ImagePyramidError "ImagePyramid::setBaseImage() - non power of 2 size" when
  ///   either axis is no power-of-two multiple; offsets and cache are then unchanged.
  void setBaseImage(int cols, int rows);
  /// Stores the offsets and empties the cache.
  /// - requires: "_pyramid.hasSourceImage()" (fatal, title "Fatal Error").
  void setBaseImageAtLevel(int cols_offset, int rows_offset);
  int baseLevelOffsetCols() const noexcept { return _cols_offset; }
  int baseLevelOffsetRows() const noexcept { return _rows_offset; }

  /// The legacy U8 copy of the pyramid's GRAY_8U image at base level `level`, made on the
  /// first request and cached until the cache is emptied.
  /// - the pyramid's failures pass through (no source, a level beyond its maximum).
  std::shared_ptr<const Image> levelImage(int level);
  /// Whether the level's copy is cached.
  bool isCached(int level) const { return _levelCache.count(level) != 0; }
  std::size_t cacheSize() const noexcept { return _levelCache.size(); }
  void clearCache() noexcept { _levelCache.clear(); }

private:
  const ov::image::ImagePyramid& _pyramid;
  int _cols_offset = 0;
  int _rows_offset = 0;
  std::map<int, std::shared_ptr<const Image>> _levelCache;
};

extern template class ImagePyramidAdapter<SImage>;

} // namespace imageLib
