/*
 * Feeds short Matlab assignment texts to the initializers and checks what reaches the transform.
 * An initializer parses the text, takes the matrix or the named parts from it, and applies them to
 * a transform passed by its base interface. Refused text ends in an exception, and the tests then
 * compare the transform with a copy or a fresh object to show it is unchanged. A transform of
 * another type is passed over silently. The last test covers the factory that picks the
 * initializer for a transform's type.
 */
#include "posekit/image/matlab/MatlabTransformInitializer.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/tests/ImageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <typeinfo>

namespace matlab_transform_initializer_test {

using namespace ov::image::coords;
using namespace ov::image::coords::io::matlab;
using ov::matrix::dMatrix3x3;
using posekit::test::failureOf;
using testing::HasSubstr;
using testing::StartsWith;

const dMatrix3x3 kIdentity(1, 0, 0, 0, 1, 0, 0, 0, 1);

// Builds the message expected for refused text. The argument is the class whose initialize()
// reports the failure, which for a bad part of a generic distortion is the homography initializer
// and not the outer one.
std::string loadError(const char* initializer)
{
  return std::string("File load failed: ") + initializer + "::initialize() - parsing error";
}

TEST(MatlabTransformInitializers, HomographyAndProjectionFromTheirMatrix)
{
  HomographyTransform h;
  MatlabHomographyInitializer hInit;
  hInit.initialize(QStringLiteral("H = [2 0 0; 0 2 0; 0 0 1]"), h);
  EXPECT_EQ(h.forwardHomography(), dMatrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 1));
  // The inverse is compared exactly, which works because 1/2 has an exact double value.
  EXPECT_EQ(h.backwardHomography(), dMatrix3x3(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1));

  // Of two matrices the second is applied.
  LinearProjectionTransform k;
  MatlabLinearProjectionInitializer kInit;
  kInit.initialize(QStringLiteral("K = [1 0 0; 0 1 0; 0 0 1]; K = [800 0 320; 0 810 240; 0 0 1]"),
                   k);
  EXPECT_EQ(k.K(), dMatrix3x3(800, 0, 320, 0, 810, 240, 0, 0, 1));

  // The same object serves the next text, and keeps nothing from the last:
  // a text without a matrix fails instead of applying the old one.
  EXPECT_EQ(failureOf([&] { hInit.initialize(QStringLiteral("x = 1"), h); }).message,
            loadError("MatlabHomographyInitializer"));
  // A failed call must not block the next one: the same initializer now applies a shift by (5, 6).
  hInit.initialize(QStringLiteral("H = [1 0 5; 0 1 6; 0 0 1]"), h);
  EXPECT_EQ(h.forwardHomography(), dMatrix3x3(1, 0, 5, 0, 1, 6, 0, 0, 1));
}

TEST(MatlabTransformInitializers, SingularMatrixBecomesALoadFailure)
{
  // Starts from a scale by 2 and not from the identity, so that a reset to the default would also
  // show up in the final comparison.
  HomographyTransform h(dMatrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 1));
  const HomographyTransform before = h;
  LinearProjectionTransform k;
  // The pointers do not own anything; they refer to locals of this test and let one loop drive
  // both initializers through the base interfaces.
  struct Case
  {
    MatlabTransformInitializer* initializer;
    CoordTransformInterface* transform;
  };
  // What the setter itself throws for that matrix.
  const dMatrix3x3 singular(1, 2, 3, 2, 4, 6, 0, 0, 1);
  // Row two of the matrix is twice row one, so its determinant is 1*4 - 2*2 = 0 and it has no
  // inverse. The message is taken from the setter at run time, so the test does not repeat its
  // wording.
  std::string setterMessage;
  try {
    HomographyTransform().setForwardHomography(singular);
  } catch (const ov::exception::TransformException& e) {
    setterMessage = e.message().toStdString();
  }
  // An empty text means the setter did not throw; the comparisons below would then have nothing to
  // compare with, so the test stops here.
  ASSERT_FALSE(setterMessage.empty());

  MatlabHomographyInitializer hInit;
  MatlabLinearProjectionInitializer kInit;
  for (const Case& c : {Case{&hInit, &h}, Case{&kInit, &k}}) {
    try {
      c.initializer->initialize(QStringLiteral("S = [1 2 3; 2 4 6; 0 0 1]"), *c.transform);
      // Without this line a call that throws nothing would pass unnoticed, since the checks stand
      // in the catch block.
      ADD_FAILURE() << "nothing thrown";
    } catch (const ov::exception::LoadException& e) {
      // The setter's text, with its exception as the cause.
      EXPECT_EQ(e.message().toStdString(), setterMessage);
      // Must be an ASSERT, because the next lines dereference the cause.
      ASSERT_TRUE(e.cause());
      EXPECT_EQ(e.cause()->message().toStdString(), setterMessage);
      // Wrapping the setter's exception adds exactly one entry to the trace.
      EXPECT_EQ(e.trace().size(), e.cause()->trace().size() + 1);
    }
  }
  // The matrix parsed correctly and failed only when it was set, so this shows that a failing
  // setter leaves the old value.
  EXPECT_TRUE(h.equals(before));
  EXPECT_TRUE(k.equals(LinearProjectionTransform()));
}

TEST(MatlabTransformInitializers, PoseFromA4x4Matrix)
{
  MatlabEuclideanTransform3DInitializer init;
  EuclideanTransform3D e;
  init.initialize(QStringLiteral("T = [1 0 0 5; 0 1 0 6; 0 0 1 7; 0 0 0 1]"), e);
  // The upper left 3 x 3 block gives the rotation, here none, and the last column gives the
  // translation.
  EXPECT_TRUE(e.pose() == ov::projgeom::dEuclidean3D(ov::projgeom::RotationQuaternion<double>(),
                                                     ov::vector::dVector3(5, 6, 7)));

  // A quarter turn about z, and a last row that is not read but for its 1.
  init.initialize(QStringLiteral("T = [0 -1 0 1; 1 0 0 2; 0 0 1 3; 9 9 9 1]"), e);
  // A turn by 90 degrees has the quaternion w = cos(45 degrees) and z = sin(45 degrees), both
  // sqrt(0.5).
  const double h = std::sqrt(0.5);
  EXPECT_NEAR(e.pose().rotation().w(), h, 1e-12);
  EXPECT_NEAR(e.pose().rotation().z(), h, 1e-12);
  // The turn takes (1, 0, 0) to (0, 1, 0), and adding the translation (1, 2, 3) gives (1, 3, 3).
  const ov::vector::dVector3 moved = e.doFwd(ov::vector::dVector3(1, 0, 0));
  EXPECT_LT(posekit::test::maxAbsDiff(moved, ov::vector::dVector3(1, 3, 3)), 1e-12);

  // The last element must be exactly 1; the check runs in the slot.
  const EuclideanTransform3D before = e;
  // The failure arrives as a PostconditionException and not as a LoadException, with the failed
  // precondition quoted inside its message. Just the start and that quote are compared.
  try {
    init.initialize(QStringLiteral("T = [1 0 0 5; 0 1 0 6; 0 0 1 7; 0 0 0 2]"), e);
    ADD_FAILURE() << "nothing thrown";
  } catch (const ov::debug::detail::PostconditionException& x) {
    EXPECT_THAT(
        x.message().toStdString(),
        StartsWith("An internal error has occured: Slots are not allowed to thow exceptions"));
    EXPECT_THAT(x.message().toStdString(), HasSubstr("Precondition failed: matrix[3][3] == 1.0"));
  }
  EXPECT_TRUE(e.equals(before));
}

TEST(MatlabTransformInitializers, PolynomialFromOneRow)
{
  DistortionPolynomialTransform d;
  MatlabDistortionPolynomialInitializer init;
  init.initialize(QStringLiteral("P = [1 0 0.1]"), d);
  // Coefficients keep the order of the row. The comparison is exact, so the parsed 0.1 must be the
  // same double as the literal.
  EXPECT_EQ(d.polynomial().coeffs(), (std::vector<double>{1, 0, 0.1}));
}

TEST(MatlabTransformInitializers, GenericDistortionByItsParts)
{
  // The names tell a part that was kept from one that was replaced, as the third text below shows.
  HomographyTransform namedPre(dMatrix3x3(0.5, 0, -1, 0, 0.5, -1, 0, 0, 1));
  namedPre.setName(ov::string::String("pre"));
  HomographyTransform namedPost(dMatrix3x3(2, 0, 2, 0, 2, 2, 0, 0, 1));
  namedPost.setName(ov::string::String("post"));
  GenericDistortionTransform d;
  d.setPreHomography(namedPre);
  d.setPostHomography(namedPost);

  MatlabGenericDistortionInitializer init;
  // Only the polynomial is named, so both homographies must survive the call. The variable before
  // the dot can differ: D here, p_D_u further down.
  init.initialize(QStringLiteral("D.poly = [1 0 0.2]"), d);
  EXPECT_TRUE(d.preHomography().equals(namedPre));
  EXPECT_TRUE(d.postHomography().equals(namedPost));
  EXPECT_EQ(d.polynomial().polynomial().coeffs(), (std::vector<double>{1, 0, 0.2}));

  // All three at once; a part replaced takes the fresh transform's empty name.
  init.initialize(QStringLiteral("p_D_u.A = [4 0 0; 0 4 0; 0 0 1]\n"
                                 "p_D_u.B = [3 0 0; 0 3 0; 0 0 1]\n"
                                 "p_D_u.poly = [1 0 -0.3 0 0.01]"),
                  d);
  // Part A becomes the pre homography and part B the post homography; swapping them would give 3
  // here instead of 4.
  EXPECT_EQ(d.preHomography().forwardHomography(), dMatrix3x3(4, 0, 0, 0, 4, 0, 0, 0, 1));
  EXPECT_TRUE(d.preHomography().name().isEmpty());
  EXPECT_EQ(d.postHomography().forwardHomography(), dMatrix3x3(3, 0, 0, 0, 3, 0, 0, 0, 1));
  EXPECT_EQ(d.polynomial().polynomial().coeffs(), (std::vector<double>{1, 0, -0.3, 0, 0.01}));
}

TEST(MatlabTransformInitializers, RefusedTextsLeaveTheTransform)
{
  // Owns its initializer and transform, so a case can be moved but not copied.
  struct Case
  {
    const char* what;
    std::unique_ptr<MatlabTransformInitializer> initializer;
    std::unique_ptr<CoordTransformInterface> transform;
    const char* text;
    std::string message;
  };
  // The first two arguments serve only to name the types. Their values are dropped, and
  // make_unique builds default objects of the same types on the heap.
  auto make = [](auto initializer, auto transform, const char* what, const char* text,
                 std::string message) {
    return Case{what, std::make_unique<decltype(initializer)>(),
                std::make_unique<decltype(transform)>(), text, std::move(message)};
  };
  const std::string h = loadError("MatlabHomographyInitializer");
  const std::string k = loadError("MatlabLinearProjectionInitializer");
  const std::string e = loadError("MatlabEuclideanTransform3DInitializer");
  const std::string p = loadError("MatlabDistortionPolynomialInitializer");
  const std::string g = loadError("MatlabGenericDistortionInitializer");
  // Covers wrong shapes, a scalar, broken syntax and missing parts. When a part is found but has
  // the wrong shape, the expected message is h and not g. A valid D.poly does not rescue a text
  // whose last assignment names no part.
  Case cases[] = {
      make(MatlabHomographyInitializer(), HomographyTransform(), "2 x 3 homography",
           "H = [1 2 3; 4 5 6]", h),
      make(MatlabHomographyInitializer(), HomographyTransform(), "number", "H = 5", h),
      make(MatlabHomographyInitializer(), HomographyTransform(), "no script", "H = [1 0 0", h),
      make(MatlabLinearProjectionInitializer(), LinearProjectionTransform(), "2 x 3 projection",
           "K = [1 2 3; 4 5 6]", k),
      make(MatlabEuclideanTransform3DInitializer(), EuclideanTransform3D(), "3 x 3 pose",
           "T = [1 0 0; 0 1 0; 0 0 1]", e),
      make(MatlabDistortionPolynomialInitializer(), DistortionPolynomialTransform(), "column",
           "P = [1; 0; 0.1]", p),
      make(MatlabGenericDistortionInitializer(), GenericDistortionTransform(), "no part",
           "D = [1 0 0.2]", g),
      make(MatlabGenericDistortionInitializer(), GenericDistortionTransform(),
           "last assignment names no part", "D.poly = [1 0 0.2]; x = 3", g),
      make(MatlabGenericDistortionInitializer(), GenericDistortionTransform(), "part A not 3 x 3",
           "D.A = [1 2 3]", h),
      make(MatlabGenericDistortionInitializer(), GenericDistortionTransform(),
           "one good part, one bad", "D.poly = [1 0 0.2]; D.B = [1 2 3]", h),
  };
  for (Case& c : cases) {
    // Taken before the call, so that a partial change is seen. This matters for the text with a
    // good poly and a bad B: the poly must not be applied either.
    const std::unique_ptr<CoordTransformInterface> before = c.transform->clone();
    EXPECT_EQ(failureOf([&] {
                c.initializer->initialize(QString::fromLatin1(c.text), *c.transform);
              }).message,
              c.message)
        << c.what;
    EXPECT_TRUE(c.transform->equals(*before)) << c.what;
  }
}

TEST(MatlabTransformInitializers, OtherTransformTypesAreLeftAlone)
{
  LinearProjectionTransform k;
  MatlabHomographyInitializer init;
  // The text is valid for a homography, but the target is a projection, so nothing is applied and
  // nothing is thrown.
  init.initialize(QStringLiteral("H = [2 0 0; 0 2 0; 0 0 1]"), k);
  EXPECT_TRUE(k.equals(LinearProjectionTransform()));
  HomographyTransform h;
  // Even text that cannot be parsed raises no error for a transform of another type; an exception
  // here would fail the test.
  MatlabLinearProjectionInitializer().initialize(QStringLiteral("not a script"), h);
  MatlabGenericDistortionInitializer().initialize(QStringLiteral("D.poly = [2]"), h);
  EXPECT_TRUE(h.equals(HomographyTransform()));
}

TEST(MatlabTransformInitializers, InitializerForTheExactType)
{
  const HomographyTransform h;
  const DistortionPolynomialTransform d;
  const GenericDistortionTransform g;
  const EuclideanTransform3D e;
  const LinearProjectionTransform k;
  const ImageTransformChain chain;
  const ChainedTransform2D chained;
  // A null initializer marks a transform for which the factory must return nothing, as for the two
  // chain types.
  struct Case
  {
    const CoordTransformInterface* transform;
    const std::type_info* initializer;
  };
  const Case cases[] = {
      {&h, &typeid(MatlabHomographyInitializer)},
      {&d, &typeid(MatlabDistortionPolynomialInitializer)},
      {&g, &typeid(MatlabGenericDistortionInitializer)},
      {&e, &typeid(MatlabEuclideanTransform3DInitializer)},
      {&k, &typeid(MatlabLinearProjectionInitializer)},
      {&chain, nullptr},
      {&chained, nullptr},
  };
  for (const Case& c : cases) {
    const std::unique_ptr<MatlabTransformInitializer> init = newMatlabInitializer(*c.transform);
    if (!c.initializer) {
      EXPECT_FALSE(init) << typeid(*c.transform).name();
    } else {
      // Stops before the dereference in the next line if the factory returned nothing.
      ASSERT_TRUE(init);
      // typeid of the dereferenced pointer gives the dynamic type, so a class derived from the
      // expected one would not pass.
      EXPECT_EQ(typeid(*init), *c.initializer);
    }
  }
}

} // namespace matlab_transform_initializer_test
