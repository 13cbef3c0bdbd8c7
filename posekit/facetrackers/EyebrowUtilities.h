#pragma once
// The geometry of the eyebrow tracking: the eyebrow curve through three control points, the
// robust residual of the eyebrow fit, the eyebrow rectangle above an eye and the landmarks
// an eyebrow starts from. Free functions without state; any thread.
//
// An eyebrow curve is the parabola through its control points P0, P1, P2 (strictly increasing
// in x); a point list samples it at equal parameter steps, from P0 to P2.

#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/Vector.h"

#include <memory>

#include <vector>

namespace ov::image::ops::stats {
struct NccWorkspace;
}
namespace ov::facesearch {
class FaceSearcherResult;
}

namespace FaceTrackerPack {

/// P0.x < P1.x < P2.x.
bool isXOrdered(const ov::vector::dVector2& p0, const ov::vector::dVector2& p1, const ov::vector::dVector2& p2);

/// Writes count samples of the curve through p0, p1, p2 into points[first], points[first + 1],
/// ...: P0 + t q + t (t − 1) k n for t = i / (count − 1), with q = P2 − P0 and n = (−q.y, q.x),
/// k chosen so that the curve passes through P1. False, writing nothing, when the points are not
/// x-ordered.
/// - throws std::out_of_range for a target index beyond the list.
bool sampleEyebrowParabola(const ov::vector::dVector2& p0, const ov::vector::dVector2& p1,
                           const ov::vector::dVector2& p2, unsigned count, unsigned first,
                           std::vector<ov::vector::dVector2>& points);

/// The threshold of the eyebrow fit's Huber loss, in normalised image units.
inline constexpr double kEyebrowHuberThreshold = 0.05;
/// sign(d) √r(d) with r the Huber loss: d²/2 up to the threshold, 0.05 (|d| − 0.025) beyond;
/// its square is the loss.
double eyebrowRobustResidual(double d);

/// The eyebrow rectangle above the eye with corners a and b (head frame): with D = a − b,
/// L = |D| and s the sign of D.x (+1 for 0), centred at the eye's middle + L offset + (s shift L,
/// 0, 0) on the plane of normal (−s sin tilt, 0, cos tilt), size.x L wide along (0, 1, 0) × normal
/// and size.y L high along normal × that; corners +X+Y, −X+Y, −X−Y, +X−Y.
void computeEyebrowRectangle(const ov::vector::dVector3& a, const ov::vector::dVector3& b,
                             const ov::vector::dVector3& offset, const ov::vector::iVector2& size, double shift,
                             double tilt, ov::vector::dVector3& normal, std::vector<ov::vector::dVector3>& corners);

/// The eye corners first_corner_id and the next (head frame, from the result's face record) and
/// the eyebrow points first_eyebrow_id to + 2 (lens image, from the result's 2D landmarks).
/// False with both lists emptied when any is missing.
bool eyebrowLandmarksFromSearchResult(const ov::facesearch::FaceSearcherResult& result, int first_corner_id,
                                      int first_eyebrow_id, std::vector<ov::vector::dVector3>& corners,
                                      std::vector<ov::vector::dVector2>& points);

/// Rectifies the eyebrow rectangle (4 head-frame corners) into the whole of destination: corner
/// 0 to (0, 0), 1 to (W, 0), 2 to (W, H), 3 to (0, H). The destination's chain is the source's
/// followed by the warp. False when the plane, whose normal turns with the pose, is seen at more
/// than max_angle (radians) from the viewing ray through the rectangle's centre, when a
/// projection fails or when the warp samples nothing.
/// - fatal "Precondition failure: h_rectangle_corners.size()==4".
bool warpEyebrowImage(const ov::image::Image<ov::image::GRAY_8U>& source, const ov::projgeom::Euclidean3D<double>& pose,
                      const ov::vector::dVector3& normal, const std::vector<ov::vector::dVector3>& h_rectangle_corners,
                      double max_angle, ov::image::Image<ov::image::GRAY_8U>& destination);

/// The block matching of eyebrow points between two rectified images of one size. Positions are
/// normalised (times the image size, plus offset, in pixels). Algorithm 1: NCC of a template_size
/// window over a search_size window; algorithm 0: SAD of an 8 x 8 block in a 16 x 16 window,
/// whatever the sizes passed. Stops with false at the first point that is not found (earlier
/// points stay moved); true when all are.
/// - fatal: "Precondition failure: tpl_image.size()==src_image.size()", "Precondition failure:
///   normalised_src_positions.size()==normalised_tpl_positions.size()", "Motion algorithm not
///   implemented" for another algorithm.
bool computeEyebrowCorrespondances(const ov::image::Image<ov::image::GRAY_8U>& tpl_image,
                                   const ov::image::Image<ov::image::GRAY_8U>& src_image,
                                   const ov::vector::iVector2& template_size, const ov::vector::iVector2& search_size,
                                   const std::vector<ov::vector::fVector2>& normalised_tpl_positions,
                                   const ov::vector::fVector2& offset, int motion_algorithm,
                                   const std::shared_ptr<ov::image::ops::stats::NccWorkspace>& workspace,
                                   std::vector<ov::vector::fVector2>& normalised_src_positions);

/// Whether every template window (template_size centred on position × image size + offset) lies
/// inside the image and is not flat.
bool checkTemplateWindows(const ov::image::Image<ov::image::GRAY_8U>& image, const ov::vector::iVector2& template_size,
                          const std::vector<ov::vector::fVector2>& normalised_positions,
                          const ov::vector::fVector2& offset);

} // namespace FaceTrackerPack
