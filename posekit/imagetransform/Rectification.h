#pragma once
// Rectification: from an image whose chain describes lens distortion, skewed or
// non-square pixels to the same view through an ideal pinhole camera, whose
// chain says exactly that (a linear projection with square pixels and no skew,
// no distortion, no 2-D transforms: isRectified()).
//
// rectify chooses the cheapest correct method for the source chain C, reading
// hasLensDistortion, hasSkew and hasSquarePixels in this order:
//   1. no distortion: a warp when C has skew, otherwise rectifySquare;
//   2. a distortion, which must be a GenericDistortionTransform ("distortion_transform"),
//      whose polynomial is c0, c1, ...: radial undistortion (UndistortRadial.h) when, in this
//      order, there are at least 3 coefficients, c0 is 1 and c1 is 0, there are exactly 3 or
//      exactly 5 with c3 0 (ov::math::isEqual, 3 ulps), C's 2-D list is empty, C has no skew
//      and square pixels; the map is not touched then;
//   3. otherwise the map: built from the source when still empty, then remapped (linear).
//
// The rectified camera (map and warp paths). Kp = G K is the source's pixel-frame camera
// matrix, with G the forward homography of C's 2-D list (l_H_p) and K C's camera matrix. The
// pixel aspect ratio decides the size (squarePixelSize), and
//   Knew = [[s f, 0, ox'], [0, t f, oy'], [0, 0, 1]],  f = max(|Kp00|, |Kp11|),
// s and t the signs of Kp00 and Kp11 (a mirrored source stays mirrored), ox' and oy' Kp02 and
// Kp12 scaled by the size ratios. H = K Knew^-1 takes a rectified pixel to the source's
// undistorted point; the map holds p_from_u(H x) of every rectified pixel x, clamped into the
// source image, and the warp samples source pixel G H x. The rectified chain is C's 3-D list
// (runs of rigid transforms merged) with the projection Knew, so every pixel's ray is the ray
// of the source pixel it was sampled from, whatever C's 2-D list held (a crop, a scaling, a
// mirror). The square path keeps C's camera with the resize folded in: its projection is G K.
//
// Threading: the operations keep no state. A RectificationMap is built at most once, under
// its own lock, and is read-only from then on, so one map serves any number of threads.

#include "posekit/image/Image.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <memory>
#include <mutex>

namespace ov::image::ops::geom {

/// The per-pixel lookup table of a rectification: for each rectified pixel the source
/// position it is sampled from (single precision, clamped into the source image), with the
/// size and the chain of the rectified image. It describes the source chain it was built from;
/// a map for another chain is a new map. Held through shared pointers by its users; images
/// still being rectified with a map keep it alive.
///
/// Thread-safe: build, isEmpty and size take the map's lock; the tables and the chain never
/// change once built, so they are read without it.
class RectificationMap
{
public:
  /// Empty: tables of 0 x 0, an empty chain.
  RectificationMap();
  /// Built at once from src.
  explicit RectificationMap(const ImageBase& src);
  RectificationMap(const RectificationMap&) = delete;
  RectificationMap& operator=(const RectificationMap&) = delete;
  ~RectificationMap();

  /// Builds the map from src when it is empty; does nothing when it is built. A failure (of the
  /// chain's mappings) leaves it empty.
  /// - throws: TransformException when C's projection is not linear or its 2-D list holds
  ///   anything but homographies; the angle's precondition "l != 0 && vl != 0" for pixels
  ///   without a direction.
  void build(const ImageBase& src);
  /// Whether the tables are 0 x 0.
  bool isEmpty() const;
  /// The size of the rectified image (of the tables).
  ov::vector::iVector2 size() const;

  // Read once built (isEmpty() false, or after build returned on this thread).
  const Image<GRAY_32F>& xMap() const noexcept { return *_xMap; }
  const Image<GRAY_32F>& yMap() const noexcept { return *_yMap; }
  /// The chain of every image rectified with the map.
  const coords::ImageTransformChain& transformChain() const noexcept { return _chain; }

private:
  mutable std::mutex _mutex;
  std::unique_ptr<Image<GRAY_32F>> _xMap;
  std::unique_ptr<Image<GRAY_32F>> _yMap;
  coords::ImageTransformChain _chain;
};

/// Rectifies src into dst (resized as needed), which receives the rectified chain. map is
/// used on the map path only: built from src when empty; null builds a temporary one.
/// - requires: "src_base.imageCode() == dst_base.imageCode()"; a linear projection on the map,
///   warp and square paths (TransformException otherwise); failures of the undistortion,
///   remap, warp, resize and copy pass through.
void rectify(const ImageBase& src_base, ImageBase& dst_base, RectificationMap* map);

/// Makes the pixels of a chain without distortion and skew square by shrinking one axis
/// (Lanczos resize, or a copy when the size stays), then folds the chain's 2-D list into its
/// projection.
/// - requires: "src_base.imageCode() == dst_base.imageCode()".
void rectifySquare(const ImageBase& src_base, ImageBase& dst_base);

namespace detail {

/// The width of a pixel over its height measured perpendicular to the rows, at the principal
/// point, in camera directions (the distortion left out).
/// - requires: "l != 0 && vl != 0" (both steps have a direction).
double pixelAspectRatio(const ImageBase& src);

/// size with rows / ratio rows when ratio > 1, else ratio * cols columns, rounded half to even.
ov::vector::iVector2 squarePixelSize(const ov::vector::iVector2& size, double ratio);

/// The rectified image's size and chain, and H, rectified pixel to C's undistorted point.
struct RectifyingHomography
{
  ov::vector::iVector2 size;
  coords::ImageTransformChain chain;
  ov::matrix::dMatrix3x3 H;
};
RectifyingHomography computeRectifyingHomography(const ImageBase& src);

/// A chain with chain's name, its 3-D list (each run of rigid transforms merged into one), the
/// projection G K (G of its 2-D list, K its camera matrix, the projection's name kept), no
/// distortion and no 2-D list.
coords::ImageTransformChain foldTransformsIntoProjection(const coords::ImageTransformChain& chain);

} // namespace detail

} // namespace ov::image::ops::geom
