/*
 * Builds the candidate rolls and depths of a search. The depth range starts from the image's
 * search bounds and is narrowed by at most one constraint; computeCZs then steps through it
 * geometrically, while computeCRolls steps linearly through the roll range. Both start at a hint
 * or default clamped into the range and walk outward both ways, so the lists hold at least that
 * start value.
 */
#include "posekit/facedetection/SearchGrid.h"

#include "posekit/facedetection/FaceSearcherConstraints.h"
#include "posekit/facedetection/FaceSearcherHints.h"
#include "posekit/facedetection/RangeBounds.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageBase.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace ov_ks_fsv2::facedetector {

namespace {

// The depth of a face `width` pixels wide, the width truncated toward zero; a face narrower
// than one pixel is infinitely far (and a negative width is no width at all).
double faceWidthToZ(double width, const ov::image::coords::ImageTransformChain& chain)
{
  const double whole = std::trunc(width);
  // Written as a negated comparison so that a NaN width also counts as infinitely far.
  if (!(whole >= 1.0))
    return std::numeric_limits<double>::infinity();
  // Capping at the largest 32-bit value keeps the cast to an unsigned integer defined.
  const double widest = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
  return ov::facesearch::lFaceWidthToZ(static_cast<std::uint32_t>(std::min(whole, widest)), chain);
}

std::vector<double> sortedUnique(std::vector<double> values)
{
  // Sorting brings equal values together for unique; the start value occurs twice, once from each
  // walk.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

} // namespace

std::pair<double, double> computeCZRange(const ov::image::ImageBase& image,
                                         const ov::facesearch::FaceSearcherConstraints& constraints,
                                         ov::facesearch::SearchFarEnd far_end)
{
  const auto& chain = image.transformChain();
  auto [near, far] = ov::facesearch::searchRangeBounds(image.size(), chain, far_end);
  if (constraints.l_face_width_pixels) {
    const double d_min = faceWidthToZ(constraints.l_face_width_pixels->min, chain);
    const double d_max = faceWidthToZ(constraints.l_face_width_pixels->max, chain);
    // The narrowest width gives the farthest depth, hence min sets far. Clamping near against the
    // new far keeps near <= far even for a constraint outside the range: c_z from 5 to 6 in a
    // range of 0.105 to 2.8 leaves the single depth 2.8.
    far = std::clamp(d_min, near, far);
    near = std::clamp(d_max, near, far);
  } else if (constraints.c_z) {
    far = std::clamp(constraints.c_z->max, near, far);
    near = std::clamp(constraints.c_z->min, near, far);
  }
  return {near, far};
}

std::vector<double> computeCRolls(const ov::facesearch::FaceSearcherConstraints& constraints,
                                  const ov::facesearch::FaceSearcherHints& hints,
                                  double roll_step_deg)
{
  OV_PRECONDITION(roll_step_deg > 0);
  const double lo = constraints.c_roll_deg ? constraints.c_roll_deg->min : -180.0;
  const double hi = constraints.c_roll_deg ? constraints.c_roll_deg->max : 180.0;
  // The steps count from this value, so a range end is included only if a step lands on it: start
  // 0, step 15 and limits of ±20 give -15, 0, 15.
  const double c = std::clamp(hints.c_roll_deg_hint.value_or(0.0), lo, hi);
  std::vector<double> rolls;
  // Each value from c and its step count, so that no rounding accumulates along the list.
  for (double k = 0, roll = c; roll <= hi; roll = c + ++k * roll_step_deg)
    rolls.push_back(roll);
  for (double k = 0, roll = c; roll >= lo; roll = c - ++k * roll_step_deg)
    rolls.push_back(roll);
  return sortedUnique(std::move(rolls));
}

std::vector<double> computeCZs(const ov::image::ImageBase& image,
                               const ov::facesearch::FaceSearcherConstraints& constraints,
                               const ov::facesearch::FaceSearcherHints& hints, double depth_factor,
                               ov::facesearch::SearchFarEnd far_end)
{
  OV_PRECONDITION(depth_factor > 1);
  const auto [near, far] = computeCZRange(image, constraints, far_end);
  double z0 = (near + far) / 2;
  if (hints.l_face_width_pixels_hint)
    z0 = std::clamp(faceWidthToZ(*hints.l_face_width_pixels_hint, image.transformChain()), near,
                    far);
  else if (hints.c_z_hint)
    z0 = std::clamp(*hints.c_z_hint, near, far);
  std::vector<double> zs;
  // With a range of 1 to 4, z0 = 2.5 and a factor of 2, this walk yields 2.5 and the next one 2.5
  // and 1.25; the ends themselves are not added.
  for (double z = z0; z <= far; z *= depth_factor)
    zs.push_back(z);
  for (double z = z0; z >= near; z /= depth_factor)
    zs.push_back(z);
  return sortedUnique(std::move(zs));
}

} // namespace ov_ks_fsv2::facedetector
