// The binary form of transforms and chains: its layout byte by byte, round
// trips of every class, the older data versions, and the refusal of damaged
// or hostile bytes.

#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/DistortionPolynomialTransform.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/GenericDistortionTransform.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/LinearProjectionTransform.h"
#include "posekit/image/serialization/SerializableCoordTransformFactory.h"
#include "posekit/image/serialization/TransformSerializers.h"
#include "posekit/image/tests/ChainBytesCheck.h"
#include "posekit/image/tests/ImageTestSupport.h"
#include "posekit/image/tests/SerialFormTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

namespace transform_serializer_test {

using namespace ov::image::coords;
using namespace ov::image::coords::io::serialization;
using ov::geom::Transform3DParameters;
using ov::matrix::dMatrix3x3;
using ov::string::String;
using posekit::test::block;
using posekit::test::ByteWriter;
using posekit::test::Bytes;
using posekit::test::chainOf;
using posekit::test::emptyList;
using posekit::test::failureOf;
using posekit::test::listOf;

// Load failures carry this text in front of their own message. Tests that compare a whole message
// add it; those that search for a part do not need it.
const std::string kLoad = "File load failed: ";

// Starts from an empty buffer, so the offsets that the tests index count from the start of the
// chain's block.
Bytes serialized(const ImageTransformChain& chain)
{
  Bytes b;
  ImageTransformChainSerializer().serialize(chain, b);
  return b;
}

// Reads into a fresh chain and expects the position to end at the last byte, so a reader that
// stops early fails here even if the chain looks right.
ImageTransformChain readChain(const Bytes& bytes)
{
  ImageTransformChain chain;
  unsigned int pos = 0;
  ImageTransformChainSerializer().unserialize(chain, bytes, pos);
  EXPECT_EQ(pos, bytes.size());
  return chain;
}

// Fills the matrix in the order of data(), and callers write the values row by row. The list has
// to hold exactly nine values, since k is not compared with the size of the matrix.
dMatrix3x3 matrixOf(std::initializer_list<double> v)
{
  dMatrix3x3 m;
  unsigned k = 0;
  for (double x : v)
    m.data()[k++] = x;
  return m;
}

// A chain with something in every part: a name, a pose, lens parameters with a radial
// distortion, and a 2-D list holding homographies and a nested list.
ImageTransformChain richChain()
{
  // Each call has to build an equal chain: the test of damaged bytes reads into one result and
  // compares it afterwards with another.
  ImageTransformChain chain;
  chain.setName(String("cam"));
  chain.setLensParameters(LensParameters(500.0, 510.0, 320.0, 240.0, 0.5, -0.2, 640, 480));
  // The first four numbers are a unit quaternion with w first, 0.36 + 0.64 = 1, and the last three
  // are the translation.
  chain.setWorldToCameraTransform(Transform3DParameters(0.6, 0.8, 0.0, 0.0, 1.0, -2.0, 30.0));
  HomographyTransform crop(ov::vector::dVector2(0.5, 0.5), ov::vector::dVector2(-10.0, 4.0));
  crop.setName(String("crop"));
  chain.appendTransform(crop, false);
  ChainedTransform2D nested;
  nested.pushBack(HomographyTransform(matrixOf({1, 0.25, 3, 0, 1, -1, 0.001, 0, 1})));
  chain.appendTransform(nested, false);
  return chain;
}

// An empty list takes 20 bytes: 8 of header, then version, name length and count at 4 each. The
// chain adds its own header, version and name length, 16 bytes, and two presence flags of one
// byte: 16 + 20 + 1 + 1 + 20 = 58. The 3-D list, type 2, comes before the 2-D list, type 1.
TEST(TransformSerialization, EmptyChainIsFiftyEightBytesOfKnownLayout)
{
  const Bytes expected = chainOf(emptyList(2), {}, {}, emptyList(1));
  ASSERT_EQ(expected.size(), 58u);
  EXPECT_EQ(serialized(ImageTransformChain()), expected);
  // The size field at offset 4 leaves out the type id and itself, hence 58 - 8 = 50.
  EXPECT_EQ(posekit::test::readU32At(expected, 4), 50u);
}

TEST(TransformSerialization, PrimitivesAreBigEndian)
{
  ImageTransformChain named;
  named.setName(String("abc"));
  // Bytes 0 to 11 are the type id, the size and the data version, so the name starts at 12 with
  // its length.
  const Bytes chain = serialized(named);
  EXPECT_EQ(Bytes(chain.begin() + 12, chain.begin() + 19),
            (Bytes{0x00, 0x00, 0x00, 0x03, 'a', 'b', 'c'}));

  // The matrix starts at 16, after 12 bytes of header and version and a name length of 0. The
  // double 1.0 has the bits 0x3FF0000000000000, so its top byte is written first.
  Bytes homography;
  HomographyTransformSerializer().serialize(HomographyTransform(), homography);
  // Header, version, empty name, then (0, 0) of the identity.
  EXPECT_EQ(Bytes(homography.begin() + 16, homography.begin() + 24),
            (Bytes{0x3F, 0xF0, 0, 0, 0, 0, 0, 0}));
}

TEST(TransformSerialization, RichChainRoundTripsWithEverySizeFieldRight)
{
  const ImageTransformChain chain = richChain();
  const Bytes bytes = serialized(chain);
  std::vector<std::uint32_t> types;
  // The walker reads the layout without using the library, so it finds a size field that is
  // written wrong even where the library's own reader would accept it.
  EXPECT_EQ(posekit::test::walkBlock(bytes, 0, types), bytes.size());
  // chain, 3-D list, pose, projection, generic distortion with its three stages, 2-D list,
  // homography, nested list, its homography.
  EXPECT_EQ(types, (std::vector<std::uint32_t>{0, 2, 3, 4, 7, 5, 6, 5, 1, 5, 1, 5}));
  // Equality after the round trip covers the values, which the walker skips over.
  EXPECT_TRUE(readChain(bytes).equals(chain));
}

// The middle coefficient is 0 here and still has to be stored: the polynomial comes back as {1, 0,
// 0.05}, with the constant term first and no term dropped.
TEST(TransformSerialization, LensChainStoresAThreeCoefficientPolynomial)
{
  ImageTransformChain chain;
  chain.setLensParameters(LensParameters(600.0, 600.0, 320.0, 240.0, 0.0, 0.05, 640, 480));
  const Bytes bytes = serialized(chain);
  const ImageTransformChain back = readChain(bytes);
  ASSERT_TRUE(back.equals(chain));
  // The lens parameters have become a generic distortion in the chain, and the block read back
  // must give that concrete class for the polynomial to be reachable.
  const auto* generic = dynamic_cast<const GenericDistortionTransform*>(back.distortionTransform());
  ASSERT_NE(generic, nullptr);
  EXPECT_EQ(generic->polynomial().polynomial().coeffs(), (std::vector<double>{1.0, 0.0, 0.05}));
}

TEST(TransformSerialization, EveryClassRoundTripsThroughTheFactory)
{
  // A unit quaternion with w = 0, the border case for a reader that turns negative w into
  // positive.
  EuclideanTransform3D pose(Transform3DParameters(0.0, 0.6, 0.0, 0.8, 1.0, 2.0, 3.0));
  pose.setName(String("pose"));
  LinearProjectionTransform projection(matrixOf({800, 1, 320, 0, 790, 240, 0, 0, 1}));
  DistortionPolynomialTransform polynomial(ov::numerics::Polynomial(1.0, 0.0, -0.1));
  // The letter t is not a hexadecimal digit, so it ends the first escape. The text is three bytes
  // long, two of them above 0x7F, and those must survive unchanged.
  polynomial.setName(String("\xe9t\xe9")); // Latin-1 text
  const GenericDistortionTransform generic(ov::numerics::Polynomial(1.0, 0.0, 0.2),
                                           matrixOf({700, 0, 300, 0, 700, 200, 0, 0, 1}));
  ChainedTransform3D list3;
  list3.pushBack(pose);
  list3.pushBack(EuclideanTransform3D());
  // An image chain cannot join this list, because the factory does not read chain blocks.
  const std::vector<const CoordTransformInterface*> transforms{&pose, &projection, &polynomial,
                                                               &generic, &list3};
  // The serializer is picked from the object and the class to create from the type id in the
  // bytes. The two choices have to agree for the result to equal the original.
  for (const CoordTransformInterface* t : transforms) {
    Bytes bytes;
    serializerFor(*t)->serialize(*t, bytes);
    unsigned int pos = 0;
    const auto back = SerializableCoordTransformFactory::newObjectFromBinaryData(bytes, pos);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->equals(*t)) << typeid(*t).name();
    EXPECT_EQ(pos, bytes.size());
  }
}

TEST(TransformSerialization, OlderAndNegatedPoses)
{
  // Data version 3 with w < 0: the same rotation with w > 0.
  const Bytes v3 = block(3, ByteWriter()
                                .u32(3)
                                .name("p")
                                .f64(-0.6)
                                .f64(0.0)
                                .f64(-0.8)
                                .f64(0.0)
                                .f64(1.0)
                                .f64(2.0)
                                .f64(3.0)
                                .bytes);
  // A quaternion and its negative describe the same rotation, so the reader may flip all four
  // numbers together: (-0.6, 0, -0.8, 0) becomes (0.6, 0, 0.8, 0). Flipping w alone would give
  // another rotation, which the check of component 2 would catch.
  EuclideanTransform3D pose;
  unsigned int pos = 0;
  EuclideanTransform3DSerializer().unserialize(pose, v3, pos);
  EXPECT_EQ(pose.name(), String("p"));
  EXPECT_EQ(pose.pose().rotation().w(), 0.6);
  EXPECT_EQ(pose.pose().rotation()[2], 0.8);
  EXPECT_EQ(pose.pose().translation()[2], 3.0);

  // Data version 1: no name, the rotation as a matrix (a quarter turn about z).
  const Bytes v1 = block(3, ByteWriter()
                                .u32(1)
                                .f64(0)
                                .f64(-1)
                                .f64(0)
                                .f64(1)
                                .f64(0)
                                .f64(0)
                                .f64(0)
                                .f64(0)
                                .f64(1)
                                .f64(4.0)
                                .f64(5.0)
                                .f64(6.0)
                                .bytes);
  EuclideanTransform3D old;
  old.setName(String("kept?"));
  pos = 0;
  EuclideanTransform3DSerializer().unserialize(old, v1, pos);
  EXPECT_EQ(old.name(), String("kept?")); // version 1 stores no name to set
  // The matrix turns (1, 0, 0) into (0, 1, 0), and adding the translation (4, 5, 6) gives (4, 6,
  // 6).
  const auto x = old.doFwd(ov::vector::dVector3(1.0, 0.0, 0.0));
  EXPECT_NEAR(x[0], 4.0, 1e-12);
  EXPECT_NEAR(x[1], 6.0, 1e-12);
  EXPECT_NEAR(x[2], 6.0, 1e-12);
  // The position moved past the block in the previous read and has to go back to 0 before the same
  // bytes are read again.
  pos = 0;
  const auto fresh = SerializableCoordTransformFactory::newObjectFromBinaryData(v1, pos);
  EXPECT_EQ(fresh->name(), String());

  // Version 1 of the other classes: no name.
  const Bytes homography = block(5, ByteWriter().u32(1).matrix(2.0).bytes);
  pos = 0;
  const auto h = SerializableCoordTransformFactory::newObjectFromBinaryData(homography, pos);
  ASSERT_NE(dynamic_cast<HomographyTransform*>(h.get()), nullptr);
  // The matrix is twice the identity, including its last element. An element (1, 1) of 2 shows
  // that it is kept as stored and not scaled to make the last element 1.
  EXPECT_EQ(static_cast<HomographyTransform&>(*h).forwardHomography()(1, 1), 2.0);
}

// Reading does not clear the chain. Each list of the target starts with one member, and the
// numbers 5, 1, 7 and 2 tell afterwards which member came from where.
TEST(TransformSerialization, ReadingAddsToAChainThatHasMembers)
{
  ImageTransformChain stored;
  stored.setWorldToCameraTransform(Transform3DParameters(1, 0, 0, 0, 0, 0, 5.0));
  stored.appendTransform(HomographyTransform(ov::vector::dVector2(2, 2), ov::vector::dVector2()),
                         false);
  ImageTransformChain target;
  target.setWorldToCameraTransform(Transform3DParameters(1, 0, 0, 0, 1.0, 0, 0));
  target.appendTransform(HomographyTransform(ov::vector::dVector2(1, 1), ov::vector::dVector2(7, 0)),
                         false);
  const Bytes bytes = serialized(stored);
  unsigned int pos = 0;
  ImageTransformChainSerializer().unserialize(target, bytes, pos);

  // In the 3-D list the member read, with z = 5, goes in front of the one that was there, with x =
  // 1.
  const auto list3 = target.chainedTransform3D().transforms();
  ASSERT_EQ(list3.size(), 2u);
  EXPECT_EQ(static_cast<const EuclideanTransform3D&>(list3[0]).pose().translation()[2], 5.0);
  EXPECT_EQ(static_cast<const EuclideanTransform3D&>(list3[1]).pose().translation()[0], 1.0);
  // In the 2-D list the order is the other way round: the member that was there, with offset 7,
  // stays first and the one read, with scale 2, follows.
  const auto list2 = target.chainedTransform2D().transforms();
  ASSERT_EQ(list2.size(), 2u);
  EXPECT_EQ(static_cast<const HomographyTransform&>(list2[0]).forwardHomography()(0, 2), 7.0);
  EXPECT_EQ(static_cast<const HomographyTransform&>(list2[1]).forwardHomography()(0, 0), 2.0);
}

// Gives that many lists, one inside the other, with the innermost empty; 1 gives a single empty
// list. Each level costs only 20 bytes, so a short input can ask for deep recursion.
Bytes nestedLists(int levels)
{
  Bytes inner = emptyList(1);
  for (int i = 1; i < levels; ++i)
    inner = listOf(1, {inner});
  return inner;
}

// Drops bytes from the end and leaves the size fields as they were, so the blocks promise more
// than the buffer holds. The cut must not be longer than the buffer.
Bytes withDataCut(Bytes b, std::size_t by)
{
  b.resize(b.size() - by);
  return b;
}

// A block whose declared size is larger than the data that follows it inside its list.
Bytes listWithOversizedElement()
{
  // Byte 7 is the low byte of the big-endian size, which goes from 12 to 112 without a carry. The
  // list around it is built afterwards and declares its true length, so only the element is wrong.
  Bytes element = emptyList(1);
  element[7] += 100;
  return listOf(1, {element});
}

TEST(TransformSerialization, DamagedAndHostileBytesAreRefused)
{
  // Each damaged input is wrong in one chosen place and otherwise well formed, so that the
  // expected message points to that place and not to an earlier error.
  const Bytes good = serialized(richChain());
  Bytes cutHeader = good;
  // Six bytes end in the middle of the size field, before the header of 8 is complete.
  cutHeader.resize(6);
  Bytes longer = chainOf(emptyList(2), {}, {}, emptyList(1));
  longer.push_back(0); // a byte the declared size covers, left unread
  // The declared size goes from 50 to 51 to cover the added byte. No read runs out of data, and
  // only the comparison of what was read with what was declared can notice the difference.
  longer[7] += 1;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The NaN stands in front of a whole matrix and becomes element (0, 0). The block therefore
  // holds ten doubles, and the expected message means that the value is refused before the
  // leftover bytes are.
  const Bytes nanMatrix = block(5, ByteWriter().u32(2).name("").f64(nan).matrix().bytes);
  // Promises about four billion elements with no bytes behind them, so the count cannot be used to
  // reserve memory before it is held against the data.
  const Bytes hugeCount = block(1, ByteWriter().u32(2).name("").u32(0xFFFFFFF0u).bytes);
  // 0x20000000 coefficients of 8 bytes make exactly 2^32, which becomes 0 in 32-bit arithmetic. A
  // size check done that way would let the count pass.
  const Bytes hugeCoeffs = block(6, ByteWriter().u32(2).name("").u32(0x20000000u).f64(1).bytes);
  // The name claims 2^31 - 1 bytes and the block ends right after the length.
  const Bytes hugeName = block(5, ByteWriter().u32(2).u32(0x7FFFFFFFu).bytes);
  // Version 3 exists for poses, as the test of older poses shows, but a homography must refuse it.
  const Bytes v3Homography = block(5, ByteWriter().u32(3).name("").matrix().bytes);
  const Bytes v4Pose = block(3, ByteWriter().u32(4).u32(0).bytes);
  // A valid pose, so what is wrong in its case is only the place: a 2-D list does not take a 3-D
  // transform.
  const Bytes unitPose =
      block(3, ByteWriter().u32(3).name("").f64(1).f64(0).f64(0).f64(0).f64(0).f64(0).f64(0).bytes);
  const Bytes projectionBlock = block(4, ByteWriter().u32(2).name("").matrix().bytes);

  // An empty message marks an input that must be read without failure.
  struct Case
  {
    const char* what;
    Bytes chainBytes;
    std::string message;
  };
  // The chain itself counts as a level, so 15 lists inside it make the 16 that are still accepted
  // and 16 lists make the 17 that are refused. The two rows hold the limit from both sides.
  const std::vector<Case> cases{
      {"empty buffer", {}, "TransformSerializer::unserialize - Not enough data"},
      {"header cut", cutHeader, "TransformSerializer::unserialize - Not enough data"},
      {"cut in a block", withDataCut(good, 9), "TransformSerializer::unserialize - Not enough data"},
      {"not a chain", emptyList(1), "TransformSerializer::unserialize - unrecognised transform"},
      {"data shorter than declared", longer,
       "TransformSerializer::unserialize - unexpected data size"},
      {"newer homography inside a list", chainOf(emptyList(2), {}, {}, listOf(1, {v3Homography})),
       "Unexpected version: 3"},
      {"newer pose", chainOf(listOf(2, {v4Pose}), {}, {}, emptyList(1)), "Unexpected version: 4"},
      {"pose in a 2-D list", chainOf(emptyList(2), {}, {}, listOf(1, {unitPose})),
       "ChainedTransformSerializer::doUnserializeData() - unrecognised class"},
      {"unknown element id", chainOf(emptyList(2), {}, {}, listOf(1, {block(9, Bytes(8))})),
       "ChainedTransformSerializer::doUnserializeData() - unrecognised class"},
      {"homography as projection", chainOf(emptyList(2), block(5, ByteWriter().u32(2).name("").matrix().bytes), {}, emptyList(1)),
       "ImageTransformChainSerializer::doUnserializeData() - unrecognised projection transform class"},
      {"projection as distortion", chainOf(emptyList(2), {}, projectionBlock, emptyList(1)),
       "ImageTransformChainSerializer::doUnserializeData() - unrecognised distortion transform class"},
      {"element past its list", chainOf(emptyList(2), {}, {}, listWithOversizedElement()),
       "TransformSerializer::unserialize - Not enough data"},
      {"huge list count", chainOf(emptyList(2), {}, {}, listOf(1, {hugeCount})),
       "TransformSerializer::unserialize - Not enough data"},
      {"huge coefficient count", chainOf(emptyList(2), {}, hugeCoeffs, emptyList(1)),
       "TransformSerializer::unserialize - Not enough data"},
      {"huge name", chainOf(emptyList(2), {}, {}, listOf(1, {hugeName})),
       "TransformSerializer::unserialize - Not enough data"},
      {"NaN in a matrix", chainOf(emptyList(2), {}, {}, listOf(1, {nanMatrix})),
       "TransformSerializer::unserialize - invalid value"},
      {"singular projection", chainOf(emptyList(2), block(4, ByteWriter().u32(2).name("").matrix(0.0).bytes), {}, emptyList(1)),
       "Matrix error"},
      {"16 levels", chainOf(emptyList(2), {}, {}, nestedLists(15)), ""},
      {"17 levels", chainOf(emptyList(2), {}, {}, nestedLists(16)),
       "TransformSerializer::unserialize - nesting too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The target has something in every part, so a reader that changes it before the whole input
    // is accepted would be noticed.
    ImageTransformChain target = richChain();
    const auto failure = failureOf([&] {
      unsigned int pos = 0;
      ImageTransformChainSerializer().unserialize(target, c.chainBytes, pos);
    });
    if (c.message.empty()) {
      // The code -1 stands for a call that threw nothing. The loop then moves on, because a
      // successful read adds to the target and the comparison with the untouched chain would fail.
      EXPECT_EQ(failure.code, -1) << failure.message;
      continue;
    }
    // Failures inside members arrive wrapped with the member's own message and code.
    EXPECT_NE(failure.message.find(c.message), std::string::npos) << failure.message;
    // A failed read leaves the chain as it was, even when the bad block lies deep inside the last
    // list and the parts before it were readable.
    EXPECT_TRUE(target.equals(richChain())) << "the chain changed";
  }
}

// The version error arises inside the factory's read and arrives wrapped in a second exception.
// The wrapper repeats the message, so the text stays useful to callers that ignore the cause.
TEST(TransformSerialization, WrappedFailuresKeepTheirCause)
{
  const Bytes v3Homography = block(5, ByteWriter().u32(3).name("").matrix().bytes);
  unsigned int pos = 0;
  try {
    SerializableCoordTransformFactory::newObjectFromBinaryData(v3Homography, pos);
    FAIL() << "nothing thrown";
  } catch (const ov::exception::LoadException& e) {
    EXPECT_EQ(e.message().toStdString(), kLoad + "Unexpected version: 3");
    ASSERT_NE(e.cause(), nullptr);
    EXPECT_EQ(e.cause()->message(), e.message());
  }
  // The position is not moved by a failed read, so a caller still knows where the refused block
  // starts.
  EXPECT_EQ(pos, 0u);
}

TEST(TransformSerialization, FactoryOfUnknownIdsLogsAndGivesNothing)
{
  // The recorder has to exist before the calls whose messages it is to catch.
  posekit::test::LogRecorder log(2);
  // An unknown id is no exception here: the caller gets a null pointer, and a log entry tells why.
  EXPECT_EQ(SerializableCoordTransformFactory::newObjectFromID(8), nullptr);
  ASSERT_EQ(log.containing("unrecognised id: 8").size(), 1u);
  EXPECT_EQ(log.containing("unrecognised id: 8")[0].level, 2);

  // A chain block is not read through the factory: an empty chain, and the position stays.
  const Bytes chain = serialized(ImageTransformChain());
  unsigned int pos = 0;
  const auto object = SerializableCoordTransformFactory::newObjectFromBinaryData(chain, pos);
  // The pointer is not null although nothing was read. A caller can tell only from the unmoved
  // position, or from the log, that the chain's content is not in the object.
  EXPECT_NE(dynamic_cast<ImageTransformChain*>(object.get()), nullptr);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(log.containing("newObjectFromBinaryData() - unrecognised type id: 0").size(), 1u);
}

// Saving has to fail as a whole when one member has no serializer, whether it sits in a list or is
// the projection. Each place has its own message.
TEST(TransformSerialization, WritingATransformWithoutSerializerFails)
{
  ImageTransformChain odd2D;
  odd2D.appendTransform(posekit::test::ShearSquare2D(), false);
  ImageTransformChain oddProjection;
  const posekit::test::OddProjection projection;
  oddProjection.setProjectionTransform(&projection);
  const struct
  {
    const ImageTransformChain* chain;
    const char* message;
  } cases[] = {
      {&odd2D, "ChainedTransformSerializer::doSerializeData() - undefined serializer"},
      {&oddProjection,
       "ImageTransformChainSerializer::doSerializeData() - undefined serializer for projection "
       "transform"},
  };
  for (const auto& c : cases) {
    Bytes b;
    const auto failure = failureOf([&] { ImageTransformChainSerializer().serialize(*c.chain, b); });
    EXPECT_EQ(failure.code, ov::exception::SaveException::errorCode);
    // The whole text is compared here, prefix included, so these failures carry the message of the
    // place that noticed them without a further wrapper.
    EXPECT_EQ(failure.message, std::string("File save failed: ") + c.message);
  }
}

} // namespace transform_serializer_test

namespace transform_serializer_test {

// Every input that once broke the reader, and the fuzz target's seeds.
TEST(TransformSerialization, KeptInputsReadBackOrAreRefused)
{
  // From the regression folder only files whose names start with "chain-" are taken, since rfind
  // with position 0 matches at the start alone. From the seed folder each entry is taken,
  // recognised by the name of its parent.
  std::vector<std::filesystem::path> files;
  for (const char* folder : {PK_TEST_SOURCE_DIR "/fuzz-regressions",
                             PK_TEST_SOURCE_DIR "/../../../fuzz/TransformChainSeeds"})
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().filename().string().rfind("chain-", 0) == 0 ||
          entry.path().parent_path().filename() == "TransformChainSeeds")
        files.push_back(entry.path());
  // Without a minimum the loop below would pass without checking anything if the folders held no
  // matching files.
  ASSERT_GE(files.size(), 4u);
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    // Binary mode and the stream buffer iterators deliver the bytes as they are: no line ends are
    // translated and no white space is skipped.
    std::ifstream in(file, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(posekit::test::checkChainBytes(bytes), "");
  }
  // The overflowing inverse of a finite matrix is refused, not stored.
  const Bytes overflow =
      block(5, ByteWriter().u32(2).name("").f64(1e200).f64(0).f64(0).f64(0).f64(1e200).f64(0)
                   .f64(0).f64(0).f64(1).bytes);
  // Each element of this matrix is finite, so checking the input alone would accept it. The
  // product 1e200 * 1e200 = 1e400 is beyond the largest double, about 1.8e308, so the values
  // computed from the matrix need the check as well.
  unsigned int pos = 0;
  HomographyTransform h;
  EXPECT_EQ(failureOf([&] { HomographyTransformSerializer().unserialize(h, overflow, pos); }).message,
            kLoad + "TransformSerializer::unserialize - invalid value");
}

} // namespace transform_serializer_test
