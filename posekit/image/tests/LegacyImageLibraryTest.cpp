// The legacy image library: transform lists and their homography merges (and the mended
// singular merge), the float homography's point at infinity, the pool behind homography
// copies, legacy images as QImages, the conversion of legacy lists to newer chains, the
// world-to-image projection and pose functions of a chain, and segments.

#include "posekit/image/legacy/ChainedTransform.h"
#include "posekit/image/legacy/HomographyCoordTransform.h"
#include "posekit/image/legacy/LegacyTransformConversion.h"
#include "posekit/image/legacy/SImage.h"
#include "posekit/image/legacy/Segment2D.h"
#include "posekit/image/legacy/VideoLegacySupport.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/tests/GradientTestSupport.h"
#include "posekit/image/tests/ImageTestSupport.h"
#include "posekit/numerics/MatrixOps.h"

#include <QImage>
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace legacy_image_library_test {

using imageLib::ChainedTransform;
using imageLib::CoordTransformError;
using imageLib::HomographyCoordTransform;
using ov::geom::iRect2D;
using ov::matrix::fMatrix3x3;
using ov::vector::fVector2;

// Takes the nine entries row by row, so the third and sixth are the shift and the last three make
// the divisor of a homography.
fMatrix3x3 m(float a, float b, float c, float d, float e, float f, float g, float h, float i)
{
  return fMatrix3x3(a, b, c, d, e, f, g, h, i);
}

// The class takes the inverse as a separate argument, so a homography that must also work backward
// needs a matching one. The singular and infinity tests below pass matrices that do not match on
// purpose.
HomographyCoordTransform homography(const fMatrix3x3& H)
{
  return HomographyCoordTransform(H, ov::matrix::ops::inverse3x3(H));
}

// Returns the mapped point by value, so that calls can be nested: the inner transform acts first.
fVector2 forward(const imageLib::CoordTransform& t, fVector2 p)
{
  fVector2 out;
  t.forward(p, out);
  return out;
}

/// A transform that is no homography: a shift by (1, 2).
class Shift final : public imageLib::CoordTransform
{
public:
  bool equals(const CoordTransform& other) const override
  {
    // A Shift has no state, so being of the same class is enough to be equal.
    return dynamic_cast<const Shift*>(&other) != nullptr;
  }
  Shift* clone() const override { return new Shift(*this); }
  void forward(const fVector2& in, fVector2& out) const override
  {
    out = fVector2(in.x() + 1.f, in.y() + 2.f);
  }
  void backward(const fVector2& in, fVector2& out) const override
  {
    out = fVector2(in.x() - 1.f, in.y() - 2.f);
  }
};

/// A homography of a class of its own, which a legacy list does not merge with a plain one.
class TaggedHomography final : public HomographyCoordTransform
{
public:
  using HomographyCoordTransform::HomographyCoordTransform;
  // A copy has to keep this class. The list stores copies of what it is given, and one made as a
  // plain HomographyCoordTransform would lose the very type that keeps it from merging.
  TaggedHomography* clone() const override { return new TaggedHomography(*this); }
};

template <class F> std::string failureOfMessage(F&& call)
{
  // Keeps only the message; tests that also check the code call failureOf directly.
  return posekit::test::failureOf(std::forward<F>(call)).message;
}

template <class F> std::string errorOf(F&& call)
{
  // Yields the text of what was thrown, or a fixed sentence when nothing was, so that a missing
  // exception shows up as a readable mismatch. Something not derived from std::exception passes
  // through.
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(nothing thrown)";
}

// Affine: (x, y) goes to (2x + 1, 3y - 1).
const fMatrix3x3 kH1 = m(2, 0, 1, 0, 3, -1, 0, 0, 1);
// Its last row makes the divisor 0.25x + 1, so this one is truly projective, and it does not
// commute with kH1. A merge in the wrong order therefore gives another matrix.
const fMatrix3x3 kH2 = m(1, 0.5f, 0, 0, 1, 0, 0.25f, 0, 1);

TEST(LegacyChainedTransform, ConsecutiveHomographiesMergeIntoTheirProduct)
{
  ChainedTransform chain;
  chain.add(homography(kH1));
  chain.add(homography(kH2));
  // One element, not two: the second add() was folded into the first.
  ASSERT_EQ(chain.size(), 1u);
  const auto& merged = dynamic_cast<const HomographyCoordTransform&>(*chain.elements().front());
  // The transform added later acts second, so its matrix stands on the left. For example, entry
  // (2, 2) is 0.25 * 1 + 0 * -1 + 1 * 1 = 1.25. The comparison is exact, so the merge has to give
  // the same floats as this sum.
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 3; ++c)
      EXPECT_EQ(merged.H()(r, c),
                kH2(r, 0) * kH1(0, c) + kH2(r, 1) * kH1(1, c) + kH2(r, 2) * kH1(2, c));
  // (1.5, -2) goes to (4, -7) under kH1. Under kH2 that becomes (0.5, -7) over a divisor of 2,
  // which is (0.25, -3.5).
  const fVector2 p(1.5f, -2.f);
  const fVector2 expected = forward(homography(kH2), forward(homography(kH1), p));
  const fVector2 got = forward(chain, p);
  EXPECT_NEAR(got.x(), expected.x(), 1e-5);
  EXPECT_NEAR(got.y(), expected.y(), 1e-5);
  // The way back uses the inverse matrix, so this fails if a merge updates H and leaves Hinv as it
  // was.
  fVector2 back;
  chain.backward(got, back);
  EXPECT_NEAR(back.x(), p.x(), 1e-5);
  EXPECT_NEAR(back.y(), p.y(), 1e-5);
}

TEST(LegacyChainedTransform, AddingAChainAddsItsElementsByTheSameRule)
{
  ChainedTransform three;
  three.add(homography(kH1));
  // The Shift keeps the two homographies from being neighbours, so nothing merges and all three
  // stay.
  three.add(Shift());
  three.add(homography(kH2));
  ASSERT_EQ(three.size(), 3u);

  ChainedTransform empty;
  empty.add(three);
  EXPECT_EQ(empty.size(), 3u);
  EXPECT_TRUE(empty.equals(three));

  // Onto a trailing homography the first element merges.
  ChainedTransform ending;
  ending.add(homography(kH2));
  ending.add(three);
  // Of the four transforms, the leading kH2 and the first element of the added chain become one;
  // the Shift and the last homography follow.
  EXPECT_EQ(ending.size(), 3u);

  // Added to itself: its elements as they were, once (the homography merges with the last).
  ChainedTransform self = three;
  self.add(self);
  // Three and three, less one: the trailing kH2 takes in the kH1 that follows it.
  EXPECT_EQ(self.size(), 5u);
  const fVector2 p(0.5f, 0.25f);
  // The doubled chain must act like the original one applied twice, which also checks the order
  // inside the merged element.
  const fVector2 twice = forward(three, forward(three, p));
  EXPECT_NEAR(forward(self, p).x(), twice.x(), 1e-4);
  EXPECT_NEAR(forward(self, p).y(), twice.y(), 1e-4);

  // Copies and assignment rebuild the list.
  ChainedTransform assigned;
  // Gives the target an element of its own, so that an assignment which appended instead of
  // replacing would be noticed.
  assigned.add(Shift());
  assigned = three;
  EXPECT_TRUE(assigned.equals(three));
  std::unique_ptr<ChainedTransform> cloned(three.clone());
  EXPECT_TRUE(cloned->equals(three));
}

TEST(LegacyChainedTransform, EqualsRules)
{
  ChainedTransform one;
  one.add(homography(kH1));
  // A chain of exactly one element equals the bare transform it holds; once it has two, it equals
  // no single one.
  EXPECT_TRUE(one.equals(homography(kH1)));
  EXPECT_FALSE(one.equals(homography(kH2)));
  ChainedTransform two = one;
  two.add(Shift());
  EXPECT_FALSE(two.equals(homography(kH1)));
  EXPECT_FALSE(two.equals(one));
  // Hinv takes no part.
  EXPECT_TRUE(homography(kH1).equals(HomographyCoordTransform(kH1, kH2)));
  EXPECT_FALSE(homography(kH1).equals(Shift()));
  // Shift does not override add(), so this reaches the base class, which refuses every
  // combination.
  EXPECT_EQ(errorOf([] { Shift().add(Shift()); }),
            "CoordTransform::add() - combination not possible");
  // The four colons belong to the expected text; the singular merge below looks for the same
  // prefix.
  EXPECT_EQ(errorOf([] { HomographyCoordTransform().add(Shift()); }),
            "HomographyCoordTransform::::add() - not compatible transformation");
  // An empty chain copies points.
  EXPECT_EQ(forward(ChainedTransform(), fVector2(3.f, 4.f)), fVector2(3.f, 4.f));
}

TEST(LegacyHomography, PointAtInfinityBelowTwoToTheMinus23)
{
  const fVector2 origin(0.f, 0.f);
  fVector2 out;
  // At the origin the divisor is the last entry alone. 1e-8 lies below 2^-23, about 1.19e-7, so
  // the point counts as infinite. Both matrices carry the value because backward() divides by the
  // row of the inverse.
  const HomographyCoordTransform tiny(m(1, 0, 0, 0, 1, 0, 0, 0, 1e-8f),
                                      m(1, 0, 0, 0, 1, 0, 0, 0, 1e-8f));
  EXPECT_EQ(errorOf([&] { tiny.forward(origin, out); }),
            "HomographyCoordTransform::forward() - point at infinity");
  EXPECT_EQ(errorOf([&] { tiny.backward(origin, out); }),
            "HomographyCoordTransform::backward() - point at infinity");
  // 2e-7 is just above the limit, so the division goes ahead and x becomes 1 / 2e-7, about five
  // million. Only forward() is called here, so the second matrix need not be the inverse.
  const HomographyCoordTransform small(m(1, 0, 1, 0, 1, 0, 0, 0, 2e-7f),
                                       m(1, 0, 0, 0, 1, 0, 0, 0, 1));
  small.forward(origin, out);
  // The expected value starts from the float nearest to 2e-7, as the matrix holds it, not from the
  // decimal number.
  EXPECT_FLOAT_EQ(out.x(), static_cast<float>(1.0 / double(2e-7f)));
}

TEST(LegacyHomography, ASingularMergeLeavesTheElementAndTheChainCorrect)
{
  const fMatrix3x3 scale = m(2, 0, 0, 0, 2, 0, 0, 0, 1);
  // Singular, and not a projector: applying it twice differs from once.
  const HomographyCoordTransform singular(m(1, 1, 0, 1, 1, 0, 0, 0, 1),
                                          m(1, 0, 0, 0, 1, 0, 0, 0, 1));
  // The two equal rows of the other matrix make its determinant zero, so the product with scale
  // has no inverse and the merge has to fail.
  HomographyCoordTransform h = homography(scale);
  const std::string error = errorOf([&] { h.add(singular); });
  EXPECT_EQ(error.rfind("HomographyCoordTransform::::add() - ", 0), 0u) << error;
  EXPECT_NE(error.find("singular"), std::string::npos) << error;
  // The failed add() must leave the target as it was.
  EXPECT_TRUE(h.equals(homography(scale)));
  // equals() ignores the inverse, so it needs a check of its own: half of one for a scale of two.
  EXPECT_EQ(h.Hinv()(0, 0), 0.5f);

  ChainedTransform chain;
  chain.add(homography(scale));
  chain.add(singular);
  // The list answers the failed merge by appending the transform as a second element, and no
  // exception reaches the caller.
  ASSERT_EQ(chain.size(), 2u);
  // (3, 4) -> (6, 8) -> (14, 14); a merged product kept beside the appended copy would give
  // (28, 28).
  EXPECT_EQ(forward(chain, fVector2(3.f, 4.f)), fVector2(14.f, 14.f));
  // The first element must still undo the scale alone, so (6, 8) comes back as (3, 4).
  fVector2 back;
  chain.elements().front()->backward(fVector2(6.f, 8.f), back);
  EXPECT_EQ(back, fVector2(3.f, 4.f));
}

TEST(LegacyHomography, CopiesComeFromAPoolThatKeepsReturnedBlocks)
{
  const HomographyCoordTransform h = homography(kH1);
  HomographyCoordTransform* first = h.clone();
  // Kept as a plain address because the object is gone by the time it is compared.
  void* const address = first;
  delete first;
  std::unique_ptr<HomographyCoordTransform> again(h.clone());
  // The block just returned is the one handed out next. This holds only while nothing else takes a
  // block between the delete and the clone.
  EXPECT_EQ(static_cast<void*>(again.get()), address);
  EXPECT_TRUE(again->equals(h));

  // Taken and returned from several threads at once.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&h] {
      // Two copies are alive in each round, so a thread holds one block while it takes another,
      // and the four threads mix their takes and returns. A failed ASSERT leaves only this lambda,
      // ending the loop of its own thread.
      for (int i = 0; i < 2000; ++i) {
        std::unique_ptr<HomographyCoordTransform> a(h.clone());
        std::unique_ptr<HomographyCoordTransform> b(a->clone());
        ASSERT_TRUE(b->equals(h));
      }
    });
  // The threads refer to h, so they all have to finish before it goes out of scope.
  for (auto& thread : threads)
    thread.join();
  // A derived class of another size still allocates and frees cleanly.
  struct Bigger final : HomographyCoordTransform
  {
    // Four doubles make the object larger than a pooled homography, so a block of the usual size
    // would not hold it.
    double extra[4] = {};
  };
  // There is nothing to compare: the test is that taking and returning the larger block leaves the
  // program intact.
  delete new Bigger();
}

// ---- Legacy images as QImages ----

TEST(LegacySImage, ConvertsToIndexedGrayQImages)
{
  imageLib::SImage wide;
  wide.allocate(5, 3, imageLib::SImage::U16);
  // Each value is built as row, column and a low byte of 0xAB, so pixel (4, 2) holds 0x24AB. Rows
  // are addressed through stepBytes(), in bytes, before the cast to 16 bits.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      reinterpret_cast<std::uint16_t*>(wide.data() + y * wide.stepBytes())[x] =
          static_cast<std::uint16_t>(0x1000 * y + 0x100 * x + 0xAB);
  // The formula gives 0x00AB here; a high byte other than zero makes the first pixel worth
  // checking.
  reinterpret_cast<std::uint16_t*>(wide.data())[0] = 0x12AB;
  QImage image;
  wide.convertToQImage(image, false);
  ASSERT_EQ(image.format(), QImage::Format_Indexed8);
  ASSERT_EQ(image.size(), QSize(5, 3));
  ASSERT_EQ(image.colorCount(), 256);
  // Entry i of the new palette is the opaque gray (i, i, i), so an index shows as its own
  // brightness.
  EXPECT_EQ(image.color(0), qRgba(0, 0, 0, 255));
  EXPECT_EQ(image.color(200), qRgba(200, 200, 200, 255));
  // Only the high byte of a 16-bit value is kept: 0x12AB becomes 0x12, and 0x24AB becomes 0x24.
  EXPECT_EQ(image.scanLine(0)[0], 0x12);
  EXPECT_EQ(image.scanLine(2)[4], 0x24);

  imageLib::SImage bytes;
  bytes.allocate(4, 2, imageLib::SImage::U8);
  // Written straight through without regard to the step, so the expected values need rows without
  // padding: 10 to 13 in the first and 14 to 17 in the second.
  for (int i = 0; i < 8; ++i)
    bytes.data()[i] = static_cast<std::uint8_t>(10 + i);
  // A region touching the right border; an existing 8-bit image of that size keeps its palette.
  QImage keep(3, 2, QImage::Format_Indexed8);
  keep.setColorCount(256);
  // A colour that no gray palette has at this entry, so replacing the palette would show.
  keep.setColor(11, qRgb(1, 2, 3));
  // Columns 1 to 3 of a four-column image. The first row of the region reads 11, 12, 13 before the
  // exchange.
  bytes.convertToQImage(keep, iRect2D(1, 0, 3, 2), true);
  EXPECT_EQ(keep.color(11), qRgb(1, 2, 3));
  // Left and right exchanged.
  EXPECT_EQ(std::vector<int>(keep.scanLine(0), keep.scanLine(0) + 3),
            (std::vector<int>{13, 12, 11}));
  EXPECT_EQ(std::vector<int>(keep.scanLine(1), keep.scanLine(1) + 3),
            (std::vector<int>{17, 16, 15}));
  // The same region without the exchange, written over the mirrored pixels of the call before.
  bytes.convertToQImage(keep, iRect2D(1, 0, 3, 2), false);
  EXPECT_EQ(std::vector<int>(keep.scanLine(1), keep.scanLine(1) + 3),
            (std::vector<int>{15, 16, 17}));

  // Starting at column 2, three columns would end at 5, one past the width of 4.
  EXPECT_EQ(errorOf([&] { bytes.convertToQImage(keep, iRect2D(2, 0, 3, 2), false); }),
            "SImage::convertToQImage() - roi out of bound");
  // The same 16-bit image converted above without the flag; with left and right exchanged the
  // format is refused.
  EXPECT_EQ(errorOf([&] { wide.convertToQImage(image, true); }),
            "SImage::convertToQImage() - unsupported format");
  imageLib::SImage floats;
  floats.allocate(2, 2, imageLib::SImage::F32);
  EXPECT_EQ(errorOf([&] { floats.convertToQImage(image, false); }),
            "SImage::convertToQImage() - unsupported format");
  // errorOf() keeps only the text, so the exception class needs a try block of its own.
  try {
    bytes.convertToQImage(keep, iRect2D(0, 0, 5, 1), false);
    FAIL() << "nothing thrown";
  } catch (const imageLib::SImageOutOfBoundsError&) {
  }
}

// ---- Conversion to newer chains ----

TEST(LegacyConversion, HomographiesBecomeOneMergedNewerHomography)
{
  ChainedTransform legacy;
  legacy.add(homography(kH1));
  legacy.add(TaggedHomography(kH2, ov::matrix::ops::inverse3x3(kH2)));
  // The tagged class keeps the list from merging, so the conversion really starts from two
  // elements.
  ASSERT_EQ(legacy.size(), 2u);

  ov::image::coords::ImageTransformChain chain;
  // The target is given a transform and a name beforehand, because the conversion has to replace
  // its content and not add to it.
  chain.appendTransform(posekit::test::ShearSquare2D(), false);
  chain.setName(ov::string::String("old"));
  imageLib::convertToImageTransformChain(legacy, chain);
  EXPECT_TRUE(chain.name().isEmpty());
  const auto members = chain.chainedTransform2D().transforms();
  // Both elements become the same newer class, so here they do merge.
  ASSERT_EQ(members.size(), 1u);
  // (1, 2) goes to (3, 5) and then to (5.5, 5) over 1.75, about (3.143, 2.857). The legacy side
  // computes in float, hence the wide tolerance.
  const fVector2 p(1.f, 2.f);
  const fVector2 expected = forward(legacy, p);
  const auto got = chain.p_from_l(ov::vector::dVector2(p.x(), p.y()));
  EXPECT_NEAR(got.x(), expected.x(), 1e-5);
  EXPECT_NEAR(got.y(), expected.y(), 1e-5);

  ChainedTransform odd;
  // A Shift has no counterpart among the newer transforms, so the conversion throws.
  odd.add(Shift());
  EXPECT_EQ(errorOf([&] { imageLib::convertToImageTransformChain(odd, chain); }),
            "CoordTransformToCoordTransform2DConverter::newTransform() - conversion from "
            "transform argument not yet supported");
}

// ---- World-to-image projection and poses ----

ov::projgeom::RotationQuaternion<double> about(unsigned axis, double angle)
{
  double c[3] = {0, 0, 0};
  // A unit quaternion, real part first, holds the cosine and sine of half the angle: for 0.3 these
  // are about 0.989 and 0.149. The axis is 0, 1 or 2.
  c[axis] = std::sin(angle / 2);
  return {std::cos(angle / 2), c[0], c[1], c[2]};
}

const ov::projgeom::dEuclidean3D kPoseA(about(0, 0.3), ov::vector::dVector3(0.1, -0.2, 2.0));
// Turns about another axis than kPoseA and has its own shift, so composing the two in either order
// gives different poses.
const ov::projgeom::dEuclidean3D kPoseB(about(1, -0.6), ov::vector::dVector3(0.4, 0.1, -0.3));
const ov::matrix::dMatrix3x3 kK(500.0, 0.0, 320.0, 0.0, 510.0, 240.0, 0.0, 0.0, 1.0);

// Works out K [R | t] entry by entry, without the library's own product, as the reference for
// u_P_w(). The fourth column takes the translation where the others take a column of the rotation.
ov::matrix::dMatrix3x4 kRt(const ov::projgeom::dEuclidean3D& pose)
{
  const auto R = pose.rotation().rotationMatrix();
  ov::matrix::dMatrix3x4 P;
  for (unsigned r = 0; r < 3; ++r)
    for (unsigned c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (unsigned k = 0; k < 3; ++k)
        sum += kK(r, k) * (c < 3 ? R(k, c) : pose.translation()[k]);
      P(r, c) = sum;
    }
  return P;
}

TEST(LegacyVideoSupport, ProjectionOfTheChainAndItsPoses)
{
  using namespace ov::image::coords;
  ImageTransformChain chain;
  // A chain without a projection is an error, not an identity.
  EXPECT_EQ(failureOfMessage([&] { VideoLegacySupport::u_P_w(chain); }),
            "Image transform failed: ImageTransformChain does not contain a projection transform");
  const LinearProjectionTransform projection(kK);
  chain.setProjectionTransform(&projection);
  chain.prependTransform3D(EuclideanTransform3D(kPoseA), false);
  EXPECT_LT(posekit::test::maxAbsDiffMatrix(VideoLegacySupport::u_P_w(chain).P(), kRt(kPoseA)),
            1e-9);

  // Two members: e1 o e2, the last acting first (the other order would differ).
  chain.prependTransform3D(EuclideanTransform3D(kPoseB), false); // list: B, A
  EXPECT_LT(posekit::test::maxAbsDiffMatrix(VideoLegacySupport::u_P_w(chain).P(),
                                            kRt(kPoseB.compose(kPoseA))),
            1e-9);
  ov::projgeom::dEuclidean3D pose;
  ASSERT_TRUE(VideoLegacySupport::extractWorldToCameraTransform(chain, pose));
  // This function composes the members the other way round from the projection matrix above:
  // kPoseA first in the call, then kPoseB.
  EXPECT_TRUE(pose.equals(kPoseA.compose(kPoseB)));

  ov::projgeom::dEuclidean3D out;
  // The chain's pose goes on the left of the given one; the camera-to-world call below puts its
  // inverse there.
  VideoLegacySupport::applyWorldToCameraTransform(chain, out, kPoseB);
  EXPECT_TRUE(out.equals(kPoseA.compose(kPoseB).compose(kPoseB)));
  VideoLegacySupport::applyCameraToWorldTransform(chain, out, kPoseB);
  EXPECT_TRUE(out.equals(kPoseA.compose(kPoseB).inverse().compose(kPoseB)));

  // Each failing case works on a copy, so chain still holds only valid members for the next one.
  ImageTransformChain odd_member = chain;
  odd_member.prependTransform3D(posekit::test::Scale3D(2.0), false);
  EXPECT_EQ(failureOfMessage([&] { VideoLegacySupport::u_P_w(odd_member); }),
            "Image transform failed: ImageTransformChain contains unexpected 3D transform");
  const posekit::test::OddProjection odd;
  ImageTransformChain odd_projection = chain;
  odd_projection.setProjectionTransform(&odd);
  EXPECT_EQ(failureOfMessage([&] { VideoLegacySupport::u_P_w(odd_projection); }),
            "Image transform failed: ImageTransformChain contains unexpected projection transform");

  // No 3-D list: the input pose.
  const ImageTransformChain bare;
  EXPECT_FALSE(VideoLegacySupport::extractWorldToCameraTransform(bare, pose));
  VideoLegacySupport::applyWorldToCameraTransform(bare, out, kPoseA);
  EXPECT_TRUE(out.equals(kPoseA));
  // Another pose than in the call before, so a result merely left over in out would not pass.
  VideoLegacySupport::applyCameraToWorldTransform(bare, out, kPoseB);
  EXPECT_TRUE(out.equals(kPoseB));
}

// ---- Segments ----

TEST(LegacySegment2D, RefusesACopyOfItself)
{
  const imageLib::Segment2D s(fVector2(1.f, 2.f), fVector2(3.f, 4.f));
  imageLib::Segment2D t = s;
  // The points count from zero, so p1() is the second one given.
  EXPECT_EQ(t.p1(), fVector2(3.f, 4.f));
  alignas(imageLib::Segment2D) unsigned char storage[sizeof(imageLib::Segment2D)];
  auto* self = reinterpret_cast<imageLib::Segment2D*>(storage);
  // Constructing into the storage that the argument refers to makes source and target the same
  // address, the case the constructor detects. It throws, so no object is left to destroy.
  EXPECT_EQ(errorOf([&] { new (storage) imageLib::Segment2D(*self); }),
            "Self assignment detected in imageLib::Segment2D::copy constructor");
}

} // namespace legacy_image_library_test
