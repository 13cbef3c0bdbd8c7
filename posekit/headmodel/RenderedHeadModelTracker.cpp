/*
 * Keeps the head model, the renderer and the textured mesh renderer in step under _mutex, and
 * derives the list of candidate vertices from the model's face mesh. Separate helpers choose a
 * pyramid level from the projected face size and shrink a pose's rotation; they store nothing in
 * the tracker.
 */
#include "posekit/headmodel/RenderedHeadModelTracker.h"

#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingFeaturePicking.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/numerics/Kinematics.h"
#include "posekit/numerics/RoundHalfEven.h"
#include "posekit/rendering/TriMesh.h"

#include <algorithm>
#include <cmath>

namespace HeadTrackerPack {

using ov::projgeom::dEuclidean3D;

RenderedHeadModelTracker::RenderedHeadModelTracker(std::shared_ptr<RdHeadTrackerSettings> settings)
    : HeadModelTracker(std::move(settings)),
      _textured_mesh_renderer(std::make_shared<RenderedHeadModelPack::TexturedMeshRenderer>())
{
}

RenderedHeadModelTracker::~RenderedHeadModelTracker() = default;

void RenderedHeadModelTracker::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  ov::thread::Lock lock(_mutex);
  // Taken before the base setter runs, because afterwards _head_model may already be the new model
  // and the change would go unnoticed.
  const bool changed = head_model != _head_model;
  HeadModelTracker::setHeadModel(head_model);
  // The textured mesh renderer dresses the model's face mesh with its view textures.
  _textured_mesh_renderer->setHeadModel(
      std::const_pointer_cast<RenderedHeadModelPack::HeadModelV1>(head_model));
  if (!changed)
    return;
  // The list is rebuilt only for a different model, which must be non-null and have a face mesh.
  const std::vector<std::uint32_t> candidates = HeadTrackerPack::candidateVertices(
      head_model->mesh()->faceMesh()->vertices().size(), RenderPack::HeadModelMesh::trackingVertexIds());
  _candidate_vertices.assign(candidates.begin(), candidates.end());
}

std::shared_ptr<RenderPack::Renderer> RenderedHeadModelTracker::renderer() const
{
  ov::thread::Lock lock(_mutex);
  return _renderer;
}

void RenderedHeadModelTracker::setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer)
{
  ov::thread::Lock lock(_mutex);
  _textured_mesh_renderer->setRenderer(renderer);
  _renderer = renderer;
}

std::shared_ptr<RenderedHeadModelPack::TexturedMeshRenderer>
RenderedHeadModelTracker::texturedMeshRenderer() const
{
  ov::thread::Lock lock(_mutex);
  // The lock covers the copying of the handle, not what the caller then does with the renderer.
  return _textured_mesh_renderer;
}

int RenderedHeadModelTracker::computePyramidLevel(const ov::image::ImagePyramid& pyramid,
                                                  const dEuclidean3D& pose,
                                                  std::optional<int> previous_level) const
{
  const ov::vector::iVector2 size = pyramid.sourceImageSize();
  const double q = std::min(size.x() / 100.0, size.y() / 100.0);
  const ov::geom::iRect2D head =
      _textured_mesh_renderer->faceBoundingRect(pyramid.sourceImage()->transformChain(), pose);
  // Integer division drops the remainder: a 250 by 300 face gives 275 / 100 = 2, hence level 1 if
  // the image is large enough. A mean side under 100 gives 0, whose log2 is minus infinity and
  // ends as level 0.
  const std::int32_t d = ((head.cols() + head.rows()) / 2) / 100;
  return pyramidLevelFor(std::log2(std::min(static_cast<double>(d), q)), previous_level);
}

int RenderedHeadModelTracker::pyramidLevelFor(double lambda, std::optional<int> previous_level)
{
  // Plain rounding would switch at a distance of 0.5; holding on up to 0.6 stops flicker between
  // two levels. A lambda of 1.585 stays at a previous level 1, but gives 2 with no previous level.
  if (previous_level && std::fabs(lambda - *previous_level) < 0.6)
    return *previous_level;
  return static_cast<int>(ov::math::roundHalfEven(std::max(lambda, 0.0)));
}

dEuclidean3D RenderedHeadModelTracker::dampVerticalRotation(const dEuclidean3D& pose)
{
  const auto& q = pose.rotation();
  if (q.w() == 1.0 && q.x() == 0.0 && q.y() == 0.0 && q.z() == 0.0)
    return pose;
  ov::vector::dVector3 rho = ov::kinematics::toRotationVector(q);
  const double norm = std::sqrt(rho.x() * rho.x() + rho.y() * rho.y() + rho.z() * rho.z());
  // Avoids dividing by zero below.
  if (norm == 0.0)
    return pose;
  // c is the y axis's share of the rotation, and the factor comes to 1 - 0.05c. The whole vector
  // is scaled, so the axis is kept and only the angle shrinks: (0.3, 0.4, 0) has c = 0.8 and
  // factor 0.96, giving (0.288, 0.384, 0). A rotation with no y part is unchanged.
  const double c = std::fabs(rho.y()) / norm;
  rho *= (1.0 - c) + 0.95 * c;
  return dEuclidean3D(ov::kinematics::fromRotationVector(rho), pose.translation());
}

} // namespace HeadTrackerPack
