#pragma once
// The transform chain that every image carries: how a point of the world
// reaches a pixel of that image.
//
// Five frames, always in this order (see CoordTransformInterface.h for the
// letters): w -> c by a list of 3-D transforms (as a rule one rigid pose),
// c -> u by a projection, u -> l by an optional lens distortion, and l -> p
// by a list of 2-D transforms (as a rule homographies). Geometric image
// operations keep the chain right by appending 2-D transforms at the pixel
// end; cameras set the lens and the world-to-camera pose.
//
// Every transform handed to a chain is cloned; copies of a chain are deep.
//
// Threading: a chain has no lock. Mappings and queries change nothing, so a
// chain may be read from several threads at once, but not read while it is
// edited. The two pixel-shape tolerances are process-wide atomics.

#include "posekit/image/CoordTransformInterface.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Transform3DParameters.h"

#include <memory>

namespace ov::image::coords {

class ChainedTransform2D;
class ChainedTransform3D;
class ImageTransformChainImpl;
class LensParameters;

class ImageTransformChain final : public CoordTransformInterface
{
public:
  /// Empty: no 3-D transform, no projection, no distortion, no 2-D
  /// transform, an empty name.
  ImageTransformChain();
  /// As setLensParameters(lens).
  explicit ImageTransformChain(const LensParameters& lens);
  /// As setLensParameters(lens), then setWorldToCameraTransform(pose).
  ImageTransformChain(const LensParameters& lens, const ov::geom::Transform3DParameters& pose);
  ImageTransformChain(const ImageTransformChain& other);
  /// A deep copy of other replaces everything; safe on itself.
  ImageTransformChain& operator=(const ImageTransformChain& other);
  ~ImageTransformChain() override;

  /// other is a chain with an equal name, equal 2-D and 3-D lists (members
  /// equal pairwise in order) and projections and distortions both absent
  /// or both present and equal.
  bool equals(const CoordTransformInterface& other) const override;
  std::unique_ptr<CoordTransformInterface> clone() const override;
  ov::string::String name() const override;
  void setName(const ov::string::String& name) override;

  // -- Building. A call that throws leaves the chain as it was.

  /// A clone of t becomes the projection, replacing the old one; null
  /// removes it.
  /// throws: std::bad_cast when t is not a ProjectionTransform.
  void setProjectionTransform(const CoordTransformInterface* t);
  /// A clone of t becomes the distortion; null removes it.
  /// throws: std::bad_cast when t is not a CoordTransform2D.
  void setDistortionTransform(const CoordTransformInterface* t);
  /// Places t at the pixel end of the 2-D list. With merge, when t and the
  /// last member are both homographies, the last member's forward matrix
  /// becomes F_t F_last (a point passes the old member first, then t) and
  /// keeps its name; otherwise a clone of t is appended.
  /// throws: std::bad_cast when t is not a CoordTransform2D;
  /// TransformException when a merged product is singular.
  void appendTransform(const CoordTransformInterface& t, bool merge);
  /// Places t at the world end of the 3-D list. With merge, when t and the
  /// first member are both rigid, the first member's pose becomes
  /// first o t (t acts first); otherwise a clone of t is inserted first.
  /// throws: std::bad_cast when t is not a CoordTransform3D.
  void prependTransform3D(const CoordTransformInterface& t, bool merge);
  /// Empties the 3-D list; then, unless pose is exactly the identity
  /// (1, 0, 0, 0, 0, 0, 0), holds one EuclideanTransform3D of it.
  /// throws: the unit-norm check of a quaternion that is not of unit norm.
  void setWorldToCameraTransform(const ov::geom::Transform3DParameters& pose);
  /// The projection becomes the LinearProjectionTransform of K = [[fx, skew,
  /// ox], [0, fy, oy], [0, 0, 1]]; the distortion is removed and, when k1,
  /// k2 or k5 is not 0, becomes a GenericDistortionTransform of K and the
  /// radial polynomial 1, 0, k1, 0, k2, 0, k5 without its trailing zeros.
  /// The lists and the name are not touched.
  /// requires: "lp.k3() == 0.0", "lp.k4() == 0.0".
  /// throws: TransformException when K is singular.
  void setLensParameters(const LensParameters& lp);
  /// Deletes everything and empties the name.
  void clear() noexcept;

  // -- Reading.

  /// The owned projection and distortion, or null.
  const ProjectionTransform* projectionTransform() const noexcept;
  const CoordTransform2D* distortionTransform() const noexcept;
  const ChainedTransform2D& chainedTransform2D() const noexcept;
  const ChainedTransform3D& chainedTransform3D() const noexcept;
  /// K of the projection.
  /// throws: TransformException "Projection transform not set or not a
  /// linear projection."
  ov::matrix::dMatrix3x3 u_K_c() const;
  /// One homography equal to the 2-D list: forward F_last ... F_first (the
  /// identity for an empty list), empty name.
  /// throws: TransformException "ImageTransformChainImpl contains non
  /// HomographyTransform objects in 2d chain".
  HomographyTransform l_H_p() const;
  /// The pose equal to the 3-D list (the identity when it is empty).
  /// throws: TransformException "ImageTransformChainImpl contains unexpected
  /// 3D transform" when a member is not rigid.
  ov::geom::Transform3DParameters worldToCameraTransform() const;

  // -- Tests.

  /// The projection is a LinearProjectionTransform.
  bool hasLensParameters() const noexcept;
  bool hasLensDistortion() const noexcept;
  /// No distortion is set.
  bool isLinear() const noexcept;
  bool isEmpty() const noexcept;

  /// With K = u_K_c() and r = |K01 / K00| (or |K00 / K01| when |K01| is the
  /// larger): r >= tolerance / 100. Throws as u_K_c.
  bool hasSkew(double tolerancePercent) const;
  /// The one-column and one-row steps at the principal point, in
  /// normalised coordinates and without the distortion, are as long as
  /// each other (the row step measured perpendicular to the column step):
  /// |shorter / longer - 1| < tolerance / 100.
  /// throws: the u_proj_c and c_dir_u failures without a projection; the
  /// 2-D list's failures.
  bool hasSquarePixels(double tolerancePercent) const;
  /// False when a distortion is set, without evaluating the pixel tests;
  /// otherwise hasSquarePixels(square) and, only when that holds,
  /// !hasSkew(skew).
  bool isRectified(double squareTolerancePercent, double skewTolerancePercent) const;
  /// The same with the process-wide tolerances.
  bool hasSkew() const;
  bool hasSquarePixels() const;
  bool isRectified() const;
  /// isRectified() under its other name.
  bool isSimplePinhole() const;

  /// The process-wide tolerances in percent, 5.0 each until changed.
  static double squarePixelTolerance() noexcept;
  static double skewTolerance() noexcept;
  /// requires: "percent >= 0.0".
  static void setSquarePixelTolerance(double percent);
  static void setSkewTolerance(double percent);

  // -- Mappings. Points of w and c and directions are 3-vectors, points of
  // u, l and p 2-vectors. An empty list maps everything to itself, a
  // missing distortion is the identity. The mappings through the projection
  // throw TransformException "ImageTransformChainImpl::u_proj_c() -
  // projection transform has not been set" (or "...::c_dir_u() - ...")
  // without one; the transforms' own failures pass through.

  ov::vector::dVector3 c_from_w(const ov::vector::dVector3& w) const;
  ov::vector::dVector3 w_from_c(const ov::vector::dVector3& c) const;
  ov::vector::dVector2 u_proj_c(const ov::vector::dVector3& c) const;
  ov::vector::dVector3 c_dir_u(const ov::vector::dVector2& u) const;
  ov::vector::dVector2 l_from_u(const ov::vector::dVector2& u) const;
  ov::vector::dVector2 u_from_l(const ov::vector::dVector2& l) const;
  ov::vector::dVector2 p_from_l(const ov::vector::dVector2& l) const;
  ov::vector::dVector2 l_from_p(const ov::vector::dVector2& p) const;
  ov::vector::dVector3 w_dir_c(const ov::vector::dVector3& c) const;
  ov::vector::dVector2 u_from_w(const ov::vector::dVector3& w) const;
  ov::vector::dVector2 l_from_w(const ov::vector::dVector3& w) const;
  ov::vector::dVector2 l_from_c(const ov::vector::dVector3& c) const;
  ov::vector::dVector2 p_from_u(const ov::vector::dVector2& u) const;
  ov::vector::dVector2 p_from_w(const ov::vector::dVector3& w) const;
  ov::vector::dVector2 p_from_c(const ov::vector::dVector3& c) const;
  ov::vector::dVector3 c_dir_l(const ov::vector::dVector2& l) const;
  ov::vector::dVector3 c_dir_p(const ov::vector::dVector2& p) const;
  ov::vector::dVector3 w_dir_u(const ov::vector::dVector2& u) const;
  ov::vector::dVector3 w_dir_l(const ov::vector::dVector2& l) const;
  ov::vector::dVector3 w_dir_p(const ov::vector::dVector2& p) const;

private:
  std::unique_ptr<ImageTransformChainImpl> _impl;
};

} // namespace ov::image::coords
