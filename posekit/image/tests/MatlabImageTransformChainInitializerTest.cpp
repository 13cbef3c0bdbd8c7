/*
 * Feeds short scripts to the chain initializer and checks the chain that comes out: its
 * projection, distortion, 2-D and 3-D sections, and the exact message of a refusal. Scripts reach
 * it as text through initialize() and fromScript(), or as files through initializeFromMatlabFile()
 * and loadLensParameters(). The two ways differ on failure: a refused text leaves the chain as it
 * was, while a refused file leaves it empty, unless the file could not be read, which leaves the
 * chain alone. busyChain() supplies the filled chain against which both are measured.
 */
#include "posekit/image/matlab/MatlabImageTransformChainInitializer.h"

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/TestDirectory.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/LensParametersLoader.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/tests/ImageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace matlab_image_transform_chain_initializer_test {

using namespace ov::image::coords;
using namespace ov::image::coords::io::matlab;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;
using posekit::test::failureOf;
using posekit::test::maxAbsDiff;
using testing::HasSubstr;
using testing::StartsWith;

// The two focal values differ (800 and 810), as do 320 and 240, so a transposed matrix or swapped
// axes would show. The rows read in the argument order of dMatrix3x3.
const char* const kK = "[800 0 320; 0 810 240; 0 0 1]";

// Takes the transform interface, not the chain, so that OnlyAChainIsFilled can pass a homography.
// The text goes through c_str(), so a script with a zero byte would be cut there.
void initialize(const std::string& text, CoordTransformInterface& chain)
{
  MatlabImageTransformChainInitializer().initialize(QString::fromLatin1(text.c_str()), chain);
}

// Starts from an empty chain, so whatever a test finds in the result came from the script. A
// refusal throws through to the test.
ImageTransformChain fromScript(const std::string& text)
{
  ImageTransformChain chain;
  initialize(text, chain);
  return chain;
}

// Text of the failures that concern the script as a whole: the parse and the checks on which
// coordinate frames are present.
std::string initializeError(const std::string& what)
{
  return "File load failed: MatlabImageTransformChainInitializer::initialize() - " + what;
}

// Text of the failures while one section is put together. The prefix has no method name; `what`
// brings its own, such as "extractSubChain()".
std::string sectionError(const std::string& what)
{
  return "File load failed: MatlabImageTransformChainInitializer - " + what;
}

// A chain with something in every place, to see that a failure leaves it.
ImageTransformChain busyChain()
{
  // The -0.1 stands where LensParametersFromAScript has the polynomial's second-power coefficient;
  // being non-zero, it gives the chain a distortion to lose besides its projection.
  ImageTransformChain chain(LensParameters(500, 500, 320, 240, 0, -0.1, 0, 0, 0, 0, 640, 480));
  chain.appendTransform(HomographyTransform(dVector2(2, 2), dVector2(1, 1)), false);
  chain.setWorldToCameraTransform(ov::geom::Transform3DParameters(1, 0, 0, 0, 1, 2, 3));
  // No script sets a name, so a name that has gone shows that the chain was emptied and not just
  // overwritten.
  chain.setName(ov::string::String("busy"));
  return chain;
}

// A transform is recognised by a name of three parts, destination_type_source. "u_K" has two and
// "a_b_c_d" has four, so they are passed over as ordinary variables.
TEST(MatlabImageTransformChain, NoTransformsGiveNothing)
{
  // "x_Q_y" has three parts and an unknown type, yet it is ignored because neither frame belongs
  // to the chain. "p_Q_u" in RefusedScriptsLeaveTheChain is refused for the same type.
  for (const char* text : {"", "% calibration\n%\n", "fx = 800; u_K = [1 2]; a_b_c_d = 3",
                           "x_Q_y = 1  % on no section of the chain"}) {
    ImageTransformChain chain;
    initialize(text, chain);
    EXPECT_TRUE(chain.isEmpty()) << text;
  }
}

TEST(MatlabImageTransformChain, ProjectionAlone)
{
  // Empty parts between or after underscores are dropped, so "p__K_c_" reads as p, K, c.
  for (const std::string name : {"p_K_c", "p__K_c_"}) {
    const ImageTransformChain chain = fromScript(name + " = " + kK + ";");
    // Without a distortion the projection maps straight to p, and the chain still hands it out as
    // u_K_c().
    EXPECT_EQ(chain.u_K_c(), dMatrix3x3(800, 0, 320, 0, 810, 240, 0, 0, 1)) << name;
    EXPECT_FALSE(chain.distortionTransform());
    EXPECT_TRUE(chain.chainedTransform2D().transforms().empty());
    EXPECT_TRUE(chain.chainedTransform3D().transforms().empty());
  }
  // Assignments apply in script order: the second matrix stays.
  EXPECT_EQ(fromScript(std::string("p_K_c = ") + kK + "\np_K_c = [1 0 1; 0 1 2; 0 0 1]").u_K_c(),
            dMatrix3x3(1, 0, 1, 0, 1, 2, 0, 0, 1));
}

TEST(MatlabImageTransformChain, ProjectionAndGenericDistortion)
{
  // A scales by 0.5 and shifts by -1, and B undoes that: 2 * (0.5x - 1) + 2 = x. Exchanging the
  // two would therefore show in the checks below.
  const ImageTransformChain chain = fromScript(std::string("u_K_c = ") + kK +
                                               "\np_D_u.A = [0.5 0 -1; 0 0.5 -1; 0 0 1]"
                                               "\np_D_u.poly = [1 0 -0.2 0 0.01]"
                                               "\np_D_u.B = [2 0 2; 0 2 2; 0 0 1]");
  EXPECT_EQ(chain.u_K_c(), dMatrix3x3(800, 0, 320, 0, 810, 240, 0, 0, 1));
  // A, B and poly together give the generic type; a lone polynomial under p_DistPoly_u gives
  // DistortionPolynomialTransform, as OrderOfApplication checks.
  const auto* d = dynamic_cast<const GenericDistortionTransform*>(chain.distortionTransform());
  ASSERT_TRUE(d);
  EXPECT_EQ(d->preHomography().forwardHomography(), dMatrix3x3(0.5, 0, -1, 0, 0.5, -1, 0, 0, 1));
  EXPECT_EQ(d->postHomography().forwardHomography(), dMatrix3x3(2, 0, 2, 0, 2, 2, 0, 0, 1));
  // Coefficients run from the constant term upwards, so -0.2 belongs to the second power.
  EXPECT_EQ(d->polynomial().polynomial().coeffs(), (std::vector<double>{1, 0, -0.2, 0, 0.01}));
}

TEST(MatlabImageTransformChain, OrderOfApplication)
{
  // Map order of the names ("c_" < "x_", "l_" < "z_") is not chain order.
  const ImageTransformChain chain =
      fromScript("z_H_p = [2 0 0; 0 2 0; 0 0 1]; l_H_z = [1 0 1; 0 1 1; 0 0 1]\n"
                 "x_RT_w = [0 -1 0 0; 1 0 0 0; 0 0 1 0; 0 0 0 1]\n"
                 "c_RT_x = [1 0 0 1; 0 1 0 0; 0 0 1 0; 0 0 0 1]\n"
                 "u_K_c = [1 0 0; 0 1 0; 0 0 1]; p_DistPoly_u = [1]");
  // From the script's p (the chain's lens image l) first through z_H_p
  // (doubling), then l_H_z (one more) to the script's l (the chain's pixels).
  ASSERT_EQ(chain.chainedTransform2D().transforms().size(), 2u);
  // (1,1) doubles to (2,2) and shifts to (3,3). The reverse order would give (4,4).
  EXPECT_LT(maxAbsDiff(chain.p_from_l(dVector2(1, 1)), dVector2(3, 3)), 1e-12);
  // w first through x_RT_w (a quarter turn), then c_RT_x (a shift along x).
  ASSERT_EQ(chain.chainedTransform3D().transforms().size(), 2u);
  // The quarter turn takes (1,0,0) to (0,1,0) and the shift gives (1,1,0). Shifting first would
  // end at (0,2,0).
  EXPECT_LT(maxAbsDiff(chain.c_from_w(dVector3(1, 0, 0)), dVector3(1, 1, 0)), 1e-12);
  EXPECT_TRUE(dynamic_cast<const DistortionPolynomialTransform*>(chain.distortionTransform()));
  EXPECT_TRUE(chain.projectionTransform());
}

// One transform from p to l needs no frame in between, and the 2-D section may stand without a
// projection or distortion.
TEST(MatlabImageTransformChain, LocalImageTransformAlone)
{
  const ImageTransformChain chain = fromScript("l_H_p = [2 0 0; 0 2 0; 0 0 1]");
  ASSERT_EQ(chain.chainedTransform2D().transforms().size(), 1u);
  EXPECT_EQ(chain.l_H_p().forwardHomography(), dMatrix3x3(2, 0, 0, 0, 2, 0, 0, 0, 1));
  EXPECT_FALSE(chain.projectionTransform());
}

TEST(MatlabImageTransformChain, RefusedScriptsLeaveTheChain)
{
  // These three values are well formed, so a case built from them with fitting types fails on its
  // frames or on how they link, not on its numbers.
  const std::string H = " = [1 0 0; 0 1 0; 0 0 1]\n";
  const std::string K = std::string(" = ") + kK + "\n";
  const std::string RT = " = [1 0 0 0; 0 1 0 0; 0 0 1 0; 0 0 0 1]\n";
  struct Case
  {
    std::string text;
    std::string message;
  };
  // Messages are compared whole, double blanks included. In "y_H_p" with "l_H_x", p leads to y but
  // nothing leads from y to l. Two transforms out of p are refused as ambiguous. "u_K_c" with no
  // distortion to take u on to p fails a precondition instead of giving a load failure.
  const Case cases[] = {
      {"l_H_p = [1 0", initializeError("parsing error")},
      {"x_H_p" + H,
       initializeError("pixel image coordinate frame found, but no local image coordinate frame")},
      {"l_H_x" + H,
       initializeError("local image coordinate frame found, but no pixel image coordinate frame")},
      {"x_H_u" + H,
       initializeError(
           "undistorted image coordinate frame found, but no pixel image coordinate frame")},
      {"p_K_c" + K + "p_D_u.poly = [1]",
       initializeError("projection and distortion transforms found, but projection does not map "
                       "to undistorted coordinate frame")},
      {"x_RT_w" + RT,
       initializeError("world coordinate frame found, but no camera coordinate frame")},
      {"c_RT_x" + RT,
       initializeError("camera coordinate frame found, but no world coordinate frame")},
      // The first check that fails is reported: 2-D before 3-D.
      {"x_H_p" + H + "x_RT_w" + RT,
       initializeError("pixel image coordinate frame found, but no local image coordinate frame")},
      {"x_H_u" + H + "p_H_x" + H, initializeError("A single distortion transform  was expected")},
      {"x_K_c" + K + "u_H_x" + H + "p_D_u.poly = [1]",
       initializeError("A single projection transform  was expected")},
      {"y_H_p" + H + "l_H_x" + H, sectionError("extractSubChain() - unexepcted transform")},
      {"y_H_p" + H + "p_H_y" + H + "l_H_x" + H,
       sectionError("extractSubChain() - unexepcted transform")},
      {"y_H_p" + H + "z_H_p" + H + "l_H_y" + H,
       sectionError(
           "extractSubChain() - more than one transform found with src coordinate frame: p")},
      {"p_Q_u = 1", sectionError("constructFromStringRep() - unrecognised transform type: Q")},
      {"p_K_u" + K, sectionError("constructFromStringRep() - transform is the wrong type for its "
                                 "position in the chain: K")},
      {"c_H_w" + H, sectionError("constructFromStringRep() - transform is the wrong type for its "
                                 "position in the chain: H")},
      {"l_H_p = 5", "File load failed: MatlabHomographyInitializer::initialize() - parsing error"},
      {"u_K_c" + K, posekit::test::preconditionText("dstExists(transform_string_list,dst)")},
      // A later section's failure after the earlier ones were built.
      {"l_H_p" + H + "p_K_c" + K + "c_RT_w = [1 0 0; 0 1 0; 0 0 1]",
       "File load failed: MatlabEuclideanTransform3DInitializer::initialize() - parsing error"},
  };
  // A new busy chain for each case keeps one refusal from hiding damage done by another, and the
  // comparison is with one built afresh.
  for (const Case& c : cases) {
    ImageTransformChain chain = busyChain();
    EXPECT_EQ(failureOf([&] { initialize(c.text, chain); }).message, c.message) << c.text;
    EXPECT_TRUE(chain.equals(busyChain())) << c.text;
  }

  // A pose whose last element is not 1 fails in the initializer's slot.
  ImageTransformChain chain = busyChain();
  // The matrix has the right 4 x 4 shape, so it passes the parser and fails on its value, 2
  // instead of 1. The message joins the slot wrapper's text and the failed condition, hence two
  // substrings.
  EXPECT_THAT(failureOf([&] {
                initialize("c_RT_w = [1 0 0 0; 0 1 0 0; 0 0 1 0; 0 0 0 2]", chain);
              }).message,
              testing::AllOf(HasSubstr("Slots are not allowed to thow exceptions"),
                             HasSubstr("matrix[3][3] == 1.0")));
  EXPECT_TRUE(chain.equals(busyChain()));
}

TEST(MatlabImageTransformChain, OnlyAChainIsFilled)
{
  HomographyTransform h;
  // A valid script given to another kind of transform neither throws nor changes it.
  initialize("l_H_p = [2 0 0; 0 2 0; 0 0 1]", h);
  EXPECT_TRUE(h.equals(HomographyTransform()));
}

// Tests that need real files. Googletest builds a new fixture for each test, so each has its own
// TestDirectory object.
class MatlabScriptFile : public ::testing::Test
{
protected:
  ov::string::String write(const char* name, const std::string& text) const
  {
    return ov::string::String(_dir.write(name, text));
  }

  ov::test::TestDirectory _dir{"pk_matlab_"};
};

TEST_F(MatlabScriptFile, ReadsTheFileIntoAnEmptiedChain)
{
  // A byte-order mark, lines ended by CR alone and by CR LF, a final comment.
  ImageTransformChain chain = busyChain();
  // The byte-order mark's last escape ends at "p" because that is no hex digit; a script starting
  // with a to f would be swallowed by it. The CR after "% K" must end the comment, or l_H_p would
  // be lost.
  initializeFromMatlabFile(write("camera.m",
                                 "\xef\xbb\xbfp_K_c = [800 0 320\r0 810 240\r0 0 1] % K\r"
                                 "l_H_p = [2 0 0;0 2 0;0 0 1]\r\n% end"),
                           chain);
  EXPECT_TRUE(chain.name().isEmpty());
  EXPECT_EQ(chain.u_K_c(), dMatrix3x3(800, 0, 320, 0, 810, 240, 0, 0, 1));
  EXPECT_FALSE(chain.distortionTransform());
  EXPECT_EQ(chain.chainedTransform2D().transforms().size(), 1u);
  // The busy chain had a camera pose and this script has none, so an empty section shows
  // replacement, not merging.
  EXPECT_TRUE(chain.chainedTransform3D().transforms().empty());

  // A refused script leaves the chain empty.
  chain = busyChain();
  // The file can be read but has p without l, so it is refused after the chain has been emptied.
  EXPECT_EQ(failureOf([&] { initializeFromMatlabFile(write("bad.m", "x_H_p = 1"), chain); }).code,
            1102);
  EXPECT_TRUE(chain.isEmpty());
}

TEST_F(MatlabScriptFile, UnreadableFilesFailBeforeTheChainIsTouched)
{
  // One byte above 16 MiB. Blanks alone would be a valid script, so a refusal can only come from
  // the size.
  std::string big(std::size_t(16 * 1024 * 1024) + 1, ' ');
  const ov::string::String bigFile = write("big.m", big);
  big.clear();
  struct Case
  {
    ov::string::String file;
    std::string message;
  };
  // The first two fail on opening, the others on what is read. The last case needs a system that
  // has /dev/zero.
  const Case cases[] = {
      {ov::string::String(_dir.path("absent.m")), posekit::test::postconditionText("file_open")},
      {ov::string::String(_dir.dir().string()), posekit::test::postconditionText("file_open")},
      {bigFile, initializeError("parsing error")},
      // A device that never ends is read no further than the bound.
      {ov::string::String("/dev/zero"), initializeError("parsing error")},
  };
  for (const Case& c : cases) {
    ImageTransformChain chain = busyChain();
    EXPECT_EQ(failureOf([&] { initializeFromMatlabFile(c.file, chain); }).message, c.message)
        << c.file.toStdString();
    EXPECT_TRUE(chain.equals(busyChain()));
  }
}

TEST_F(MatlabScriptFile, LensParametersFromAScript)
{
  // The chain that lens parameters give, written as a script.
  const LensParameters lens(800, 810, 320, 240, 0.5, -0.2, 0.01, 0, 0, -0.001, 640, 480);
  // The lens parameters become a chain, the chain's matrices become text, and loading that text
  // must give the same parameters back.
  const ImageTransformChain expected(lens);
  const auto* d = dynamic_cast<const GenericDistortionTransform*>(expected.distortionTransform());
  ASSERT_TRUE(d);
  // Writes "[a b c; d e f; g h i]". Seventeen significant digits bring a double back unchanged
  // from text.
  auto matrix = [](const dMatrix3x3& m) {
    std::string text = "[";
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j)
        text += QString::number(m(i, j), 'g', 17).toStdString() + (j < 2   ? " "
                                                                   : i < 2 ? "; "
                                                                           : "]");
    return text;
  };
  // The radial values -0.2, 0.01 and -0.001 go to powers 2, 4 and 6, with 1 as the constant and
  // zeros at the odd powers.
  const std::string script = "u_K_c = " + matrix(expected.u_K_c()) + ";\n" +
                             "p_D_u.A = " + matrix(d->preHomography().forwardHomography()) + ";\n" +
                             "p_D_u.B = " + matrix(d->postHomography().forwardHomography()) +
                             ";\n" + "p_D_u.poly = [1 0 -0.2 0 0.01 0 -0.001];\n";
  EXPECT_EQ(loadLensParameters(write("lens.m", script)), lens);

  // A projection alone gives no distortion; no projection is refused, with
  // the conversion's failure as the cause.
  EXPECT_EQ(loadLensParameters(write("pinhole.m", std::string("p_K_c = ") + kK)),
            LensParameters(800, 810, 320, 240, 0, 0, 640, 480));
  // Caught by hand because the cause is checked as well as the message: the script itself is
  // valid, and the failure arises on turning its chain into lens parameters.
  try {
    loadLensParameters(write("none.m", "l_H_p = [1 0 0; 0 1 0; 0 0 1]"));
    ADD_FAILURE() << "nothing thrown";
  } catch (const ov::exception::LoadException& e) {
    ASSERT_TRUE(e.cause());
    EXPECT_EQ(e.message().toStdString(),
              "Image transform failed: ImageTransformChain did not contain a projection transform");
  }
  // The script reader's own failures pass through unchanged.
  EXPECT_EQ(failureOf([&] { loadLensParameters(write("bad.m", "u_K_c = [1")); }).message,
            initializeError("parsing error"));
}

} // namespace matlab_image_transform_chain_initializer_test
