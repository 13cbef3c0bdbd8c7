#pragma once
// Finds the lips of one face once the level-1 search has placed the head model on it: a
// mean mouth is placed on the head model between the two mouth-corner landmarks, projected
// into the frame with the head pose, refined in the image with the lips CLM (ClmFitter.h),
// and explained by three lips shape coefficients of a head-frame mouth that, seen through
// the head pose, covers the refined contour.
//
// The mouth has 14 points in head coordinates (metres): 0 and 4 the corners, 1 to 3 the
// upper and 5 to 7 the lower outer lip, 8 to 10 the upper and 11 to 13 the lower inner lip
// (8 faces 13, 9 faces 12, 10 faces 11). It lies on the surface
// z = 25 x² − 0.035587 − (y − offset) / tan 70°.
//
// The searcher owns its models for its lifetime and only reads them during search;
// reentrant, bound to the face searcher's thread by use.

#include "posekit/facefeatures/ClmFitter.h"
#include "posekit/facefeatures/LinearShapeModel.h"
#include "posekit/foundation/String.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cfloat>
#include <memory>
#include <vector>

namespace ov::image {
class ImagePyramid;
}

namespace ov_ks_fsv2::kelp {

/// The mouth surface's tangent and height offset.
struct MouthSurface
{
  /// tan 70°.
  double tangent = 2.7474774194546216;
  double offset = 0.0;
};

/// The homogeneous plane transform from the lips shape model's frame to head x, y that a
/// mouth, an eyebrow and the head model's mouth start with, row by row
/// (-0.079, 0.0007, 0.0006; -0.0007, -0.079, -0.066; 0, 0, 1).
const ov::matrix::dMatrix3x3& mouthShapeTransform();

/// One mouth: its 2D lips shape (the lips shape model's frame), the similarity from that
/// frame to head x, y, and the head-frame mouth on the mouth surface.
struct MouthV2
{
  MouthV2();
  /// _h_shape from the PCA shape, its normals, _error DBL_MAX, a zero offset.
  MouthV2(const std::vector<double>& coefficients,
          const std::vector<ov::vector::dVector2>& pca_shape,
          const ov::matrix::dMatrix3x3& pca_to_hxy, const MouthSurface& surface);

  /// The similarity (row-major, homogeneous) from the PCA frame to head x, y.
  ov::matrix::dMatrix3x3 _pca_to_hxy;
  MouthSurface _surface;
  std::vector<double> _coefficients;
  std::vector<ov::vector::dVector2> _pca_shape;
  std::vector<ov::vector::dVector3> _h_shape;
  std::vector<ov::vector::dVector3> _h_normals;
  /// DBL_MAX until a head-frame fit has run, then 0.
  double _error = DBL_MAX;
  /// Added to the projected points before the CLM fit.
  ov::vector::dVector2 _image_offset;

  /// The unit surface normal at each point of _h_shape: the direction (50 x, 0, −1).
  void computeNormals();
  /// The image points of _h_shape.
  void project(const ov::image::coords::ImageTransformChain& chain,
               const ov::projgeom::Euclidean3D<double>& pose,
               std::vector<ov::vector::dVector2>& points) const;

  /// Maps each PCA point to head x, y and puts it on the surface; a lower inner lip that
  /// crosses the upper one at any pair closes all three pairs at their midpoints.
  /// - check: "h_shape.size() >= 14".
  static void pca_shape_2_h_shape(const std::vector<ov::vector::dVector2>& pca_shape,
                                  const ov::matrix::dMatrix3x3& pca_to_hxy,
                                  const MouthSurface& surface,
                                  std::vector<ov::vector::dVector3>& h_shape);
  /// The similarity taking PCA points 0 and 4 onto the head x, y of landmarks 4 and 5, and
  /// the surface through the corners' mean depth at their mean height.
  /// - requires: "landmarks.size() >= 6", "pca_shape.size() >= 5", and distinct corners on
  ///   both sides ("corners_apart").
  static void computeTransform_pca_2_hxy(const std::vector<ov::vector::dVector2>& pca_shape,
                                         const std::vector<ov::vector::dVector3>& landmarks,
                                         ov::matrix::dMatrix3x3& pca_to_hxy, MouthSurface& surface);
};

class MouthSearcher
{
public:
  /// Reads "lips_clm_model" and "lips_shape_model" of the level-1 bundle that bundle_list
  /// selects. When either is missing it logs, at a logging level above 0, the warning
  /// "Mouth searching disabled - no resources could be loaded" and stays disabled.
  /// - throws LoadException when a model is there but unreadable.
  explicit MouthSearcher(const ov::string::String& bundle_list);
  /// A searcher on models in hand (enabled).
  MouthSearcher(std::shared_ptr<const LinearShapeTextureModel> lips_clm,
                std::shared_ptr<const LinearShapeModel2Dd> lips_shape_model);

  bool enabled() const noexcept { return _enabled; }
  /// The start coefficients in standard deviations: −0.55, 0, 0.3, 0.
  const std::array<double, 4>& startCoefficients() const noexcept { return _start_coefficients; }
  /// The start coefficients as shape model weights (times the deviations of bases 0 to 3).
  /// - requires: an enabled searcher.
  std::vector<double> startShapeWeights() const;

  /// Replaces the mouth by the one found in the frame; a disabled searcher leaves it as it
  /// was. A failure of the head-frame fit gives the mean lips on the corners.
  /// - requires: "landmarks.size() >= 6" (entries 4 and 5 are the mouth corners).
  void search(const ov::image::ImagePyramid& pyramid, const ov::projgeom::Euclidean3D<double>& pose,
              const std::vector<ov::vector::dVector3>& landmarks, MouthV2& mouth) const;

private:
  std::array<double, 4> _start_coefficients{-0.55, 0.0, 0.3, 0.0};
  std::unique_ptr<ClmFitter> _fitter;
  std::shared_ptr<const LinearShapeModel2Dd> _shape_model;
  bool _enabled = false;
};

} // namespace ov_ks_fsv2::kelp
