/*
 * Exercises the stored head pose limits, the argument checks of their setters, and two visibility
 * tests: one on the angle between the head's and the camera's z axes, one on depth and pixel
 * bounds. Small helpers build a pose from a single rotation angle and a camera chain from a
 * world-to-camera pose, and refusal() turns a failed precondition into text that a table row can
 * hold. A pose takes head points to the world, and the chain then takes them on to the camera.
 * Each table row starts from a new PoseLimits, so no row depends on an earlier one.
 */
#include "posekit/headmodel/PoseLimits.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/RotationQuaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

namespace pose_limits_test {

using HeadTrackerPack::PoseLimits;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::vector::dVector3;

// NaN compares false with everything, so a condition written as "must be in range" refuses it,
// while one written as "must not be out of range" would let it through.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double degrees(double d)
{
  return d * M_PI / 180.0;
}

// Sets one of three angles and leaves the others at the default vector's value, which must be
// zero. With a single non-zero angle the XYZ order has no influence on the result.
ov::projgeom::RotationQuaternion<double> about(int axis, double angle)
{
  dVector3 angles;
  angles[static_cast<unsigned>(axis)] = angle;
  return ov::projgeom::ops::toRotationQuaternion(angles, ov::geom::XYZ);
}

dEuclidean3D rotated(int axis, double angle, const dVector3& t = dVector3())
{
  return dEuclidean3D(about(axis, angle), t);
}

// A 640 x 480 pinhole camera, f = 512 (so that pixel edges are exact binary
// fractions), with the given world-to-camera pose.
ImageTransformChain camera(const dEuclidean3D& c_RT_w = dEuclidean3D())
{
  ImageTransformChain chain(ov::image::coords::LensParameters(512, 512, 320, 240, 0, 0, 640, 480));
  const auto& q = c_RT_w.rotation();
  const auto& t = c_RT_w.translation();
  // The quaternion goes in with its scalar part first, then the translation. A change of this
  // order would still compile, since all seven values are doubles.
  chain.setWorldToCameraTransform(
      ov::geom::Transform3DParameters(q.w(), q.x(), q.y(), q.z(), t.x(), t.y(), t.z()));
  return chain;
}

// Gives the precondition's text if the call is refused and "accepted" otherwise. An exception of
// another type is not caught here and fails the test that made the call.
std::string refusal(const std::function<void()>& call)
{
  try {
    call();
  } catch (const ov::debug::detail::PreconditionException& e) {
    return e.what();
  }
  return "accepted";
}

bool mentions(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

TEST(PoseLimits, DefaultsAndCarriedLimits)
{
  PoseLimits limits;
  EXPECT_EQ(limits.minPosition(), dVector3(-100, -100, 0));
  EXPECT_EQ(limits.maxPosition(), dVector3(100, 100, 100));
  EXPECT_EQ(limits.minRotation(), dVector3(-M_PI, -M_PI / 2, -5 * M_PI / 6));
  EXPECT_EQ(limits.maxRotation(), dVector3(M_PI / 2, 5 * M_PI / 6, 2 * M_PI / 3));
  EXPECT_EQ(limits.nearClipPlane(), 0.0);
  EXPECT_EQ(limits.farClipPlane(), 100.0);
  // The limit is kept as a cosine. The cosine of the double nearest to pi/2 is about 6e-17 and not
  // exactly zero, hence the tolerance.
  EXPECT_NEAR(limits.cosMaxAngleHeadCamZAxes(), 0.0, 1e-15);

  // Limits that exclude the pose change neither test: they are carried only.
  limits.setPositionLimits(dVector3(5, 5, 5), dVector3(6, 6, 6));
  limits.setRotationLimits(dVector3(1, 1, 1), dVector3(1.1, 1.1, 1.1));
  const ImageTransformChain chain = camera();
  // One unit in front of the camera on its axis: outside the position box from 5 to 6 and the
  // rotation range from 1 to 1.1 set above, but within the default depths 0 to 100.
  const dEuclidean3D pose(ov::projgeom::RotationQuaternion<double>(), dVector3(0, 0, 1));
  EXPECT_TRUE(limits.facingCamera(chain, pose));
  EXPECT_TRUE(limits.isInsideViewVolume(chain, pose, dVector3(), ov::vector::iVector2(640, 480)));

  // Copies are whole and independent.
  PoseLimits copy = limits;
  EXPECT_EQ(copy.minPosition(), dVector3(5, 5, 5));
  EXPECT_EQ(copy.maxRotation(), dVector3(1.1, 1.1, 1.1));
  // Changes to the copy must not reach the original, which is checked before the assignment below
  // overwrites it.
  copy.setNearAndFarClipPlanes(1, 2);
  copy.setPositionLimits(dVector3(), dVector3());
  EXPECT_EQ(limits.farClipPlane(), 100.0);
  EXPECT_EQ(limits.minPosition(), dVector3(5, 5, 5));
  limits = copy;
  EXPECT_EQ(limits.nearClipPlane(), 1.0);
}

TEST(PoseLimits, SettersCheckTheirArguments)
{
  const std::string planes = "Precondition failed: c_near_z >= 0 && c_near_z < c_far_z";
  const std::string angle = "Precondition failed: angle > 0 && angle <= M_PI";
  struct Case
  {
    const char* what;
    std::function<void(PoseLimits&)> call;
    std::string refusal; // empty: accepted
  };
  // The rows sit on both sides of each bound. Equal planes fail because near must be strictly less
  // than far, and pi passes because the upper angle bound is inclusive, while pi + 1e-9 does not.
  // Each NaN argument has its own row, as near and far are caught by different comparisons.
  const Case cases[] = {
      {"near 0, far 0.1", [](PoseLimits& l) { l.setNearAndFarClipPlanes(0, 0.1); }, ""},
      {"equal planes", [](PoseLimits& l) { l.setNearAndFarClipPlanes(0.5, 0.5); }, planes},
      {"near behind the camera", [](PoseLimits& l) { l.setNearAndFarClipPlanes(-0.1, 1); },
       planes},
      {"near NaN", [](PoseLimits& l) { l.setNearAndFarClipPlanes(kNaN, 1); }, planes},
      {"far NaN", [](PoseLimits& l) { l.setNearAndFarClipPlanes(0.1, kNaN); }, planes},
      {"angle pi", [](PoseLimits& l) { l.setMaxAngleHeadCamZAxes(M_PI); }, ""},
      {"angle 0", [](PoseLimits& l) { l.setMaxAngleHeadCamZAxes(0); }, angle},
      {"negative angle", [](PoseLimits& l) { l.setMaxAngleHeadCamZAxes(-0.5); }, angle},
      {"beyond pi", [](PoseLimits& l) { l.setMaxAngleHeadCamZAxes(M_PI + 1e-9); }, angle},
      {"angle NaN", [](PoseLimits& l) { l.setMaxAngleHeadCamZAxes(kNaN); }, angle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoseLimits limits;
    // Valid values that differ from the defaults, so that a refused call which had already stored
    // something, or had reset the limits, would show in the checks below.
    limits.setNearAndFarClipPlanes(0.2, 5.0);
    limits.setMaxAngleHeadCamZAxes(2 * M_PI / 3);
    const std::string outcome = refusal([&] { c.call(limits); });
    // An accepted call does change the limits, so the checks for unchanged values must be skipped.
    if (c.refusal.empty()) {
      EXPECT_EQ(outcome, "accepted");
      continue;
    }
    EXPECT_TRUE(mentions(outcome, c.refusal)) << outcome;
    EXPECT_EQ(limits.nearClipPlane(), 0.2);
    EXPECT_EQ(limits.farClipPlane(), 5.0);
    EXPECT_DOUBLE_EQ(limits.cosMaxAngleHeadCamZAxes(), std::cos(2 * M_PI / 3));
  }
  // The accepted boundary values must also be stored: near may be exactly 0, and an angle of pi
  // gives the cosine -1.
  PoseLimits limits;
  limits.setNearAndFarClipPlanes(0, 0.1);
  EXPECT_EQ(limits.nearClipPlane(), 0.0);
  EXPECT_EQ(limits.farClipPlane(), 0.1);
  limits.setMaxAngleHeadCamZAxes(M_PI);
  EXPECT_EQ(limits.cosMaxAngleHeadCamZAxes(), -1.0);
}

TEST(PoseLimits, FacingCamera)
{
  const ImageTransformChain atOrigin = camera();
  // The camera turned 90 degrees about y: its axis is the world's -x.
  const ImageTransformChain turned = camera(rotated(1, degrees(90)));
  // A camera with an extrinsic pose: shifted, not turned. Its axis is the
  // world's z; the world point of the camera point (0, 0, 1) is not.
  const ImageTransformChain shifted = camera(dEuclidean3D(
      ov::projgeom::RotationQuaternion<double>(), dVector3(0.3, 0, 0.5)));
  struct Case
  {
    const char* what;
    const ImageTransformChain* chain;
    // Zero can stand for the default because setMaxAngleHeadCamZAxes() refuses it as a real limit.
    double limit; // 0: the default limit
    dEuclidean3D pose;
    bool faces;
  };
  // The angle must be strictly below the limit: with a limit of pi, 179 degrees passes and 180
  // does not, as a cosine of -1 is not greater than -1. For the turned camera the two rotations of
  // 90 and -90 degrees cancel, giving 0 degrees, while an unturned head is 90 degrees off, beyond
  // pi/3. The shift of the last camera must not enter the angle.
  const Case cases[] = {
      {"default limit, 89 degrees", &atOrigin, 0, rotated(0, degrees(89)), true},
      {"default limit, 91 degrees", &atOrigin, 0, rotated(0, degrees(91)), false},
      {"2pi/3, 0 degrees", &atOrigin, 2 * M_PI / 3, dEuclidean3D(), true},
      {"2pi/3, 119 degrees about x", &atOrigin, 2 * M_PI / 3, rotated(0, degrees(119)), true},
      {"2pi/3, 121 degrees about x", &atOrigin, 2 * M_PI / 3, rotated(0, degrees(121)), false},
      {"2pi/3, 119 degrees about y", &atOrigin, 2 * M_PI / 3, rotated(1, degrees(-119)), true},
      {"2pi/3, 121 degrees about y", &atOrigin, 2 * M_PI / 3, rotated(1, degrees(121)), false},
      {"pi, 179 degrees", &atOrigin, M_PI, rotated(0, degrees(179)), true},
      {"pi, 180 degrees", &atOrigin, M_PI, rotated(0, M_PI), false},
      {"turned camera, head turned -90 degrees", &turned, M_PI / 3, rotated(1, degrees(-90)),
       true},
      {"turned camera, unturned head", &turned, M_PI / 3, dEuclidean3D(), false},
      {"shifted camera, unturned head", &shifted, M_PI / 3, dEuclidean3D(), true},
      {"shifted camera, head turned 70 degrees", &shifted, M_PI / 3, rotated(0, degrees(70)),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoseLimits limits;
    if (c.limit != 0)
      limits.setMaxAngleHeadCamZAxes(c.limit);
    EXPECT_EQ(limits.facingCamera(*c.chain, c.pose), c.faces);
  }
}

TEST(PoseLimits, ViewVolume)
{
  const ov::vector::iVector2 size(640, 480);
  const ImageTransformChain atOrigin = camera();
  // World origin 3 m in front of the camera.
  const ImageTransformChain distant =
      camera(dEuclidean3D(ov::projgeom::RotationQuaternion<double>(), dVector3(0, 0, 3)));
  // The camera point seen at pixel (px, py), at depth z.
  const auto seenAt = [](double px, double py, double z) {
    // Inverts the pinhole projection x = 512 X / Z + 320. Pixel (639, 479) at depth 1 gives
    // (0.623046875, 0.466796875, 1), which are exact in binary, so the point projects back onto
    // the pixel without rounding and can test an inclusive bound.
    return dVector3((px - 320) / 512 * z, (py - 240) / 512 * z, z);
  };
  const dEuclidean3D identity;
  struct Case
  {
    const char* what;
    const ImageTransformChain* chain;
    dEuclidean3D pose;
    dVector3 point;
    bool inside;
  };
  // Both planes and the first and last pixels count as inside; the last ones are 639 and 479, not
  // 640 and 480. In the rotation row the point (0.5, 0, 1) lands on column 0.5 * 512 + 320 = 576.
  // With the distant camera a head at 2.5 has depth 5.5, beyond the far plane at 5, though 2.5
  // alone would pass; the point at 1.5 has depth 4.5 and is inside.
  const Case cases[] = {
      {"on the near plane", &atOrigin, identity, seenAt(320, 240, 0.2), true},
      {"before the near plane", &atOrigin, identity, seenAt(320, 240, 0.2 - 1e-9), false},
      {"on the far plane", &atOrigin, identity, seenAt(320, 240, 5.0), true},
      {"beyond the far plane", &atOrigin, identity, seenAt(320, 240, 5.0 + 1e-9), false},
      {"last pixel", &atOrigin, identity, seenAt(639, 479, 1.0), true},
      {"first pixel", &atOrigin, identity, seenAt(0, 0, 1.0), true},
      {"left of the first pixel", &atOrigin, identity, seenAt(-0.001, 0, 1.0), false},
      {"below the last row", &atOrigin, identity, seenAt(100, 479.001, 1.0), false},
      // R p + t = (0.5, 0, 1) for p = (0, 0, 0.5); R (p + t) would be (1.5, 0, 0).
      {"rotation, then translation", &atOrigin, rotated(1, degrees(90), dVector3(0, 0, 1)),
       dVector3(0, 0, 0.5), true},
      {"the chain's world-to-camera pose", &distant,
       dEuclidean3D(ov::projgeom::RotationQuaternion<double>(), dVector3(0, 0, 2.5)), dVector3(),
       false},
      {"the chain's pose, nearer", &distant, identity, dVector3(0, 0, 1.5), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PoseLimits limits;
    // The depths in the table are written against these two planes and have to change with them.
    limits.setNearAndFarClipPlanes(0.2, 5.0);
    EXPECT_EQ(limits.isInsideViewVolume(*c.chain, c.pose, c.point, size), c.inside);
  }
}

} // namespace pose_limits_test
