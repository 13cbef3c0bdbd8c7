#pragma once
// FaceTrackerPack::MouthTemplateCorrelator: turns the mouth templates into correlation
// surfaces for the current frame. Each template is warped from the image in which it was
// taken into the geometry of the current view (the plane through its head point with the
// mesh normal there, seen under both poses), and its normalised cross-correlation over a
// search rectangle of the current mouth-region image, around where its mouth point is
// expected, becomes its surface. The contour fitter samples the surfaces through their
// transform chains.
//
// Bound to the mouth tracker's thread; one NCC workspace serves every surface of every frame.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace HeadModelPack {
class MouthV2;
}
namespace ov::image::ops::stats {
struct NccWorkspace;
}

namespace FaceTrackerPack {

class MouthTemplateInitialiser;

class MouthTemplateCorrelator
{
public:
  using Image = ov::image::Image<ov::image::GRAY_8U>;
  using Surface = ov::image::Image<ov::image::GRAY_32F>;
  using SurfacePtr = std::shared_ptr<Surface>;
  using Pose = ov::projgeom::Euclidean3D<double>;
  using Outline = std::array<ov::vector::fVector2, 4>;

  /// Search size 15, template size 17, a new workspace, empty debug lists.
  MouthTemplateCorrelator();
  ~MouthTemplateCorrelator();

  /// S: the search range in pixels.
  std::uint32_t searchSize() const noexcept { return _search_size; }
  void setSearchSize(std::uint32_t size) noexcept { _search_size = size; }
  /// T: the side of a warped template in pixels.
  std::uint32_t templateSize() const noexcept { return _template_size; }
  void setTemplateSize(std::uint32_t size) noexcept { _template_size = size; }

  /// One surface per template of the first set (nothing happens without a set): the
  /// templates, centred on their head points plus the offsets, warped into the current view
  /// and correlated around the previous mouth's outer points plus the offsets.
  /// - requires (fatal): "mouth_template_initialiser.numMouthTemplates() ==
  ///   (int)search_region_scales.size()" and "... == (int)h_template_offsets.size()".
  void correlateMouthTemplates(const MouthTemplateInitialiser& mouth_template_initialiser,
                               const Pose& current_pose, const Image& current_image,
                               const std::vector<double>& search_region_scales,
                               const std::vector<double>& template_size_factors,
                               const std::vector<ov::vector::dVector3>& h_template_offsets,
                               const HeadModelPack::MouthV2& previous_mouth,
                               std::vector<SurfacePtr>& surfaces, bool debug);

  /// Warped template i: T × size factor i pixels square, template point i at ((T − 1) / 2,
  /// (T − 1) / 2), its chain the template image's plus the warp. A geometry or image error
  /// ends the work on that template alone (left empty when it came before the sizing; a
  /// point mapped to infinity is one).
  /// - requires (fatal): "h_points.size() == h_normals.size()"; std::out_of_range for too few
  ///   size factors.
  void warpTemplates(const Image& template_image, const Image& current_image, const Pose& template_pose,
                     const Pose& current_pose, const std::vector<ov::vector::dVector3>& h_points,
                     const std::vector<ov::vector::dVector3>& h_normals,
                     const std::vector<double>& template_size_factors,
                     std::vector<std::shared_ptr<Image>>& warped_templates, bool debug);

  /// Surface i: the NCC of warped template i over the (S + T) × (V + T) rectangle (V = S ×
  /// scale i, truncated) centred on the predicted template centre; its chain takes lens points
  /// of a mouth point to the correlation of the template placed at that point plus the offset.
  /// A rectangle leaving the image, an empty or flat template gives an empty surface.
  /// - requires (fatal): "h_points.size() == warped_templates.size()" and "h_points.size() ==
  ///   h_template_offsets.size()"; std::out_of_range for too few scales.
  void correlateTemplates(const Image& current_image,
                          const std::vector<std::shared_ptr<Image>>& warped_templates,
                          const Pose& current_pose, const std::vector<ov::vector::dVector3>& h_points,
                          const std::vector<ov::vector::dVector3>& h_template_offsets,
                          const std::vector<double>& search_region_scales,
                          std::vector<SurfacePtr>& surfaces, bool debug);

  /// Debug lists of the last call in debug mode, one entry per template: the warped
  /// template's corners in lens coordinates, (S, V), and the predicted centre in pixels.
  const std::vector<Outline>& templateOutlines() const noexcept { return _template_outlines; }
  const std::vector<ov::vector::iVector2>& searchRanges() const noexcept { return _search_ranges; }
  const std::vector<ov::vector::dVector2>& searchCentres() const noexcept { return _search_centres; }

private:
  std::uint32_t _search_size;
  std::uint32_t _template_size;
  std::shared_ptr<ov::image::ops::stats::NccWorkspace> _workspace;
  std::vector<Outline> _template_outlines;
  std::vector<ov::vector::iVector2> _search_ranges;
  std::vector<ov::vector::dVector2> _search_centres;
};

} // namespace FaceTrackerPack
