#pragma once
// FaceTrackerPack::MouthFittingCost: the cost of one candidate lip contour (the 14 projected
// points of a mouth record, lens-image coordinates); lower is better. Two kinds of evidence:
// each template point should land on the peak of its correlation surface, and the mouth
// opening bounded by the inner lip should be darker than, and differ in edge strength from, a
// band around it, measured in a 75 x 60 mouth image warped out of the frame (columns along
// the head's −x axis, rows along its −y axis, over 0.14 × 0.10 m around (0, −0.09, −0.02)).
//
// Per frame: setCostSurfaces, then prepareMouthImages, then any number of cost calls. A cost
// that cannot be computed is the largest double, which never wins. Bound to the mouth
// processor's thread.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <vector>

namespace FaceTrackerPack {

class MouthFittingCost
{
public:
  using Surface = ov::image::Image<ov::image::GRAY_32F>;
  using SurfacePtr = std::shared_ptr<Surface>;
  using Pose = ov::projgeom::Euclidean3D<double>;

  /// The contour points (0 to 7 from the mouth tracker) that carry correlation surfaces, in
  /// the surfaces' order.
  explicit MouthFittingCost(const std::vector<int>& template_point_indices);

  /// The frame's surfaces (GRAY_32F, addressed through their chains) and their maxima (0 for
  /// one without pixels).
  void setCostSurfaces(const std::vector<SurfacePtr>& surfaces);
  /// Warps the frame's mouth region into the mouth image (its chain takes the frame's lens
  /// points to its pixels) and builds the brightness and gradient images, and with the fast
  /// method their integrals. The accurate-method setting read here governs the frame.
  void prepareMouthImages(const ov::image::Image<ov::image::GRAY_8U>& image, const Pose& head_pose);

  /// 2 × surfaceCost + gradient cost + brightness cost.
  /// - throws std::out_of_range "invalid vector<T> subscript" for a contour of fewer than 14
  ///   points, an index outside it, or more surfaces than indices.
  double cost(const std::vector<ov::vector::dVector2>& points, const std::vector<double>& angles);
  /// The mean over the template points facing the camera (angle below 85 degrees) of
  /// surface maximum − the largest value in the n × n window around the point, or the outside
  /// cost for a window without pixels; the largest double when no point faces the camera.
  double surfaceCost(const std::vector<ov::vector::dVector2>& points, const std::vector<double>& angles);
  /// The gradient and brightness contrast of the inner-lip region against its surrounding band;
  /// each stays the largest double when a region is empty or a mean is 0 (and, with the accurate
  /// method, when both regions hold as many pixels).
  void appearanceCosts(const std::vector<ov::vector::dVector2>& points, double& gradient_cost,
                       double& brightness_cost);

  /// The current mouth image (a debug view), with its chain.
  const ov::image::Image<ov::image::GRAY_8U>& mouthImage() const noexcept { return _mouth_image; }
  /// Whether the current frame uses the accurate method.
  bool accurateMethod() const noexcept { return _accurate; }

private:
  void fastAppearanceCosts(double& gradient_cost, double& brightness_cost);
  void accurateAppearanceCosts(const std::vector<ov::vector::dVector2>& points, double& gradient_cost,
                               double& brightness_cost);

  std::vector<SurfacePtr> _cost_surfaces;
  std::vector<float> _surface_maxima;
  ov::image::Image<ov::image::GRAY_8U> _mouth_image;
  ov::image::Image<ov::image::GRAY_32F> _brightness_image;
  ov::image::Image<ov::image::GRAY_32F> _gradient_image;
  ov::image::Image<ov::image::GRAY_8U> _scaled_gradient_image;
  ov::image::Image<ov::image::GRAY_32S> _gradient_integral;
  ov::image::Image<ov::image::GRAY_32S> _brightness_integral;
  std::vector<ov::vector::dVector2> _template_points;
  std::vector<int> _template_point_indices;
  std::vector<ov::vector::dVector2> _inner_lip;
  std::vector<ov::vector::dVector2> _outer_lip;
  bool _accurate = false;
  bool _mouth_valid = false;
};

} // namespace FaceTrackerPack
