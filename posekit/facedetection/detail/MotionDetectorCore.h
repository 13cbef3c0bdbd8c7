#pragma once
// Private to posekit/facedetection: the working of MotionDetectorV1 on the
// two grey images of each frame (level (0, 0) and the comparison level), so
// that it does not depend on how a frame holds its pyramid.
//
// search() takes the up time and source size of the frame and a source of its
// images by pyramid level, which it asks only when the patch grid is not
// empty: first for level (0, 0), then for the comparison level.

#include "posekit/facedetection/ForgetfulCache.h"
#include "posekit/facedetection/MotionDetectorV1Settings.h"
#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/IRect2D.h"

#include <functional>
#include <vector>

namespace ov_ks_fsv2::motiondetector::detail {

/// A frame's grey image at a pyramid level, shared with the frame.
using LevelImageSource =
    std::function<ov::image::ConstImagePtr<ov::image::GRAY_8U>(const ov::vector::iVector2& level)>;

class MotionDetectorCore
{
public:
  MotionDetectorCore();

  const MotionDetectorV1Settings& settings() const { return _settings; }
  /// As MotionDetectorV1::setSettings.
  void setSettings(const MotionDetectorV1Settings& settings);
  /// Forgets the grid and the cached frames; the settings stay.
  void clear();

  /// The regions of interest of one frame, and the patches that moved, both emptied first;
  /// true when there is a region.
  /// - a cached frame not older than up_time fails "current_time > previous_time";
  /// - the failures of the image source and the image operations pass through, and the
  ///   frame is then not cached.
  bool search(const ov::timer::PreciseTimeValue& up_time, const ov::vector::iVector2& source_size,
              const LevelImageSource& images, std::vector<ov::geom::iRect2D>& regions_of_interest,
              std::vector<ov::geom::iRect2D>& moved_patches);

  // The grid, for tests: valid after a search.
  ov::vector::iVector2 pyramidLevel() const { return _pyramid_level; }
  ov::vector::iVector2 gridSize() const { return ov::vector::iVector2(_n_cols, _n_rows); }
  ov::vector::iVector2 gridOffset() const { return _grid_offset; }
  std::size_t cachedFrames() const { return _frame_cache.size(); }

private:
  struct CachedFrame
  {
    ov::image::ConstImagePtr<ov::image::GRAY_8U> image;
    ov::image::ConstImagePtr<ov::image::GRAY_8U> small_image;
  };

  void buildGrid(const ov::vector::iVector2& size);
  ov::geom::iRect2D patch(int j, int i) const;
  const std::vector<ov::geom::iRect2D>& patchWindows(const CachedFrame& current);
  void frameDifference(const CachedFrame& reference, const CachedFrame& current,
                       std::vector<ov::geom::iRect2D>& moved_patches);
  void makeRois(const ov::image::Image<ov::image::GRAY_8U>& motion_image,
                std::vector<ov::geom::iRect2D>& regions_of_interest);

  MotionDetectorV1Settings _settings;
  ov::vector::iVector2 _image_size = ov::vector::iVector2(0, 0);
  ov::vector::iVector2 _pyramid_level = ov::vector::iVector2(0, 0);
  int _n_cols = 0;
  int _n_rows = 0;
  ov::vector::iVector2 _grid_offset = ov::vector::iVector2(0, 0);
  ov_ks_fsv2::container::ForgetfulCache<ov::timer::PreciseTimeValue, CachedFrame> _frame_cache;

  // Kept between searches, so that the steady state allocates nothing: the difference and
  // motion images, the labels, and the patch windows with the chains they were mapped by.
  ov::image::Image<ov::image::GRAY_8U> _difference;
  ov::image::Image<ov::image::GRAY_8U> _motion_image;
  ov::image::Image<ov::image::GRAY_16U> _labels;
  std::vector<ov::geom::iRect2D> _windows;
  ov::image::coords::ImageTransformChain _windows_image_chain;
  ov::image::coords::ImageTransformChain _windows_small_chain;
};

} // namespace ov_ks_fsv2::motiondetector::detail
