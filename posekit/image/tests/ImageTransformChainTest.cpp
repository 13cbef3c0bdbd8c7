/*
 * Checks a chain that carries a world point w through a 3-D list to the camera point c, through a
 * projection to u, a distortion to l and a 2-D list to p, and back again. The tests edit chains at
 * the end of the 2-D list and at the front of the 3-D list, then compare the mappings with the
 * same transforms applied one by one. Refused edits are checked against a copy taken beforehand.
 * Each test builds its own chains and shares only constant poses, but the skew and square-pixel
 * tolerances are process-wide, so the test that changes them sets them back.
 */
#include "posekit/image/ImageTransformChain.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/tests/ImageTestSupport.h"
#include "posekit/numerics/MatrixOps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <typeinfo>
#include <vector>

namespace image_transform_chain_test {

using namespace ov::image::coords;
using ov::geom::Transform3DParameters;
using ov::matrix::dMatrix3x3;
using ov::projgeom::dEuclidean3D;
using ov::projgeom::dRotationQuaternion;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::failureOf;
using posekit::test::maxAbsDiff;

// Stands in front of the transform errors' own texts. The precondition failures below are compared
// without it.
const std::string kTitle = "Image transform failed: ";

// Rotations by an angle about one axis.
dRotationQuaternion about(unsigned axis, double angle)
{
  // The quaternion takes the half angle, scalar part first: an angle of 0.3 about axis 0 gives
  // (cos 0.15, sin 0.15, 0, 0). Its norm is 1 by construction. The axis indexes a three-element
  // array, so it must be 0, 1 or 2.
  double c[3] = {0, 0, 0};
  c[axis] = std::sin(angle / 2);
  return dRotationQuaternion(std::cos(angle / 2), c[0], c[1], c[2]);
}

// The two poses turn about different axes, so composing them in the wrong order gives another pose
// and the order checks can tell. The z translation of 2 also keeps the point used with FullChain
// well in front of the camera, away from a division by zero depth.
const dEuclidean3D kPoseA(about(0, 0.3), dVector3(0.1, -0.2, 2.0));
const dEuclidean3D kPoseB(about(1, -0.7), dVector3(0.5, 0.0, -0.3));

// A rotation about the origin. The matrix is given row by row and acts on column vectors, so (1,
// 0) goes to (c, s).
HomographyTransform rotation2D(double angle)
{
  const double c = std::cos(angle), s = std::sin(angle);
  return HomographyTransform(dMatrix3x3(c, -s, 0, s, c, 0, 0, 0, 1));
}

TEST(ImageTransformChainEditing, MergedAppendMultipliesIntoTheLastHomography)
{
  // The first vector is the scale per axis, the second the translation applied after it.
  const HomographyTransform scale(dVector2(2, 2), dVector2(0, 0));
  const HomographyTransform shift(dVector2(1, 1), dVector2(3, 4));

  ImageTransformChain merged;
  merged.appendTransform(scale, true); // onto an empty list: added
  merged.appendTransform(shift, true);
  ASSERT_EQ(merged.chainedTransform2D().size(), 1u);
  const auto& only = dynamic_cast<const HomographyTransform&>(merged.chainedTransform2D().transforms()[0]);
  // The new transform multiplies from the left, so (x, y) goes to (2x + 3, 2y + 4). The product in
  // the other order would hold 6 and 8 in the last column.
  EXPECT_EQ(only.forwardHomography(), dMatrix3x3(2, 0, 3, 0, 2, 4, 0, 0, 1));

  ImageTransformChain separate;
  separate.appendTransform(scale, false);
  separate.appendTransform(shift, false);
  EXPECT_EQ(separate.chainedTransform2D().size(), 2u);
  // Exact comparison works here because the factor 2, its inverse and these coordinates have exact
  // binary values: (1.5, -7) goes to (6, -10) and back without rounding.
  for (const dVector2& l : {dVector2(0, 0), dVector2(1.5, -7), dVector2(320, 240)}) {
    EXPECT_EQ(merged.p_from_l(l), separate.p_from_l(l));
    EXPECT_EQ(merged.l_from_p(merged.p_from_l(l)), l);
  }

  // After a member that is no homography, a merge appends; the merged
  // member keeps its own name.
  ImageTransformChain mixed;
  HomographyTransform named = scale;
  named.setName("pyramid");
  // The merge onto the empty list stores the transform with its name. The second merge replaces
  // only the matrix, so "pyramid" survives although shift has no such name.
  mixed.appendTransform(named, true);
  mixed.appendTransform(shift, true);
  EXPECT_EQ(mixed.chainedTransform2D().transforms()[0].name(), ov::string::String("pyramid"));
  // The flag is no error for a transform that cannot be merged. The list counts one member after
  // the two homographies, two after the shear and three after the last shift, which finds the
  // shear in front of it and cannot join the earlier homography.
  mixed.appendTransform(posekit::test::ShearSquare2D(), true);
  mixed.appendTransform(shift, true);
  EXPECT_EQ(mixed.chainedTransform2D().size(), 3u);
}

TEST(ImageTransformChainEditing, ListOrdersWithTransformsThatDoNotCommute)
{
  const HomographyTransform first = rotation2D(0.5);
  // The scale differs between x and y; a uniform one would commute with the rotation and hide part
  // of an ordering mistake.
  const HomographyTransform second(dVector2(3, 1), dVector2(-2, 5));
  const dVector2 l(7, -3);
  const dVector2 expected = second.doFwd(first.doFwd(l));
  for (bool merge : {false, true}) {
    ImageTransformChain chain;
    chain.appendTransform(first, merge);
    chain.appendTransform(second, merge);
    EXPECT_LT(maxAbsDiff(chain.p_from_l(l), expected), 1e-12) << merge;
    // l_H_p multiplies the whole 2-D list into one homography whose forward direction leads from l
    // to p. The tolerance covers the rounding that differs between one product and two separate
    // steps.
    EXPECT_LT(maxAbsDiff(chain.l_H_p().doFwd(l), expected), 1e-12) << merge;
    EXPECT_LT(maxAbsDiff(chain.l_H_p().doBwd(expected), l), 1e-12) << merge;
    EXPECT_TRUE(chain.l_H_p().name().isEmpty());
  }

  // The 3-D list: B placed before A acts first.
  const dVector3 w(1, 2, 3);
  const dVector3 expected3 = kPoseA.transformPoint(kPoseB.transformPoint(w));
  for (bool merge : {false, true}) {
    ImageTransformChain chain;
    // Each prepend goes to the front, so the unmerged list ends up as B, A and runs in that order.
    // The merged one holds the single pose A.compose(B).
    chain.prependTransform3D(EuclideanTransform3D(kPoseA), merge);
    chain.prependTransform3D(EuclideanTransform3D(kPoseB), merge);
    EXPECT_EQ(chain.chainedTransform3D().size(), merge ? 1u : 2u);
    EXPECT_LT(maxAbsDiff(chain.c_from_w(w), expected3), 1e-12) << merge;
    EXPECT_LT(maxAbsDiff(chain.w_from_c(expected3), w), 1e-12) << merge;
    // The composed pose is judged by where it takes a point, not by its quaternion, because the
    // way through the parameters may round differently.
    const dEuclidean3D composed = toEuclidean3D(chain.worldToCameraTransform());
    EXPECT_LT(maxAbsDiff(composed.transformPoint(w), expected3), 1e-12) << merge;
    if (merge) {
      // Exact equality demands that the merge forms the product as A.compose(B), with the existing
      // pose on the left.
      EXPECT_EQ(dynamic_cast<const EuclideanTransform3D&>(chain.chainedTransform3D().transforms()[0])
                    .pose(),
                kPoseA.compose(kPoseB));
    }
  }
}

TEST(ImageTransformChainEditing, WorldToCameraPose)
{
  ImageTransformChain chain;
  chain.prependTransform3D(EuclideanTransform3D(kPoseA), false);
  // Setting the default pose empties the list, the earlier member included, instead of storing an
  // identity member. That is what lets isEmpty() hold afterwards.
  chain.setWorldToCameraTransform(Transform3DParameters());
  EXPECT_TRUE(chain.chainedTransform3D().isEmpty());
  EXPECT_TRUE(chain.isEmpty());

  const Transform3DParameters pose = toTransform3DParameters(kPoseB);
  chain.setWorldToCameraTransform(pose);
  ASSERT_EQ(chain.chainedTransform3D().size(), 1u);
  // The pointer form of the cast yields null for another kind, so a mismatch becomes a failed
  // check and not an exception.
  EXPECT_NE(dynamic_cast<const EuclideanTransform3D*>(&chain.chainedTransform3D().transforms()[0]),
            nullptr);
  const Transform3DParameters back = chain.worldToCameraTransform();
  EXPECT_EQ(toEuclidean3D(back), kPoseB);

  // A quaternion that is not of unit norm is refused and the list stays.
  EXPECT_THROW(chain.setWorldToCameraTransform(Transform3DParameters(2, 0, 0, 0, 0, 0, 0)),
               ov::debug::detail::CheckconditionException);
  // The norm has to be tested before the old list is dropped; otherwise the refused call would
  // already have lost kPoseB.
  EXPECT_EQ(toEuclidean3D(chain.worldToCameraTransform()), kPoseB);
}

TEST(ImageTransformChainEditing, WrongKindsAreRefusedAndLeaveTheChain)
{
  ImageTransformChain chain(LensParameters(500, 500, 320, 240, 0, 0, 640, 480));
  chain.appendTransform(HomographyTransform(dVector2(2, 2), dVector2(0, 0)), false);
  chain.prependTransform3D(EuclideanTransform3D(kPoseA), false);
  // The copy shares nothing with the chain, so the comparison at the end also notices an edit that
  // failed halfway.
  const ImageTransformChain before = chain;

  const EuclideanTransform3D rigid(kPoseB);
  const HomographyTransform homography;
  // The editing calls accept any transform at compile time; the kind is found out only at run
  // time, with std::bad_cast. The merge flag makes no difference to that.
  EXPECT_THROW(chain.appendTransform(rigid, false), std::bad_cast);
  EXPECT_THROW(chain.appendTransform(rigid, true), std::bad_cast);
  EXPECT_THROW(chain.prependTransform3D(homography, true), std::bad_cast);
  EXPECT_THROW(chain.setProjectionTransform(&homography), std::bad_cast);
  EXPECT_THROW(chain.setDistortionTransform(&rigid), std::bad_cast);
  EXPECT_TRUE(chain.equals(before));

  // A merged product that underflows to a singular matrix leaves the last
  // member as it was.
  const HomographyTransform tiny(dMatrix3x3(1e-200, 0, 0, 0, 1, 0, 0, 0, 1));
  ImageTransformChain underflow;
  underflow.appendTransform(tiny, false);
  // The product holds 1e-200 * 1e-200 = 1e-400, which is below the smallest double and becomes 0,
  // leaving diag(0, 1, 1) without an inverse. The product must therefore be built and accepted
  // before it replaces the last member.
  EXPECT_THROW(underflow.appendTransform(tiny, true), ov::exception::TransformException);
  ASSERT_EQ(underflow.chainedTransform2D().size(), 1u);
  EXPECT_TRUE(underflow.chainedTransform2D().transforms()[0].equals(tiny));
}

TEST(ImageTransformChainEditing, ErrorTextsOfTheQueries)
{
  ImageTransformChain nonLinear;
  // The temporary is destroyed at the end of this statement, yet the chain is queried further
  // down. This relies on the setter keeping a copy of its own, not the pointer.
  nonLinear.setProjectionTransform(std::make_unique<posekit::test::OddProjection>().get());
  ImageTransformChain nonHomography;
  nonHomography.appendTransform(posekit::test::ShearSquare2D(), false);
  ImageTransformChain nonRigid;
  nonRigid.prependTransform3D(EuclideanTransform3D(kPoseA), false);
  nonRigid.prependTransform3D(posekit::test::Scale3D(), false);
  const ImageTransformChain empty;

  struct Case
  {
    const char* what;
    std::function<void()> call;
    std::string message;
  };
  // Composite mappings report the stage that failed: p_from_w carries the text of u_proj_c. The
  // last row also fixes an order: isRectified measures the pixels before it asks for skew, since
  // hasSkew would have failed with the "not a linear projection" text. The lambdas hold references
  // to the chains above, which outlive the table.
  const Case cases[] = {
      {"u_K_c without projection", [&] { empty.u_K_c(); },
       "Projection transform not set or not a linear projection."},
      {"u_K_c of another projection", [&] { nonLinear.u_K_c(); },
       "Projection transform not set or not a linear projection."},
      {"hasSkew without projection", [&] { empty.hasSkew(); },
       "Projection transform not set or not a linear projection."},
      {"l_H_p", [&] { nonHomography.l_H_p(); },
       "ImageTransformChainImpl contains non HomographyTransform objects in 2d chain"},
      {"worldToCameraTransform", [&] { nonRigid.worldToCameraTransform(); },
       "ImageTransformChainImpl contains unexpected 3D transform"},
      {"u_proj_c", [&] { empty.u_proj_c(dVector3(0, 0, 1)); },
       "ImageTransformChainImpl::u_proj_c() - projection transform has not been set"},
      {"p_from_w", [&] { empty.p_from_w(dVector3(0, 0, 1)); },
       "ImageTransformChainImpl::u_proj_c() - projection transform has not been set"},
      {"c_dir_p", [&] { empty.c_dir_p(dVector2(0, 0)); },
       "ImageTransformChainImpl::c_dir_u() - projection transform has not been set"},
      {"w_dir_u", [&] { empty.w_dir_u(dVector2(0, 0)); },
       "ImageTransformChainImpl::c_dir_u() - projection transform has not been set"},
      {"hasSquarePixels", [&] { empty.hasSquarePixels(); },
       "ImageTransformChainImpl::u_proj_c() - projection transform has not been set"},
      {"isRectified without distortion", [&] { empty.isRectified(); },
       "ImageTransformChainImpl::u_proj_c() - projection transform has not been set"},
  };
  for (const Case& c : cases) {
    const auto f = failureOf(c.call);
    EXPECT_EQ(f.code, 1203) << c.what;
    EXPECT_EQ(f.message, kTitle + c.message) << c.what;
  }
  // Asking whether lens parameters exist is answered with false for a projection of another kind,
  // where u_K_c throws.
  EXPECT_FALSE(nonLinear.hasLensParameters());
}

TEST(ImageTransformChainEditing, EmptyChain)
{
  const ImageTransformChain chain;
  EXPECT_TRUE(chain.isEmpty());
  EXPECT_TRUE(chain.isLinear());
  EXPECT_FALSE(chain.hasLensParameters());
  EXPECT_EQ(chain.p_from_l(dVector2(3.5, -2)), dVector2(3.5, -2));
  EXPECT_EQ(chain.l_from_p(dVector2(3.5, -2)), dVector2(3.5, -2));
  EXPECT_EQ(chain.c_from_w(dVector3(1, 2, 3)), dVector3(1, 2, 3));
  EXPECT_EQ(toEuclidean3D(chain.worldToCameraTransform()), dEuclidean3D());
  EXPECT_TRUE(chain.l_H_p().equals(HomographyTransform()));
}

TEST(ImageTransformChainEditing, CopiesAreDeepAndNamesCount)
{
  ImageTransformChain a(LensParameters(500, 480, 320, 240, 1, -0.1, 640, 480),
                        toTransform3DParameters(kPoseA));
  a.appendTransform(HomographyTransform(dVector2(0.5, 0.5), dVector2(-0.25, -0.25)), false);

  ImageTransformChain b = a;
  EXPECT_TRUE(b.equals(a));
  EXPECT_NE(b.projectionTransform(), a.projectionTransform());
  EXPECT_NE(&b.chainedTransform2D().transforms()[0], &a.chainedTransform2D().transforms()[0]);
  // Merging changes a member in place, so a shared member would show up in a. In b the product
  // maps x to x - 0.5, while a must keep 0.5x - 0.25.
  b.appendTransform(HomographyTransform(dVector2(2, 2), dVector2(0, 0)), true);
  EXPECT_FALSE(b.equals(a));
  EXPECT_EQ(dynamic_cast<const HomographyTransform&>(a.chainedTransform2D().transforms()[0])
                .forwardHomography(),
            dMatrix3x3(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1));

  ImageTransformChain c;
  c = a;
  // Self-assignment must not release the members before they have been copied.
  c = c;
  EXPECT_TRUE(c.equals(a));
  c.setName("left camera");
  // The name is part of equality, and the answer has to be the same from both sides.
  EXPECT_FALSE(c.equals(a));
  EXPECT_FALSE(a.equals(c));

  const auto cloned = a.clone();
  EXPECT_TRUE(cloned->equals(a));
  // Comparing with a transform of another class gives false and does not throw.
  EXPECT_FALSE(a.equals(HomographyTransform()));

  // Clearing resets the name as well; with it left in place the chain would differ from a new one.
  c.clear();
  EXPECT_TRUE(c.isEmpty());
  EXPECT_TRUE(c.name().isEmpty());
  EXPECT_TRUE(c.equals(ImageTransformChain()));
  EXPECT_FALSE(a.isEmpty());
}

TEST(ImageTransformChainLens, CameraMatrixAndRadialPolynomial)
{
  struct Case
  {
    const char* what;
    double k1, k2, k5;
    // Entry i belongs to the i-th power of the radius, so k1, k2 and k5 sit at 2, 4 and 6. The
    // list stops at the last non-zero coefficient, but zeros below it stay as place holders.
    std::vector<double> coefficients; // empty: no distortion
  };
  const Case cases[] = {
      {"no distortion", 0, 0, 0, {}},
      {"k1 only", -0.2, 0, 0, {1, 0, -0.2}},
      {"k1 and k2", -0.2, 0.05, 0, {1, 0, -0.2, 0, 0.05}},
      {"all three", -0.2, 0.05, 0.01, {1, 0, -0.2, 0, 0.05, 0, 0.01}},
      {"k5 alone keeps the zeros below it", 0, 0, 0.01, {1, 0, 0, 0, 0, 0, 0.01}},
      {"k2 alone", 0, 0.05, 0, {1, 0, 0, 0, 0.05}},
  };
  for (const Case& c : cases) {
    ImageTransformChain chain;
    chain.appendTransform(HomographyTransform(dVector2(0.5, 0.5), dVector2(0, 0)), false);
    chain.prependTransform3D(EuclideanTransform3D(kPoseA), false);
    // Taken before the lens parameters are set, to show that setting them replaces projection and
    // distortion only and leaves both lists and the name alone.
    const ImageTransformChain lists = chain;
    chain.setName("kept");
    chain.setLensParameters(LensParameters(510, 490, 321, 239, 2, c.k1, c.k2, 0, 0, c.k5, 640, 480));

    EXPECT_EQ(chain.u_K_c(), dMatrix3x3(510, 2, 321, 0, 490, 239, 0, 0, 1)) << c.what;
    EXPECT_TRUE(chain.hasLensParameters());
    EXPECT_TRUE(chain.chainedTransform2D().equals(lists.chainedTransform2D())) << c.what;
    EXPECT_TRUE(chain.chainedTransform3D().equals(lists.chainedTransform3D())) << c.what;
    EXPECT_EQ(chain.name(), ov::string::String("kept"));
    // With all three coefficients zero no distortion object is made at all, so there is nothing to
    // cast and the row ends here.
    if (c.coefficients.empty()) {
      EXPECT_TRUE(chain.isLinear()) << c.what;
      EXPECT_EQ(chain.distortionTransform(), nullptr);
      continue;
    }
    const auto* d = dynamic_cast<const GenericDistortionTransform*>(chain.distortionTransform());
    ASSERT_NE(d, nullptr) << c.what;
    EXPECT_EQ(d->polynomial().polynomial().coeffs(), c.coefficients) << c.what;
    // The distortion enters through the inverse of K and leaves through K. The polynomial
    // therefore sees normalised coordinates, and its coefficients do not depend on focal length or
    // image centre.
    EXPECT_EQ(d->postHomography().forwardHomography(), chain.u_K_c());
    EXPECT_EQ(d->preHomography().forwardHomography(), invertCameraMatrix(chain.u_K_c()));
  }
}

TEST(ImageTransformChainLens, ModelsNoK3OrK4)
{
  ImageTransformChain chain(LensParameters(500, 500, 320, 240, 0, -0.1, 640, 480));
  const ImageTransformChain before = chain;
  // Neither k3 nor k4 has a place in the polynomial, so a non-zero value is refused, not dropped
  // silently. The expected text quotes the condition, which means rewording that condition changes
  // this test.
  EXPECT_EQ(failureOf([&] {
              chain.setLensParameters(LensParameters(1, 1, 0, 0, 0, 0, 0, 0.1, 0, 0, 640, 480));
            }).message,
            posekit::test::preconditionText("lp.k3() == 0.0"));
  EXPECT_EQ(failureOf([&] {
              chain.setLensParameters(LensParameters(1, 1, 0, 0, 0, 0, 0, 0, -0.1, 0, 640, 480));
            }).message,
            posekit::test::preconditionText("lp.k4() == 0.0"));
  // A singular K (a zero focal length) is refused too.
  EXPECT_THROW(chain.setLensParameters(LensParameters(0, 500, 320, 240, 0, 0, 640, 480)),
               ov::exception::TransformException);
  // Holds after all three refusals, so the new projection and distortion must be complete before
  // either replaces the old one.
  EXPECT_TRUE(chain.equals(before));
}

// The arguments follow the first row of K and then fy, whereas LensParameters takes fx, fy and the
// centre before the skew.
ImageTransformChain linearChain(double fx, double skew, double fy)
{
  return ImageTransformChain(LensParameters(fx, fy, 320, 240, skew, 0, 640, 480));
}

TEST(ImageTransformChainPixels, SkewAndSquarePixels)
{
  struct Case
  {
    const char* what;
    double fx, skew, fy;
    bool skewed, square, rectified;
  };
  // Skew is K01 as a percentage of K00, and reaching the tolerance already counts: 5 on 100 is
  // skewed, 4 is not. The square test does not notice skew, as the last row shows, so a chain
  // without distortion is rectified only if it passes both tests.
  const Case cases[] = {
      {"K01 = 4 on K00 = 100 is below 5 %", 100, 4, 100, false, true, true},
      {"K01 = 5 on K00 = 100 reaches it", 100, 5, 100, true, true, false},
      {"skew 50 on fx 500", 500, 50, 500, true, true, false},
      {"a plain pinhole", 500, 0, 500, false, true, true},
      {"fx 500 and fy 400", 500, 0, 400, false, false, false},
      {"fx 500 and fy 490 are square within 5 %", 500, 0, 490, false, true, true},
      {"skew leaves the row step perpendicular to the column step", 100, 2000, 100, true, true,
       false},
  };
  for (const Case& c : cases) {
    const ImageTransformChain chain = linearChain(c.fx, c.skew, c.fy);
    EXPECT_EQ(chain.hasSkew(), c.skewed) << c.what;
    EXPECT_EQ(chain.hasSquarePixels(), c.square) << c.what;
    EXPECT_EQ(chain.isRectified(), c.rectified) << c.what;
    EXPECT_EQ(chain.isSimplePinhole(), c.rectified) << c.what;
    // Passing the percentages explicitly must agree with the process-wide defaults of 5.
    EXPECT_EQ(chain.isRectified(5.0, 5.0), c.rectified) << c.what;
  }
  // Pixels measured through the 2-D list: a crop keeps them square, a
  // scaling of x alone does not.
  ImageTransformChain cropped = linearChain(500, 0, 500);
  // A translation moves both ends of a pixel step alike, so its length stays the same.
  cropped.appendTransform(HomographyTransform(dVector2(1, 1), dVector2(-100, -50)), false);
  EXPECT_TRUE(cropped.hasSquarePixels());
  ImageTransformChain stretched = linearChain(500, 0, 500);
  // The step along x becomes twice the step along y. That fails at 5 percent, but a tolerance of
  // 100 percent given for this call lets it pass.
  stretched.appendTransform(HomographyTransform(dVector2(2, 1), dVector2(0, 0)), false);
  EXPECT_FALSE(stretched.hasSquarePixels());
  EXPECT_TRUE(stretched.hasSquarePixels(100.0));
}

TEST(ImageTransformChainPixels, DistortionMakesARectangleUnrectifiedWithoutTheTests)
{
  // A distortion but no projection: the pixel tests would throw.
  ImageTransformChain chain;
  const GenericDistortionTransform distortion(ov::numerics::Polynomial(std::vector<double>{1, 0, -0.1}),
                                              ov::matrix::ops::identityMatrix<dMatrix3x3>());
  chain.setDistortionTransform(&distortion);
  // The distortion has to be looked at first: a chain with neither distortion nor projection
  // throws from this same call.
  EXPECT_FALSE(chain.isRectified());
  EXPECT_FALSE(chain.isSimplePinhole());
  EXPECT_TRUE(chain.hasLensDistortion());
  EXPECT_FALSE(chain.isLinear());
  EXPECT_FALSE(
      ImageTransformChain(LensParameters(500, 500, 320, 240, 0, -0.1, 640, 480)).isRectified());
}

TEST(ImageTransformChainPixels, ProcessWideTolerances)
{
  const ImageTransformChain chain = linearChain(100, 4, 100);
  // The tolerances are static and outlive this test, so other tests in the process depend on the
  // values being put back. EXPECT does not leave the function, so a failed check still reaches the
  // restoring calls.
  EXPECT_EQ(ImageTransformChain::skewTolerance(), 5.0);
  EXPECT_EQ(ImageTransformChain::squarePixelTolerance(), 5.0);
  // The chain's skew is exactly 4 percent, so it counts at a tolerance of 4 and not at 5. The
  // existing chain changes its answer, which shows that the tolerance is read at each query and
  // not stored at construction.
  ImageTransformChain::setSkewTolerance(4.0);
  EXPECT_TRUE(chain.hasSkew());
  ImageTransformChain::setSkewTolerance(5.0);
  EXPECT_FALSE(chain.hasSkew());

  const ImageTransformChain oblong = linearChain(500, 0, 480);
  // Focal lengths of 500 and 480 differ by about 4 percent, between the two tolerances tried here.
  ImageTransformChain::setSquarePixelTolerance(1.0);
  EXPECT_FALSE(oblong.isSimplePinhole());
  ImageTransformChain::setSquarePixelTolerance(5.0);
  EXPECT_TRUE(oblong.isSimplePinhole());

  EXPECT_EQ(failureOf([] { ImageTransformChain::setSkewTolerance(-1.0); }).message,
            posekit::test::preconditionText("percent >= 0.0"));
}

// A chain with every stage: a pose, K, a radial distortion and a
// homography, with each stage kept apart as the reference.
struct FullChain
{
  EuclideanTransform3D pose{kPoseA};
  LinearProjectionTransform projection{dMatrix3x3(520, 1.5, 318, 0, 515, 243, 0, 0, 1)};
  // Reads projection.K(), and members are initialised in the order of their declaration, so
  // projection must stay declared above this one.
  GenericDistortionTransform distortion{
      ov::numerics::Polynomial(std::vector<double>{1, 0, -0.12, 0, 0.03}), projection.K()};
  // The 1e-5 in the bottom row makes this a true perspective map: results are divided by 1e-5 * x
  // + 1, which is 1.0032 at x = 320.
  HomographyTransform homography{dMatrix3x3(0.5, 0.02, -3, -0.01, 0.5, 4, 1e-5, 0, 1)};
  ImageTransformChain chain;

  FullChain()
  {
    chain.prependTransform3D(pose, false);
    chain.setProjectionTransform(&projection);
    chain.setDistortionTransform(&distortion);
    chain.appendTransform(homography, false);
  }
};

// Compares unit vectors, so length does not matter but sign does: (0, 0, 2) and (0, 0, 5) match,
// (0, 0, -2) does not. Neither vector may have zero length.
bool parallel(const dVector3& a, const dVector3& b)
{
  const dVector3 ua = a / a.length();
  const dVector3 ub = b / b.length();
  return maxAbsDiff(ua, ub) < 1e-9;
}

TEST(ImageTransformChainMappings, EveryMappingIsItsStepsInOrder)
{
  const FullChain f;
  const ImageTransformChain& ch = f.chain;
  const dVector3 w(0.2, -0.1, 0.4);
  // The reference values come from the separate stages, each fed with the result of the one
  // before, and never from the chain under test.
  const dVector3 c = f.pose.doFwd(w);
  const dVector2 u = f.projection.doProject(c);
  const dVector2 l = f.distortion.doFwd(u);
  const dVector2 p = f.homography.doFwd(l);

  struct Case2
  {
    const char* name;
    dVector2 got, expected;
  };
  const Case2 points[] = {
      {"u_proj_c", ch.u_proj_c(c), u},       {"u_from_w", ch.u_from_w(w), u},
      {"l_from_u", ch.l_from_u(u), l},       {"l_from_w", ch.l_from_w(w), l},
      {"l_from_c", ch.l_from_c(c), l},       {"p_from_l", ch.p_from_l(l), p},
      {"p_from_u", ch.p_from_u(u), p},       {"p_from_w", ch.p_from_w(w), p},
      {"p_from_c", ch.p_from_c(c), p},       {"l_from_p", ch.l_from_p(p), l},
      {"u_from_l", ch.u_from_l(l), u},
  };
  // The bound is wider than for the poses because these values are in pixels, in the hundreds, and
  // u_from_l has to undo the distortion polynomial.
  for (const Case2& k : points)
    EXPECT_LT(maxAbsDiff(k.got, k.expected), 1e-9) << k.name;

  EXPECT_LT(maxAbsDiff(ch.c_from_w(w), c), 1e-12);
  EXPECT_LT(maxAbsDiff(ch.w_from_c(c), w), 1e-12);

  // Directions: every one is parallel to the ray through the point.
  const dVector3 centre = ch.w_from_c(dVector3(0, 0, 0));
  struct Case3
  {
    const char* name;
    dVector3 got, ray;
  };
  // In the camera frame the rays start at the origin, so c is its own ray. In the world frame they
  // start at the camera centre, which has to be subtracted from w.
  const Case3 rays[] = {
      {"c_dir_u", ch.c_dir_u(u), c},         {"c_dir_l", ch.c_dir_l(l), c},
      {"c_dir_p", ch.c_dir_p(p), c},         {"w_dir_c", ch.w_dir_c(c), w - centre},
      {"w_dir_u", ch.w_dir_u(u), w - centre}, {"w_dir_l", ch.w_dir_l(l), w - centre},
      {"w_dir_p", ch.w_dir_p(p), w - centre},
  };
  for (const Case3& k : rays) {
    EXPECT_TRUE(parallel(k.got, k.ray)) << k.name;
    EXPECT_GT(ov::vector::ops::dot(k.got, k.ray), 0.0) << k.name << " points backwards";
  }
  // The direction of a camera frame is only rotated: w_dir_c of the
  // optical axis is the rotated axis, whatever the translation.
  EXPECT_LT(maxAbsDiff(ch.w_dir_c(dVector3(0, 0, 1)), f.pose.doBwdDirection(dVector3(0, 0, 1))),
            1e-15);
}

TEST(ImageTransformChainMappings, AMappingChangesNothingAndPassesFailuresOn)
{
  FullChain f;
  const ImageTransformChain before = f.chain;
  // A point on the homography's line at infinity.
  const double x = -1.0 / 1e-5;
  // Here 1e-5 * x + 1 cancels to zero, so the point has no finite image. The mapping must hand on
  // the homography's own error text unchanged, without adding one of the chain.
  EXPECT_EQ(failureOf([&] { f.chain.p_from_l(dVector2(x, 0)); }).message,
            kTitle + "HomographyTransform::doFwd() - point at infinity");
  EXPECT_TRUE(f.chain.equals(before));
}

} // namespace image_transform_chain_test
