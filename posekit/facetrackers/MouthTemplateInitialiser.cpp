/*
 * Turns chosen mouth points into template centres and ties each one to the head mesh.
 * Initialisation projects the points into the source image, replaces the first set with one
 * holding that image and pose, and then builds it. Building sends a viewing ray through each
 * centre, expressed in the head frame, to find the mesh point and its normal. Centres, head points
 * and normals share one index.
 */
#include "posekit/facetrackers/MouthTemplateInitialiser.h"

#include "posekit/headmodel/HeadMesh.h"

#include <stdexcept>

namespace FaceTrackerPack {

using ov::vector::dVector2;
using ov::vector::dVector3;

// An empty image rather than a null pointer, since image() dereferences it.
MouthTemplateSet::MouthTemplateSet() : _image(std::make_shared<const Image>()) {}

MouthTemplateSet::MouthTemplateSet(const Image& image, const Pose& pose)
    : _image(std::make_shared<const Image>(image)), _pose(pose)
{
}

void MouthTemplateSet::build(const std::vector<dVector2>& centres, FaceMeshPack::HeadMesh& head_model)
{
  _centres = centres;
  const auto& chain = _image->transformChain();
  // The inverse pose carries the rays into the head frame, where the mesh is intersected. They
  // share the camera centre as origin; directions take the rotation only.
  const dVector3 camera_centre = chain.w_from_c(dVector3(0.0, 0.0, 0.0));
  const Pose world_to_head = _pose.inverse();
  const dVector3 origin = world_to_head.transformPoint(camera_centre);
  _head_points.assign(centres.size(), dVector3(0.0, 0.0, 0.0));
  for (std::size_t i = 0; i < centres.size(); ++i) {
    const dVector3 direction = world_to_head.rotation().rotate(chain.w_dir_p(centres[i]));
    head_model.intersect(origin, direction, _head_points[i]);
  }
  _normals.resize(_head_points.size());
  for (std::size_t i = 0; i < _head_points.size(); ++i)
    _normals[i] = head_model.normalAt(_head_points[i]);
}

void MouthTemplateInitialiser::initialise(const MouthTemplateSet::Image& source,
                                          const MouthTemplateSet::Pose& pose,
                                          FaceMeshPack::HeadMesh& head_model,
                                          const std::vector<dVector3>& mouth_points,
                                          const std::vector<int>& template_point_indices)
{
  // Indices are checked while this local list fills, so a bad one throws before set 0 is touched.
  std::vector<dVector2> centres(template_point_indices.size());
  for (std::size_t j = 0; j < template_point_indices.size(); ++j) {
    const int index = template_point_indices[j];
    if (index < 0 || static_cast<std::size_t>(index) >= mouth_points.size())
      throw std::out_of_range("invalid vector<T> subscript");
    centres[j] = source.p_from_w(pose.transformPoint(mouth_points[static_cast<std::size_t>(index)]));
  }
  if (_template_sets.empty())
    _template_sets.emplace_back();
  _template_sets[0] = MouthTemplateSet(source, pose);
  _template_sets[0].build(centres, head_model);
}

int MouthTemplateInitialiser::numMouthTemplates() const noexcept
{
  return _template_sets.empty() ? 0 : static_cast<int>(_template_sets[0].centres().size());
}

} // namespace FaceTrackerPack
