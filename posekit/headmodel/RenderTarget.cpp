/*
 * Creates, copies and destroys render targets; only the copy has rules of its own.
 */
#include "posekit/headmodel/RenderTarget.h"

namespace HeadTrackerPack {

RenderTarget::RenderTarget() = default;

// Members missing from this list start from their defaults, so a new member is not copied until it
// is added here. other.mutex is not taken: the caller must keep the worker from writing meanwhile.
RenderTarget::RenderTarget(const RenderTarget& other)
    : unbound(other.unbound), cols(other.cols), rows(other.rows),
      pyramid_level(other.pyramid_level), spare(other.spare), rendered(other.rendered),
      rendered_updated(other.rendered_updated), background(other.background),
      background_updated(other.background_updated), template_depth(other.template_depth),
      template_values(other.template_values), template_updated(other.template_updated),
      feature_values(other.feature_values), feature_mask(other.feature_mask),
      feature_updated(other.feature_updated)
{
}

RenderTarget::~RenderTarget() = default;

} // namespace HeadTrackerPack
