#include "posekit/facedetection/detail/MotionDetectorCore.h"

#include "posekit/facedetection/AbsDiff.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/Logging.h"
#include "posekit/image/ops/CastAndScale.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/LabelMarkers.h"
#include "posekit/image/ops/Stats.h"

#include <sstream>
#include <string>

namespace ov_ks_fsv2::motiondetector::detail {

namespace {

using ov::geom::iRect2D;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov::string::String;
using ov::timer::PreciseTimeValue;
using ov::vector::dVector2;
using ov::vector::iVector2;

/// The rectangle as the logs write it, "(x, y)  [cols, rows]".
std::string rectText(const iRect2D& r)
{
  std::ostringstream text;
  text << r;
  return text.str();
}

/// The rectangles separated by ", ", "EMPTY" for none.
std::string rectListText(const std::vector<iRect2D>& rects)
{
  if (rects.empty())
    return "EMPTY";
  std::string text;
  for (const iRect2D& r : rects) {
    if (!text.empty())
      text += ", ";
    text += rectText(r);
  }
  return text;
}

/// The smallest rectangle holding both (both non-empty).
iRect2D united(iRect2D a, const iRect2D& b)
{
  a.unite(b);
  return a;
}

/// For a = 0, 1, ... and b = a + 1, ... once each, skipping removed ones: when merge(a, b),
/// a becomes their union (and goes on growing against the later b) and b is removed.
template <class Merge>
void mergePass(std::vector<iRect2D>& rects, std::vector<bool>& removed, Merge merge)
{
  for (std::size_t a = 0; a < rects.size(); ++a) {
    if (removed[a])
      continue;
    for (std::size_t b = a + 1; b < rects.size(); ++b) {
      if (removed[b] || !merge(rects[a], rects[b]))
        continue;
      rects[a].unite(rects[b]);
      removed[b] = true;
    }
  }
}

} // namespace

MotionDetectorCore::MotionDetectorCore()
    : _frame_cache(MotionDetectorV1Settings().max_number_of_cached_frames)
{
}

void MotionDetectorCore::setSettings(const MotionDetectorV1Settings& settings)
{
  OV_PRECONDITION(settings.max_number_of_cached_frames > 0);
  OV_PRECONDITION(settings.min_number_of_used_frames <= settings.max_number_of_cached_frames);
  OV_PRECONDITION(settings.min_patch_size[0] > 0);
  OV_PRECONDITION(settings.min_patch_size[1] > 0);
  if (!(settings.min_patch_size == _settings.min_patch_size))
    clear();
  _settings = settings;
  _frame_cache.set_capacity(_settings.max_number_of_cached_frames);
}

void MotionDetectorCore::clear()
{
  _image_size = iVector2(0, 0);
  _frame_cache.clear();
}

bool MotionDetectorCore::search(const PreciseTimeValue& up_time, const iVector2& source_size,
                                const LevelImageSource& images,
                                std::vector<iRect2D>& regions_of_interest,
                                std::vector<iRect2D>& moved_patches)
{
  regions_of_interest.clear();
  moved_patches.clear();
  if (!(source_size == _image_size))
    buildGrid(source_size);
  const iRect2D whole(0, 0, source_size[0], source_size[1]);

  // No patch fits: there is nothing to compare, and every frame is searched whole.
  if (_n_cols == 0 || _n_rows == 0) {
    regions_of_interest.push_back(whole);
    OV_LOG(3, String("Cache not full ROI is %1").arg(String(rectText(whole))));
    return true;
  }

  const PreciseTimeValue& current_time = up_time;
  const CachedFrame current{images(iVector2(0, 0)), images(_pyramid_level)};

  const CachedFrame* reference = nullptr;
  for (auto entry = _frame_cache.rbegin(); entry != _frame_cache.rend(); ++entry) {
    const PreciseTimeValue& previous_time = entry->first;
    OV_CHECKCONDITION(current_time > previous_time);
    if (!(current_time - previous_time < _settings.min_frame_difference_period)) {
      reference = &entry->second;
      break;
    }
  }

  const std::size_t cached = _frame_cache.size();
  if ((reference == nullptr && cached < _settings.max_number_of_cached_frames) ||
      cached < _settings.min_number_of_used_frames) {
    regions_of_interest.push_back(whole);
    OV_LOG(3, String("Cache not full ROI is %1").arg(String(rectText(whole))));
  } else {
    // Every cached frame is younger than the period and the cache is full: the oldest.
    if (reference == nullptr)
      reference = &_frame_cache.front().second;
    frameDifference(*reference, current, moved_patches);
    makeRois(_motion_image, regions_of_interest);
    OV_LOG(3, String("Using frame difference ROI list is %1.")
                  .arg(String(rectListText(regions_of_interest))));
  }

  _frame_cache.insert(current_time, current);
  return !regions_of_interest.empty();
}

void MotionDetectorCore::buildGrid(const iVector2& size)
{
  // The cached frames are of the old size: comparing with them would fail every search.
  _frame_cache.clear();
  _windows.clear();
  _image_size = size;
  const int w = _settings.min_patch_size[0];
  const int h = _settings.min_patch_size[1];
  // The level on which half a patch still spans at least about 5 pixels each way.
  int half_w = w / 2, half_h = h / 2, level = 0;
  while (half_w >= 5 && half_h >= 5) {
    half_w /= 2;
    half_h /= 2;
    ++level;
  }
  _pyramid_level = iVector2(level, level);
  _n_cols = size[0] / w;
  _n_rows = size[1] / h;
  _grid_offset = iVector2((size[0] % w) / 2, (size[1] % h) / 2);
}

iRect2D MotionDetectorCore::patch(int j, int i) const
{
  const int w = _settings.min_patch_size[0];
  const int h = _settings.min_patch_size[1];
  return iRect2D(j * w + _grid_offset[0], i * h + _grid_offset[1], w, h);
}

const std::vector<iRect2D>& MotionDetectorCore::patchWindows(const CachedFrame& current)
{
  // The windows depend only on the grid and the two images' chains: mapped again only when
  // one of those changes, not for every frame.
  const auto& image_chain = current.image->transformChain();
  const auto& small_chain = current.small_image->transformChain();
  if (!_windows.empty() && _windows_image_chain.equals(image_chain) &&
      _windows_small_chain.equals(small_chain))
    return _windows;
  _windows.clear();
  const iRect2D small_rect = current.small_image->rect();
  std::vector<dVector2> corners(4);
  for (int i = 0; i < _n_rows; ++i)
    for (int j = 0; j < _n_cols; ++j) {
      const std::vector<dVector2> p = patch(j, i).dcorners();
      for (std::size_t k = 0; k < 4; ++k)
        corners[k] = current.small_image->p_from_l(current.image->l_from_p(p[k]));
      iRect2D window;
      window.boundingRect(corners);
      const bool overlapped = window.intersect(small_rect);
      OV_CHECKCONDITION(overlapped);
      _windows.push_back(window);
    }
  _windows_image_chain = image_chain;
  _windows_small_chain = small_chain;
  return _windows;
}

void MotionDetectorCore::frameDifference(const CachedFrame& reference, const CachedFrame& current,
                                         std::vector<iRect2D>& moved_patches)
{
  ov_ks_fsv2::image::ops::arithmetic::absDiff(*reference.small_image, *current.small_image,
                                              _difference);
  _motion_image.resize(iVector2(_n_cols, _n_rows));
  ov::image::ops::create::set<GRAY_8U>(0, _motion_image);
  const std::vector<iRect2D>& windows = patchWindows(current);
  const double threshold = _settings.difference_threshold;
  for (int i = 0; i < _n_rows; ++i)
    for (int j = 0; j < _n_cols; ++j) {
      const iRect2D& window = windows[static_cast<std::size_t>(i * _n_cols + j)];
      if (ov::image::ops::stats::mean(_difference, window) > threshold) {
        moved_patches.push_back(patch(j, i));
        _motion_image.pixelAt(j, i).set(255);
      }
    }
}

void MotionDetectorCore::makeRois(const Image<GRAY_8U>& motion_image,
                                  std::vector<iRect2D>& regions_of_interest)
{
  OV_PRECONDITION(motion_image.cols() == _n_cols);
  OV_PRECONDITION(motion_image.rows() == _n_rows);
  regions_of_interest.clear();

  ov::image::ops::convert::detail::saturateCast(motion_image, motion_image.rect(), _labels);
  const int n = ov::image::ops::cv::labelMarkers(1, 65534, 0, _labels, _labels.rect());

  // Each label's bounding rectangle in patch units, numbered in label order.
  std::vector<iRect2D> rects(static_cast<std::size_t>(n));
  for (int i = 0; i < _n_rows; ++i)
    for (int j = 0; j < _n_cols; ++j) {
      const int label = _labels.pixelAt(j, i).get();
      if (label == 0)
        continue;
      iRect2D& r = rects[static_cast<std::size_t>(label - 1)];
      r = r.isEmpty() ? iRect2D(j, i, 1, 1) : united(r, iRect2D(j, i, 1, 1));
    }

  std::vector<bool> removed(rects.size(), false);
  // Touching: a, grown by one patch on every side, overlaps b.
  mergePass(rects, removed, [](const iRect2D& a, const iRect2D& b) {
    return iRect2D(a.x() - 1, a.y() - 1, a.cols() + 2, a.rows() + 2).intersects(b);
  });
  // Compactness: together they fill enough of their union.
  const double ratio = _settings.merge_area_ratio;
  mergePass(rects, removed, [ratio](const iRect2D& a, const iRect2D& b) {
    const double together = static_cast<double>(a.area()) + static_cast<double>(b.area());
    return together > ratio * static_cast<double>(united(a, b).area());
  });

  const int w = _settings.min_patch_size[0];
  const int h = _settings.min_patch_size[1];
  for (std::size_t k = 0; k < rects.size(); ++k)
    if (!removed[k]) {
      const iRect2D& r = rects[k];
      regions_of_interest.emplace_back(r.x() * w + _grid_offset[0], r.y() * h + _grid_offset[1],
                                       r.cols() * w, r.rows() * h);
    }
}

} // namespace ov_ks_fsv2::motiondetector::detail
