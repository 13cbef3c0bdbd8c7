#pragma once
// Finds one eyebrow of one face once the level-1 search has placed the head model on it,
// as the mouth searcher finds the lips: a mean eyebrow is placed on the head model between
// two head landmarks, projected into the frame with the head pose, refined in the image
// with the eyebrow CLM (ClmFitter.h) and explained by three shape coefficients of a
// head-frame eyebrow seen through the head pose. enforceSymmetry then makes a left and a
// right eyebrow mirror images of each other.
//
// The eyebrow has 5 points in head coordinates (metres): 0 and 1 the anchors, placed on
// the two landmarks, 2 to 4 on the brow. It lies on z = 3.33 x² − 0.00424, 0.007 deeper
// from point 2 on.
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

struct EyebrowV2
{
  EyebrowV2();
  /// 5 points; _h_shape from the PCA shape, its normals, _error DBL_MAX, a zero offset.
  EyebrowV2(const std::vector<ov::vector::dVector2>& pca_shape,
            const ov::matrix::dMatrix3x3& pca_to_hxy);

  std::int32_t _num_points = 5;
  /// The similarity (row-major, homogeneous) from the PCA frame to head x, y.
  ov::matrix::dMatrix3x3 _pca_to_hxy;
  std::vector<ov::vector::dVector2> _pca_shape;
  std::vector<ov::vector::dVector2> _image_points;
  std::vector<ov::vector::dVector3> _h_shape;
  std::vector<ov::vector::dVector3> _h_normals;
  /// DBL_MAX until a head-frame fit has run, then 0.
  double _error = DBL_MAX;
  /// Added to the projected points before the CLM fit.
  ov::vector::dVector2 _image_offset;

  /// The unit surface normal at each point of _h_shape: the direction (6.66 x, 0, −1).
  void computeNormals();
  /// The image points of _h_shape.
  void project(const ov::image::coords::ImageTransformChain& chain,
               const ov::projgeom::Euclidean3D<double>& pose,
               std::vector<ov::vector::dVector2>& points) const;

  /// The exact similarity taking PCA points 0 and 1 onto the head x, y of landmarks 0 and 1.
  /// - requires: "landmarks.size() >= 2", "pca_shape.size() >= 2" and PCA points 0 and 1
  ///   apart ("delta > 0.0").
  static ov::matrix::dMatrix3x3 similarity(const std::vector<ov::vector::dVector2>& pca_shape,
                                           const std::vector<ov::vector::dVector3>& landmarks);
  /// Each PCA point to head x, y, on the eyebrow surface.
  static std::vector<ov::vector::dVector3>
  pcaToHead(const std::vector<ov::vector::dVector2>& pca_shape,
            const ov::matrix::dMatrix3x3& pca_to_hxy);
  /// Each head point's x, y back into the PCA frame.
  static std::vector<ov::vector::dVector2>
  headToPca(const std::vector<ov::vector::dVector3>& h_shape,
            const ov::matrix::dMatrix3x3& pca_to_hxy);

  /// Averages each brow point of one eyebrow with the mirror image (x negated) of its partner
  /// on the other (point i with point n − i + 1, for i from 2), makes the partner that mirror
  /// image, and brings both eyebrows' normals, PCA shapes and image points up to date. Points
  /// 0 and 1 are kept.
  /// - requires: "left_eyebrow_h_shape.size() == right_eyebrow_h_shape.size()".
  static void enforceSymmetry(const ov::image::coords::ImageTransformChain& chain,
                              const ov::projgeom::Euclidean3D<double>& pose, EyebrowV2& left,
                              EyebrowV2& right);
};

class EyebrowSearcherV2
{
public:
  /// Side 0 reads "right_eyebrow_clm_model" and "right_eyebrow_shape_model" of the level-1
  /// bundle that bundle_list selects, any other side the "left_" ones. When either is missing
  /// it logs, at a logging level above 0, the warning "Eyebrow searching disabled - no
  /// resources could be loaded" and stays disabled.
  /// - throws LoadException when a model is there but unreadable.
  EyebrowSearcherV2(int side, const ov::string::String& bundle_list);
  /// A searcher on models in hand (enabled).
  EyebrowSearcherV2(std::shared_ptr<const LinearShapeTextureModel> eyebrow_clm,
                    std::shared_ptr<const LinearShapeModel2Dd> eyebrow_shape_model);

  bool enabled() const noexcept { return _enabled; }
  const LinearShapeModel2Dd* shapeModel() const noexcept { return _shape_model.get(); }

  /// Replaces the eyebrow by the one found in the frame; a disabled searcher leaves it as it
  /// was. A failure of the head-frame fit gives the mean eyebrow on the anchors, with the
  /// CLM's points as the image points.
  /// - requires: "landmarks.size() >= 2" (entries 0 and 1 are the anchors).
  void search(const ov::image::ImagePyramid& pyramid, const ov::projgeom::Euclidean3D<double>& pose,
              const std::vector<ov::vector::dVector3>& landmarks, EyebrowV2& eyebrow) const;

private:
  std::array<double, 4> _start_coefficients{0.0, 0.0, 0.0, 0.0};
  std::unique_ptr<ClmFitter> _fitter;
  std::shared_ptr<const LinearShapeModel2Dd> _shape_model;
  bool _enabled = false;
};

} // namespace ov_ks_fsv2::kelp
