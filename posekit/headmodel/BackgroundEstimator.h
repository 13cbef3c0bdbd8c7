#pragma once
// HeadTrackerPack::BackgroundEstimator: a slowly updated picture of the scene behind the
// head, one per pyramid level, pasted into a rendering of the head model wherever the model
// was not drawn, so that templates cut at the silhouette carry the real background.
//
// A level's estimate starts as a box-blurred copy of the first camera image of that level
// (blur width 2 × (columns / 20) + 1), and again whenever the level's image size changes;
// afterwards every call moves it 13/256 of the way towards the camera image, except inside
// the rectangle where the head is expected now.
//
// No lock: one tracker owns it and calls it from its tracking thread.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"

#include <cstdint>
#include <map>
#include <memory>

namespace HeadTrackerPack {

class BackgroundEstimator
{
public:
  struct CacheItem
  {
    /// The estimate has been initialised.
    bool ready = false;
    /// The estimate; carries the camera image's chain.
    ov::image::Image<ov::image::GRAY_8U> background;
    /// The update weights of the last update, out of 256.
    ov::image::Image<ov::image::GRAY_8U> weights;
  };

  /// The weight of the camera image outside the head rectangle, out of 256.
  static constexpr std::uint8_t kUpdateWeight = 13;

  /// Initialises or updates the level's estimate from video_image and copies it into
  /// render_image wherever render_image_mask is 0. current_pose is the head pose expected
  /// in video_image's camera frame; render_rect and render_pose are those of the rendering
  /// (its crop rectangle and the pose it was drawn at).
  /// - requires, in this order: "render_image_mask.size()==video_image.size()",
  ///   "render_image.size()==video_image.size()"; nothing changes when one fails.
  void renderBackground(std::int32_t pyramid_level, const ov::projgeom::dEuclidean3D& current_pose,
                        const ov::image::Image<ov::image::GRAY_8U>& video_image,
                        const ov::geom::iRect2D& render_rect,
                        const ov::projgeom::dEuclidean3D& render_pose,
                        const ov::image::Image<ov::image::GRAY_8U>& render_image_mask,
                        ov::image::Image<ov::image::GRAY_8U>& render_image);

  /// The rectangle in which the head is expected now: the render rectangle moved by the
  /// shift of the head's origin in pixels and scaled by 1.2 × z_render / z_now.
  static ov::geom::iRect2D headRect(const ov::projgeom::dEuclidean3D& current_pose,
                                    const ov::image::coords::ImageTransformChain& video_chain,
                                    const ov::geom::iRect2D& render_rect,
                                    const ov::projgeom::dEuclidean3D& render_pose,
                                    const ov::image::coords::ImageTransformChain& render_chain);

  /// The level's estimate, null when it has none.
  std::shared_ptr<const CacheItem> item(std::int32_t pyramid_level) const;

private:
  std::map<std::int32_t, std::shared_ptr<CacheItem>> _cache;
};

} // namespace HeadTrackerPack
