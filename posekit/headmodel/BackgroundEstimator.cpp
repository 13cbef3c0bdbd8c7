/*
 * Keeps a blurred, slowly adapting background per pyramid level and fills the undrawn pixels of a
 * rendering with it. The first call for a level or image size blurs the whole camera frame, head
 * included, and uses neither pose. Later calls predict the head's rectangle from the two poses,
 * give it weight zero and blend the rest of the frame in. Both paths end by pasting the estimate
 * through the mask, so the rendering is filled from the first frame on.
 */
#include "posekit/headmodel/BackgroundEstimator.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/proto/ProtoArithmetic.h"
#include "posekit/image/proto/ProtoCreate.h"
#include "posekit/image/proto/ProtoFilter.h"

namespace HeadTrackerPack {

namespace {

using namespace ov::image;
using ov::geom::iRect2D;

// The estimate: the camera image blurred by a box of 2b + 1 pixels, b = columns / 20, its
// border pixels repeated beyond the image.
void initialise(const Image<GRAY_8U>& video_image, Image<GRAY_8U>& background)
{
  // For 640 columns b is 32 and the box 65 pixels wide; below 20 columns b is 0 and the box is a
  // single pixel. The work image has b extra pixels on each side, so the box never reads outside
  // it, even at the image's edge.
  const std::int32_t b = video_image.cols() / 20;
  const iRect2D interior(b, b, video_image.cols(), video_image.rows());
  Image<GRAY_8U> work(ov::vector::iVector2(video_image.cols() + 2 * b, video_image.rows() + 2 * b));
  ops::create::proto::copyReplicateBorder(video_image, video_image.rect(), b, b, work, work.rect());
  ops::filter::proto::filterBox(work, interior, ov::vector::iVector2(2 * b + 1, 2 * b + 1),
                                ov::vector::iVector2(b, b));
  ops::create::copy(work, interior, background, background.rect());
}

} // namespace

iRect2D BackgroundEstimator::headRect(const ov::projgeom::dEuclidean3D& current_pose,
                                      const coords::ImageTransformChain& video_chain,
                                      const iRect2D& render_rect,
                                      const ov::projgeom::dEuclidean3D& render_pose,
                                      const coords::ImageTransformChain& render_chain)
{
  const ov::vector::dVector2 c_render = render_chain.p_from_c(render_pose.translation());
  const ov::vector::dVector2 c_now = video_chain.p_from_c(current_pose.translation());
  // The middle of a rectangle is taken between its first and last pixel, hence the - 1: x = 100
  // with 51 columns gives 125. The shift is the difference of the two projected head origins, each
  // through its own image's chain.
  const ov::vector::dVector2 centre(
      render_rect.x() + (render_rect.cols() - 1) / 2.0 + c_now.x() - c_render.x(),
      render_rect.y() + (render_rect.rows() - 1) / 2.0 + c_now.y() - c_render.y());
  // Apparent size goes with 1 / z, and the 1.2 adds a margin. Drawn at z = 1 and now at z = 2, k
  // is 0.6 and a width of 100 becomes 60.
  const double k = 1.2 * render_pose.translation().z() / current_pose.translation().z();
  const ov::vector::iVector2 size(static_cast<std::int32_t>(render_rect.cols() * k),
                                  static_cast<std::int32_t>(render_rect.rows() * k));
  return iRect2D(centre, size);
}

void BackgroundEstimator::renderBackground(std::int32_t pyramid_level,
                                           const ov::projgeom::dEuclidean3D& current_pose,
                                           const Image<GRAY_8U>& video_image,
                                           const iRect2D& render_rect,
                                           const ov::projgeom::dEuclidean3D& render_pose,
                                           const Image<GRAY_8U>& render_image_mask,
                                           Image<GRAY_8U>& render_image)
{
  DEBUG_PRECONDITION(render_image_mask.size()==video_image.size());
  DEBUG_PRECONDITION(render_image.size()==video_image.size());

  // A new level gets a null entry here. A size change replaces the item rather than resizing it,
  // so a pointer handed out by item() keeps the old images.
  std::shared_ptr<CacheItem>& item = _cache[pyramid_level];
  if (!item || item->background.size() != video_image.size()) {
    item = std::make_shared<CacheItem>();
    item->background.resize(video_image.size());
    item->weights.resize(video_image.size());
  }

  if (!item->ready) {
    initialise(video_image, item->background);
    item->ready = true;
  } else {
    // The weights are refilled on each call because the head moves: an area it has left starts
    // adapting again. At weight 13, an estimate of 100 under a camera value of 200 moves to about
    // 105.
    ops::create::set<GRAY_8U>(kUpdateWeight, item->weights);
    iRect2D head = headRect(current_pose, video_image.transformChain(), render_rect, render_pose,
                            render_image.transformChain());
    if (head.intersect(item->weights.rect()))
      ops::create::set<GRAY_8U>(0, item->weights, head);
    ops::arithmetic::proto::addWeighted(video_image, item->weights, item->background);
  }
  item->background.setImageTransformChain(video_image.transformChain());
  ops::create::proto::copyMask(item->background, render_image_mask, 0, render_image);
}

std::shared_ptr<const BackgroundEstimator::CacheItem>
BackgroundEstimator::item(std::int32_t pyramid_level) const
{
  // Uses find, since operator[] would insert an empty entry and cannot be called on a const map.
  const auto it = _cache.find(pyramid_level);
  return it == _cache.end() ? nullptr : it->second;
}

} // namespace HeadTrackerPack
