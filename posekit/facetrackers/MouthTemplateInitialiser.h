#pragma once
// FaceTrackerPack::MouthTemplateInitialiser: the mouth templates, image patches of the
// viewer's own lips taken once from the image in which the face was found. Nothing is cut
// out: a MouthTemplateSet keeps a copy of that image, the head pose in it and, per template,
// its centre in the image, the point of the fitted head mesh under that centre and the mesh
// normal there; the template correlator warps the whole stored image around each template
// point into the current view.
//
// Values; not thread-safe (the mouth tracker uses them on its processor thread).

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace FaceMeshPack {
class HeadMesh;
}

namespace FaceTrackerPack {

class MouthTemplateSet
{
public:
  using Image = ov::image::Image<ov::image::GRAY_8U>;
  using Pose = ov::projgeom::Euclidean3D<double>;

  /// A 0 x 0 image, identity pose, empty lists.
  MouthTemplateSet();
  /// A pixel copy of the image (with its chain) and the pose; empty lists.
  MouthTemplateSet(const Image& image, const Pose& pose);

  /// Stores the centres (pixels of the image) and, for each, the head point where the viewing
  /// ray through it meets the mesh ((0, 0, 0) when it misses) and the mesh normal there.
  /// - throws the projection errors of the chain and the mesh errors of the head mesh.
  void build(const std::vector<ov::vector::dVector2>& centres, FaceMeshPack::HeadMesh& head_model);

  /// The source image; copies of a set share these pixels, which never change.
  const Image& image() const noexcept { return *_image; }
  const Pose& pose() const noexcept { return _pose; }
  const std::vector<ov::vector::dVector2>& centres() const noexcept { return _centres; }
  const std::vector<ov::vector::dVector3>& headPoints() const noexcept { return _head_points; }
  const std::vector<ov::vector::dVector3>& normals() const noexcept { return _normals; }

private:
  std::shared_ptr<const Image> _image;
  Pose _pose;
  std::vector<ov::vector::dVector2> _centres;
  std::vector<ov::vector::dVector3> _head_points;
  std::vector<ov::vector::dVector3> _normals;
};

class MouthTemplateInitialiser
{
public:
  /// Takes the templates: centre j is the projection (pose, then the image's chain) of mouth
  /// point template_point_indices[j]; set 0 is replaced by a set of this image and pose built
  /// from those centres. The mouth points are the 8 outer lip points in the head frame.
  /// - throws std::out_of_range "invalid vector<T> subscript" for an index outside the mouth
  ///   points (nothing changes then); the errors of MouthTemplateSet::build.
  void initialise(const MouthTemplateSet::Image& source, const MouthTemplateSet::Pose& pose,
                  FaceMeshPack::HeadMesh& head_model, const std::vector<ov::vector::dVector3>& mouth_points,
                  const std::vector<int>& template_point_indices);

  /// The number of centres of the first set; 0 without one.
  int numMouthTemplates() const noexcept;
  /// Empty until the first initialisation; the tracker uses only the first.
  const std::vector<MouthTemplateSet>& templateSets() const noexcept { return _template_sets; }

private:
  std::vector<MouthTemplateSet> _template_sets;
};

} // namespace FaceTrackerPack
