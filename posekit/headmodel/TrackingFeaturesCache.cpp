/*
 * Keeps the features of recent renderings and answers a lookup with a stored entry when the pose
 * is close enough. _entries and the poses in the closest-pose computer are parallel lists: an
 * index means the same rendering in both, so they have to be filled, replaced and emptied
 * together. insert stores an entry and makes it the last used one; trackingFeatures tries that
 * entry first, then the closest pose, and leaves the pasting to hit. The private helpers hit and
 * dropEntries take no lock and count on their caller holding the mutex.
 */
#include "posekit/headmodel/TrackingFeaturesCache.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/ClosestPoseComputer.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/image/ops/Create.h"

#include <algorithm>

namespace HeadTrackerPack {

namespace {

using namespace ov::image;

// The target becomes zero with the crop at its rectangle, and takes the chain.
void insertCroppedImage(const Image<GRAY_8U>& crop, const ov::geom::iRect2D& rect,
                        const ov::vector::iVector2& image_size,
                        const coords::ImageTransformChain& chain, Image<GRAY_8U>& image)
{
  DEBUG_CONDITION(image.size()==image_size);
  // Clearing comes first because the copy writes only the crop's rectangle; what the caller had
  // elsewhere would otherwise remain. An empty rectangle leaves the image all zero.
  ops::create::set<GRAY_8U>(0, image);
  if (!rect.isEmpty())
    ops::create::copy(crop, crop.rect(), image, rect);
  image.setImageTransformChain(chain);
}

// A negative size counts as 0; cast directly, it would become a huge unsigned number.
unsigned capacity(std::int32_t max_size) { return static_cast<unsigned>(std::max(max_size, 0)); }

} // namespace

TrackingFeaturesCache::TrackingFeaturesCache(std::int32_t max_size)
    : TrackingFeaturesCache(max_size, ClosestPoseComputer::create(capacity(max_size), false))
{
}

TrackingFeaturesCache::TrackingFeaturesCache(
    std::int32_t max_size, std::shared_ptr<ClosestPoseComputer> closest_pose_computer)
    : _max_size(max_size), _closest_pose_computer(std::move(closest_pose_computer))
{
  _closest_pose_computer->setMaxNumPoses(capacity(max_size));
  _entries.reserve(capacity(max_size));
}

TrackingFeaturesCache::~TrackingFeaturesCache() = default;

std::int32_t TrackingFeaturesCache::maxSize() const
{
  ov::thread::Lock lock(_mutex);
  return _max_size;
}

void TrackingFeaturesCache::setMaxSize(std::int32_t max_size)
{
  ov::thread::Lock lock(_mutex);
  // Setting the same size again returns here and so keeps the entries.
  if (max_size == _max_size)
    return;
  _closest_pose_computer->setMaxNumPoses(capacity(max_size));
  _max_size = max_size;
  _entries.clear();
  _last_index = -1;
}

void TrackingFeaturesCache::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  ov::thread::Lock lock(_mutex);
  // Stored features hold positions from the previous model's vertices, so they cannot outlive it.
  _closest_pose_computer->clear();
  _closest_pose_computer->setRefPoints(head_model->referencePoints());
  _entries.clear();
  _last_index = -1;
}

// Requires a valid index. The raised hit count protects the entry from replacement in insert, and
// _last_index gives it the wider threshold in the next lookup.
std::shared_ptr<const TrackingFeatures>
TrackingFeaturesCache::hit(std::size_t index, Image<GRAY_8U>& rendered_image,
                           Image<GRAY_8U>& mask_image)
{
  Entry& entry = _entries[index];
  ++entry.hits;
  _last_index = static_cast<std::int32_t>(index);
  const TrackingFeatures& f = *entry.features;
  insertCroppedImage(f.rendered, f.crop, f.image_size, f.chain, rendered_image);
  insertCroppedImage(f.mask, f.crop, f.image_size, f.chain, mask_image);
  return entry.features;
}

std::shared_ptr<const TrackingFeatures> TrackingFeaturesCache::trackingFeatures(
    const TrackingFeaturesExtractionSettings& settings, std::int32_t pyramid_level,
    const ov::projgeom::dEuclidean3D& pose, Image<GRAY_8U>& rendered_image,
    Image<GRAY_8U>& mask_image)
{
  ov::thread::Lock lock(_mutex);
  DEBUG_PRECONDITION(!_closest_pose_computer->hRefPoints().empty());
  if (_entries.empty() || !_settings || settings != *_settings) {
    _last_index = -1;
    return {};
  }
  // The stored settings equal the caller's from here on, so either could supply the threshold.
  const double T = _settings->discreteRenderingThreshold;
  // The two thresholds keep the choice from flickering between entries: with T = 4 the last used
  // one is kept up to a distance of 4, while a switch to another needs 2 or less.
  if (_last_index >= 0) {
    const auto i = static_cast<std::size_t>(_last_index);
    if (_entries[i].features->pyramid_level == pyramid_level &&
        _closest_pose_computer->distance(static_cast<unsigned>(i), pose) <= T)
      return hit(i, rendered_image, mask_image);
    _last_index = -1;
  }
  double d = 0.0;
  // Only the single closest pose is considered; if its entry belongs to another pyramid level, the
  // lookup misses.
  const unsigned k = _closest_pose_computer->closestPose(pose, d);
  if (d <= 0.5 * T && _entries[k].features->pyramid_level == pyramid_level)
    return hit(k, rendered_image, mask_image);
  return {};
}

void TrackingFeaturesCache::dropEntries()
{
  _entries.clear();
  _closest_pose_computer->clear();
  _last_index = -1;
}

void TrackingFeaturesCache::insert(
    const std::shared_ptr<const TrackingFeatures>& features,
    const std::shared_ptr<const TrackingFeaturesExtractionSettings>& settings)
{
  ov::thread::Lock lock(_mutex);
  // Settings are compared by value, so another object with equal contents keeps the entries. The
  // first insert finds no settings and stores its own.
  if (!_settings || *settings != *_settings) {
    dropEntries();
    _settings = settings;
  }
  if (_max_size <= 0)
    return;
  std::size_t index = 0;
  if (_entries.size() < static_cast<std::size_t>(_max_size)) {
    _closest_pose_computer->addPose(features->pose);
    _entries.push_back(Entry());
    index = _entries.size() - 1;
  } else {
    // The strict comparison keeps the first of equals: hit counts 3, 1, 1 replace index 1.
    for (std::size_t i = 1; i < _entries.size(); ++i)
      if (_entries[i].hits < _entries[index].hits)
        index = i;
    _closest_pose_computer->setPose(static_cast<unsigned>(index), features->pose);
  }
  _entries[index].features = features;
  // A replaced slot starts again at 1 instead of inheriting the old entry's count.
  _entries[index].hits = 1;
  _last_index = static_cast<std::int32_t>(index);
}

} // namespace HeadTrackerPack
