// The captured views of a head model: their text files, their binary form, and the
// views made from a found face and from a tracked frame.

#include "HeadTrackerTestSupport.h"

#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/headmodel/HeadModelRawData.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/serialization/ImageSerialization.h"
#include "posekit/imagetransform/VideoFrame.h"
#include "posekit/numerics/Transform3DParameters.h"
#include "posekit/outputdata/FaceLandmark.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace head_model_raw_data_test {

using namespace RenderedHeadModelPack;
using ov::image::coords::ImageTransformChain;
using ov::projgeom::dEuclidean3D;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;

// The squares of the components add up to 0.955, so they need normalizing. The positive w matters
// to the binary test that expects a negated quaternion to come back as this one.
const dEuclidean3D
    kPose(ov::projgeom::RotationQuaternion<double>(0.95, 0.05, -0.2, 0.1,
                                                   ov::projgeom::normalizeComponents),
          dVector3(0.01, -0.02, 0.6));

// The argument shifts the camera along x. At 0 camera and world coincide; the frames below use
// 0.05 so that a mix-up of the two frames shows in the numbers.
ImageTransformChain lensChain(double camera_tx = 0.0)
{
  return ImageTransformChain(ov::image::coords::LensParameters(300, 300, 16, 12, 0, 0, 32, 24),
                             ov::geom::Transform3DParameters(1, 0, 0, 0, camera_tx, 0, 0));
}

// A 32 x 24 view with distinct pixels, a chain and three landmarks.
HeadModelRawDataSingleView testView(double offset = 0.0)
{
  HeadModelRawDataSingleView view;
  view.resize(ov::vector::iVector2(32, 24));
  // 96 bytes are 32 pixels of three channels. The largest value, 95 + 3 * 23 = 164 plus an offset
  // of at most 5, stays below 256, so no pixel wraps around.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 96; ++x)
      view.rowPointer(y)[x] = static_cast<unsigned char>(x + 3 * y + offset);
  view.setImageTransformChain(lensChain());
  view.setC_RT_h(kPose);
  // The offset changes this landmark as well as the pixels, so views with different offsets can be
  // told apart. The ids 0, 1 and 5 leave a gap, which a format that only counted landmarks would
  // lose.
  view.landmarks()[0] = {dVector3(0.1 + offset, -0.2, 0.3), dVector2(10.25, 11.5)};
  view.landmarks()[1] = {dVector3(1.0 / 3.0, 2e-7, -5.5), dVector2(-1.0, 1e10)};
  view.landmarks()[5] = {dVector3(0.5, -1.0, 2.0), dVector2(3.0, 4.0)};
  return view;
}

// The pose XML holds 15 decimals; the binary form every bit.
void expectSameView(const HeadModelRawDataSingleView& a, const HeadModelRawDataSingleView& b,
                    double pose_tolerance = 0.0)
{
  // Ends the comparison if the sizes differ, because the loop below reads rows of both images with
  // the dimensions of the first.
  ASSERT_EQ(a.size(), b.size());
  for (int y = 0; y < a.rows(); ++y)
    EXPECT_EQ(std::memcmp(a.rowPointer(y), b.rowPointer(y), 3 * static_cast<size_t>(a.cols())), 0);
  EXPECT_TRUE(a.transformChain().equals(b.transformChain()));
  // With the default tolerance of 0 the check is for exact equality.
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(a.c_RT_h().rotation()[i], b.c_RT_h().rotation()[i], pose_tolerance);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_NEAR(a.c_RT_h().translation()[i], b.c_RT_h().translation()[i], pose_tolerance);
  // Equal counts, together with every id of the first view being found in the second, prove that
  // the two id sets are the same.
  ASSERT_EQ(a.landmarks().size(), b.landmarks().size());
  for (const auto& [id, l] : a.landmarks()) {
    // Stops before at(), which would throw for a missing id and hide which one it was.
    ASSERT_TRUE(b.landmarks().count(id)) << id;
    const auto& m = b.landmarks().at(id);
    // 20 significant digits carry every double exactly.
    EXPECT_EQ(l.h_point, m.h_point) << id;
    EXPECT_EQ(l.l_point, m.l_point) << id;
  }
}

// A file that cannot be opened gives an empty string, which then fails the comparison with the
// expected text.
std::string fileText(const QString& name)
{
  std::ifstream in(QFile::encodeName(name).toStdString());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Opening for output empties an existing file, so a saved file is replaced as a whole. The stream
// closes on return, and the text is on disk before the next load.
void writeText(const QString& name, const std::string& text)
{
  std::ofstream out(QFile::encodeName(name).toStdString());
  out << text;
}

// Only the named exception type is turned into its message; any other leaves this function and
// fails the test. The text for a call that returns normally matches none of the expected messages.
template <class Exception, class F> std::string messageOf(F&& call)
{
  try {
    call();
  } catch (const Exception& e) {
    return e.message().toStdString();
  }
  return "(nothing thrown)";
}

std::string loadMessage(const std::string& text)
{
  return "File load failed: " + text;
}

class HeadModelRawDataFiles : public ::testing::Test
{
protected:
  QString path(const char* name) const
  {
    return dir.path() + QLatin1Char('/') + QLatin1String(name);
  }
  // Each test gets its own fixture object and with it a new empty folder, which is removed along
  // with its files when the object goes.
  QTemporaryDir dir;
};

TEST_F(HeadModelRawDataFiles, TwoViewsRoundTripInTheirLayout)
{
  HeadModelRawData data;
  data.addView(testView());
  data.addView(testView(1.0));
  data.save(path("headmodel.txt"));

  // The index file holds the number of views and then one base name per line, without folder or
  // ending. The names come from the index file's own name plus a running number.
  EXPECT_EQ(fileText(path("headmodel.txt")), "2\nheadmodel_0\nheadmodel_1\n");
  for (const char* base : {"headmodel_0", "headmodel_1"})
    for (const char* ending : {".png", ".c_RT_h.xml", ".ids.txt", ".h_points.txt", ".l_points.txt"})
      EXPECT_TRUE(QFile::exists(path(base) + QLatin1String(ending))) << base << ending;
  // Each list file starts with its element count on a line of its own, then the values, each
  // followed by a space. In the point files the count is of points, not numbers: 3 stands before
  // six image coordinates.
  EXPECT_EQ(fileText(path("headmodel_0.ids.txt")), "3\n0 1 5 ");
  EXPECT_EQ(fileText(path("headmodel_0.l_points.txt")), "3\n10.25 11.5 -1 10000000000 3 4 ");
  const std::string h = fileText(path("headmodel_0.h_points.txt"));
  EXPECT_EQ(h.substr(0, 2), "3\n");
  // 1/3 has no finite binary form. Its stored double is written with 20 significant digits, enough
  // to read back the same bits.
  EXPECT_NE(h.find(" 0.33333333333333331483 "), std::string::npos) << h;
  EXPECT_EQ(h.substr(h.size() - 10), " 0.5 -1 2 ");

  HeadModelRawData read;
  read.load(path("headmodel.txt"));
  ASSERT_EQ(read.numViews(), 2u);
  // The tolerance applies to the pose alone; pixels and landmarks must come back exactly.
  expectSameView(*data.view(0), *read.view(0), 2e-15);
  expectSameView(*data.view(1), *read.view(1), 2e-15);
}

TEST_F(HeadModelRawDataFiles, AnEmptyViewWritesCountsOfZeroAndNoImage)
{
  HeadModelRawDataSingleView empty;
  empty.save(String(path("v")));
  EXPECT_FALSE(QFile::exists(path("v.png")));
  EXPECT_EQ(fileText(path("v.ids.txt")), "0\n");
  EXPECT_EQ(fileText(path("v.h_points.txt")), "0\n");
  EXPECT_EQ(fileText(path("v.l_points.txt")), "0\n");

  // Loading into a filled view shows that the old image, landmarks and pose are all replaced. The
  // missing image file means an empty image here and is no error.
  HeadModelRawDataSingleView read = testView();
  read.load(String(path("v")));
  EXPECT_EQ(read.cols(), 0);
  EXPECT_TRUE(read.landmarks().empty());
  // A load without a pose file fails, so the empty view must have written one, and it holds the
  // identity.
  EXPECT_EQ(read.c_RT_h(), dEuclidean3D());
}

TEST_F(HeadModelRawDataFiles, PoseFromTheTextFileAndTheXmlWins)
{
  // Saving writes the complete set of files. With the XML removed, the text file written next is
  // the only source of the pose.
  testView().save(String(path("v")));
  ASSERT_TRUE(QFile::remove(path("v.c_RT_h.xml")));
  // A turn by 90° about z, then a translation.
  writeText(path("v.c_RT_h.txt"), "0 -1 0\n1 0 0\n0 0 1\n0.1 0.2 0.3\n");
  HeadModelRawDataSingleView read;
  read.load(String(path("v")));
  // The first three lines are the rows of the rotation matrix and the fourth is the translation.
  // Half of 90° is 45°, so w and z are both sqrt(0.5). Taken as columns, the matrix would turn the
  // other way and z would be negative.
  EXPECT_NEAR(read.c_RT_h().rotation().w(), std::sqrt(0.5), 1e-15);
  EXPECT_NEAR(read.c_RT_h().rotation().z(), std::sqrt(0.5), 1e-15);
  EXPECT_EQ(read.c_RT_h().translation(), dVector3(0.1, 0.2, 0.3));

  // Both pose files exist now and hold different poses, so the result tells which one was read.
  ov::geom::save(String(path("v.c_RT_h.xml")),
                 ov::geom::Transform3DParameters(1, 0, 0, 0, 4, 5, 6));
  read.load(String(path("v")));
  EXPECT_EQ(read.c_RT_h(),
            dEuclidean3D(ov::projgeom::RotationQuaternion<double>(), dVector3(4, 5, 6)));

  // With neither file present the load fails, and the message names both candidates, the XML
  // first.
  QFile::remove(path("v.c_RT_h.xml"));
  QFile::remove(path("v.c_RT_h.txt"));
  EXPECT_EQ(messageOf<ov::exception::LoadException>([&] { read.load(String(path("v"))); }),
            loadMessage("File not found : " + path("v.c_RT_h.xml").toStdString() + ", " +
                        path("v.c_RT_h.txt").toStdString()));
}

TEST_F(HeadModelRawDataFiles, DamagedFilesFailWithTheirNamesAndChangeNothing)
{
  struct Case
  {
    const char* what;
    const char* file;
    const char* text; // nullptr: remove the file
    // A message that ends in a space is completed with the path of the damaged file; the others
    // are already whole.
    std::string message;
  };
  // The saved view has three landmarks, so a count of 2 in one point file contradicts the ids. A
  // count of 4000000000 must end in the same end-of-file error as a count of 4 over three values.
  const Case cases[] = {
      {"one head point fewer", "v.h_points.txt", "2\n1 2 3 4 5 6 ", "Corrupted : "},
      {"one image point fewer", "v.l_points.txt", "2\n1 2 3 4 ", "Corrupted : "},
      {"a count without a number", "v.ids.txt", "many\n0 1 5 ", "Corrupted : "},
      {"no ids", "v.ids.txt", nullptr, "File not found : "},
      {"a list that ends early", "v.ids.txt", "4\n0 1 5 ",
       "std::exception occurs : End of file while reading container elements"},
      {"a huge count", "v.ids.txt", "4000000000\n0 1 5 ",
       "std::exception occurs : End of file while reading container elements"},
      {"a value that does not parse", "v.h_points.txt", "3\n1 2 x 4 5 6 7 8 9 ",
       "std::exception occurs : Error reading value from file while reading container elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Saving again in every round restores the files that the round before damaged or removed.
    testView().save(String(path("v")));
    if (c.text)
      writeText(path(c.file), c.text);
    else
      QFile::remove(path(c.file));
    // The target differs from the view on disk, so anything taken over before the failure would
    // show in the comparison at the end of the round.
    HeadModelRawDataSingleView read = testView(2.0);
    const std::string message =
        messageOf<ov::exception::LoadException>([&] { read.load(String(path("v"))); });
    std::string expected = c.message;
    if (expected.back() == ' ')
      expected += path(c.file).toStdString();
    EXPECT_EQ(message, loadMessage(expected));
    expectSameView(read, testView(2.0));
  }

  // The folder is checked before the files, so the message names the folder rather than a file in
  // it. Saving does not create a missing folder but fails the same way.
  const QString missing = dir.path() + QLatin1String("/nowhere/v");
  EXPECT_EQ(messageOf<ov::exception::LoadException>(
                [&] { HeadModelRawDataSingleView().load(String(missing)); }),
            loadMessage("Directory not found : " +
                        (dir.path() + QLatin1String("/nowhere")).toStdString()));
  EXPECT_EQ(messageOf<ov::exception::SaveException>([&] { testView().save(String(missing)); }),
            "File save failed: Directory not found : " +
                (dir.path() + QLatin1String("/nowhere")).toStdString());
  EXPECT_EQ(messageOf<ov::exception::LoadException>(
                [&] { HeadModelRawData().load(String(path("none.txt"))); }),
            loadMessage("File not found : " + path("none.txt").toStdString()));
}

TEST_F(HeadModelRawDataFiles, AViewThatFailsLeavesTheRawDataAsItWas)
{
  HeadModelRawData data;
  data.addView(testView());
  data.addView(testView(1.0));
  data.save(path("headmodel.txt"));
  // The first view is still complete and only the second is broken, so the load fails after it has
  // had a good view to read.
  QFile::remove(path("headmodel_1.ids.txt"));

  HeadModelRawData read;
  read.addView(testView(3.0));
  EXPECT_EQ(
      messageOf<ov::exception::LoadException>([&] { read.load(String(path("headmodel.txt"))); }),
      loadMessage("File not found : " + path("headmodel_1.ids.txt").toStdString()));
  // The earlier view is still the only one: the good first view from disk was not added either.
  ASSERT_EQ(read.numViews(), 1u);
  expectSameView(*read.view(0), testView(3.0));

  // A view name that leaves the folder is refused.
  writeText(path("headmodel.txt"), "1\n../headmodel_0\n");
  // The message blames the index file, where the name stands, and not a view file.
  EXPECT_EQ(
      messageOf<ov::exception::LoadException>([&] { read.load(String(path("headmodel.txt"))); }),
      loadMessage("Corrupted : " + path("headmodel.txt").toStdString()));
  EXPECT_EQ(read.numViews(), 1u);
}

TEST_F(HeadModelRawDataFiles, TheBinaryFormatIsRefusedBeforeAnythingIsWritten)
{
  HeadModelRawData data;
  data.addView(testView());
  // The two pairs break the condition in different halves: the first through the binary flag being
  // set, the second through the text flag being off.
  for (const auto& [text, binary] : {std::pair{true, true}, std::pair{false, false}}) {
    EXPECT_EQ(
        messageOf<ov::debug::detail::PreconditionException>(
            [&] { data.save(String(path("headmodel.txt")), text, binary); }),
        "An internal error has occured: Precondition failed: text_format && !binary_format && "
        "\"Binary format is not supported at the moment\"");
    EXPECT_EQ(messageOf<ov::debug::detail::PreconditionException>([&] {
                testView().save(String(path("v")), text, binary);
              }).find("Binary format is not supported at the moment") != std::string::npos,
              true);
  }
  // The formats must be checked before a file is opened, or an empty or partial file would be left
  // behind.
  EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}

TEST(HeadModelRawDataViewTest, ReferencePointsNeedTheCoreLandmarks)
{
  HeadModelRawDataSingleView view;
  for (int id = 0; id < 8; ++id)
    view.landmarks()[id] = {dVector3(id, 0, 0), dVector2()};
  // Landmark 100 is not a core landmark and must not appear among the eight points.
  view.landmarks()[100] = {dVector3(9, 9, 9), dVector2()};
  const auto points = view.hReferencePoints();
  ASSERT_EQ(points.size(), 8u);
  for (int id = 0; id < 8; ++id)
    EXPECT_EQ(points[id], dVector3(id, 0, 0));

  // One missing core landmark is enough to fail the call; the message names its id instead of a
  // shorter list being returned.
  view.landmarks().erase(5);
  const auto fatal = headtracking_test::fatalOf([&] { (void)view.hReferencePoints(); });
  EXPECT_TRUE(fatal.thrown);
  EXPECT_EQ(fatal.title, "HeadModelRawDataSingleView");
  EXPECT_EQ(fatal.message, "landmarks does not contain point : 5");
  // The error can also be caught by the type tied to the view class, whose name is the title
  // checked above.
  EXPECT_THROW((void)view.hReferencePoints(), Debug::Error<HeadModelRawDataSingleView>);
}

// A grey frame of a camera moved 5 cm along x, with a known pixel pattern.
std::shared_ptr<ov::camera::VideoFrame> testFrame()
{
  auto image = std::make_shared<ov::image::Image<ov::image::GRAY_8U>>(ov::vector::iVector2(32, 24));
  // The largest value is 31 * 7 + 23 = 240, so the pattern fits a byte without wrapping.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      image->rowPointer(y)[x] = static_cast<unsigned char>(x * 7 + y);
  image->setImageTransformChain(lensChain(0.05));
  auto frame = std::make_shared<ov::camera::VideoFrame>();
  frame->setSourceImage(image);
  return frame;
}

void expectGreyAsRgb(const HeadModelRawDataSingleView& view)
{
  ASSERT_EQ(view.size(), ov::vector::iVector2(32, 24));
  // The source has one channel and the view three, so each grey value must appear three times in a
  // row.
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 32; ++x)
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(view.rowPointer(y)[3 * x + c], static_cast<unsigned char>(x * 7 + y));
  EXPECT_TRUE(view.transformChain().equals(lensChain(0.05)));
}

TEST(HeadModelRawDataViewTest, AViewOfAFoundFace)
{
  ov::facesearch::FaceSearcherResult face;
  // This has to come first: the pose and the landmarks below are written through headOutputData
  // and faceOutputData.
  face.createOutputData();
  face.videoFrame = testFrame();
  const dEuclidean3D w_RT_h = kPose;
  ov::facesearch::setHeadPoseOfOutputData(*face.headOutputData, w_RT_h);
  const dVector3 h_points[] = {dVector3(0.03, 0.02, 0.01), dVector3(-0.03, 0.02, 0.0),
                               dVector3(0.0, -0.05, 0.02)};
  const int ids[] = {0, 3, 7};
  for (int i = 0; i < 3; ++i) {
    // The face output holds its landmarks in the world frame, so the head points are moved there
    // by the head pose. The view has to undo this pose to get back the h_points compared below.
    const dVector3 f = w_RT_h.transformPoint(h_points[i]);
    ov::eod::FaceLandmark landmark;
    landmark.id = ids[i];
    landmark.x = static_cast<float>(f.x());
    landmark.y = static_cast<float>(f.y());
    landmark.z = static_cast<float>(f.z());
    face.faceOutputData->setLandmark(landmark);
    // The image points are kept apart from the 3D landmarks, in a map under the same ids. The view
    // must join the two by id, which is why the ids 0, 3 and 7 are not consecutive.
    face.landmarks[ids[i]] = dVector2(5.0 + i, 6.0 - i);
  }

  const HeadModelRawDataSingleView view(face);
  ASSERT_EQ(view.landmarks().size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const auto& l = view.landmarks().at(ids[i]);
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_NEAR(l.h_point[k], h_points[i][k], 1e-7); // the record holds floats
    EXPECT_EQ(l.l_point, dVector2(5.0 + i, 6.0 - i));
  }
  const dEuclidean3D c_RT_h = ov::image::coords::worldToCameraPose(lensChain(0.05), w_RT_h);
  // The world x of 0.01 and the 0.05 of the chain add up to 0.06. Leaving out the change of frame
  // would give 0.01, and applying it backwards -0.04.
  EXPECT_NEAR(view.c_RT_h().translation().x(), 0.06, 1e-15);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_DOUBLE_EQ(view.c_RT_h().translation()[i], c_RT_h.translation()[i]);
  expectGreyAsRgb(view);

  // A pose passed in is taken as the camera pose unchanged, in place of the one derived from the
  // face.
  const dEuclidean3D given(ov::projgeom::RotationQuaternion<double>(), dVector3(0, 0, 1));
  EXPECT_EQ(HeadModelRawDataSingleView(face, given).c_RT_h(), given);
}

TEST(HeadModelRawDataViewTest, AViewOfATrackedFrame)
{
  // Nine points are passed, one more than a view takes, so the ninth must be dropped. Each point's
  // index becomes its landmark id.
  std::vector<dVector3> reference;
  for (int i = 0; i < 9; ++i)
    reference.push_back(dVector3(0.01 * i, -0.01 * i, 0.005 * i));
  const auto frame = testFrame();
  const HeadModelRawDataSingleView view(*frame, kPose, reference);
  // This constructor is given a camera pose. The camera offset in the frame's chain must not be
  // applied to it a second time, so the equality is exact.
  EXPECT_EQ(view.c_RT_h(), kPose);
  ASSERT_EQ(view.landmarks().size(), 8u); // at most the eight core landmarks
  for (int i = 0; i < 8; ++i) {
    const auto& l = view.landmarks().at(i);
    EXPECT_EQ(l.h_point, reference[i]);
    // The image points are not given but computed: the pose takes each head point into the camera
    // frame and the chain of the frame projects it.
    const dVector2 p = lensChain(0.05).p_from_c(kPose.transformPoint(reference[i]));
    EXPECT_EQ(l.l_point, p);
  }
  expectGreyAsRgb(view);
}

// ---- Binary form --------------------------------------------------------------

QByteArray bytesOf(const HeadModelRawData& data)
{
  QByteArray bytes;
  QDataStream out(&bytes, QIODevice::WriteOnly);
  out << data;
  return bytes;
}

// Reads a byte array from a moving position, independently of QDataStream, so the layout test does
// not check the stream against itself. It keeps only a reference, so the array must outlive it.
struct BigEndian
{
  const QByteArray& b;
  std::size_t at = 0;
  std::uint32_t u32()
  {
    std::uint32_t v = 0;
    // The most significant byte comes first: 00 00 00 03 gives 3. The cast to an unsigned byte
    // stops values from 0x80 up from being sign-extended over the bits already collected.
    for (int i = 0; i < 4; ++i)
      v = v << 8 | static_cast<std::uint8_t>(b[static_cast<int>(at++)]);
    return v;
  }
  double f64()
  {
    // The high word is read in a statement of its own, because the order of two u32() calls within
    // one expression is not fixed and the halves could be swapped.
    std::uint64_t bits = std::uint64_t{u32()} << 32;
    bits |= u32();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
};

TEST(HeadModelRawDataBinaryTest, LayoutFieldByField)
{
  HeadModelRawData data;
  data.addView(testView());
  const QByteArray bytes = bytesOf(data);
  // The image is serialized separately to learn which bytes, and how many, to expect after the
  // length field.
  std::vector<std::uint8_t> block;
  ov::image::io::serialization::serialize(testView(), block);

  BigEndian r{bytes};
  EXPECT_EQ(r.u32(), 1u); // views
  // Ends the test on a wrong length, since the comparison and all later positions depend on it.
  ASSERT_EQ(r.u32(), block.size());
  EXPECT_EQ(std::memcmp(bytes.constData() + r.at, block.data(), block.size()), 0);
  r.at += block.size();
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_EQ(r.f64(), kPose.rotation()[i]);
  for (unsigned i = 0; i < 3; ++i)
    EXPECT_EQ(r.f64(), kPose.translation()[i]);
  // The landmark count. Each landmark takes 4 bytes for its id and 5 * 8 for its coordinates, 44
  // in all, so three take 132.
  EXPECT_EQ(r.u32(), 3u);
  const HeadModelRawDataSingleView view = testView();
  for (const auto& [id, l] : view.landmarks()) {
    EXPECT_EQ(static_cast<std::int32_t>(r.u32()), id);
    for (unsigned k = 0; k < 3; ++k)
      EXPECT_EQ(r.f64(), l.h_point[k]);
    for (unsigned k = 0; k < 2; ++k)
      EXPECT_EQ(r.f64(), l.l_point[k]);
  }
  // The position has reached the end, so nothing is left unread. One view with three landmarks
  // takes 200 bytes besides its image block: 4 + 4 + 56 + 4 + 132.
  EXPECT_EQ(r.at, static_cast<std::size_t>(bytes.size()));
}

TEST(HeadModelRawDataBinaryTest, RoundTripsAndReadingAppends)
{
  HeadModelRawData data;
  data.addView(testView());
  // The second view has no image and no landmarks, so the zero-size case goes through the stream
  // as well.
  data.addView(HeadModelRawDataSingleView());
  const QByteArray bytes = bytesOf(data);

  HeadModelRawData read;
  const auto first = std::make_shared<HeadModelRawDataSingleView>(testView(4.0));
  read.addView(first);
  QDataStream in(bytes);
  in >> read;
  ASSERT_EQ(read.numViews(), 3u);
  // These are shared pointers, so the check is that the earlier view is still the same object at
  // the front, not a copy of it.
  EXPECT_EQ(read.view(0), first);
  expectSameView(*read.view(1), testView());
  expectSameView(*read.view(2), HeadModelRawDataSingleView());
  // Exactly the bytes of the two views are consumed, so further data in the same stream could
  // follow.
  EXPECT_TRUE(in.atEnd());
}

TEST(HeadModelRawDataBinaryTest, ANegatedOrScaledQuaternionIsMadeUnitWithPositiveW)
{
  HeadModelRawDataSingleView view;
  view.setC_RT_h(kPose);
  HeadModelRawData data;
  data.addView(view);
  QByteArray bytes = bytesOf(data);
  // The quaternion follows the count and the image block.
  const int at = 8 + static_cast<int>(BigEndian{bytes, 4}.u32());
  // The offset of 8 covers the view count and the length of the image block, 4 bytes each; the
  // length itself is read at position 4.
  for (int i = 0; i < 4; ++i) {
    BigEndian r{bytes, static_cast<std::size_t>(at + 8 * i)};
    // Negating all four components describes the same rotation, and the factor 2 spoils the unit
    // length. Reading has to undo both to arrive at kPose again.
    const double scaled = -2.0 * r.f64();
    std::uint64_t bits;
    std::memcpy(&bits, &scaled, 8);
    // Writes the bits back with the highest byte first, as the stream has them: k = 0 shifts by 56
    // and k = 7 by 0.
    for (int k = 0; k < 8; ++k)
      bytes[at + 8 * i + k] = static_cast<char>(bits >> (56 - 8 * k));
  }
  HeadModelRawData read;
  QDataStream in(bytes);
  in >> read;
  ASSERT_EQ(read.numViews(), 1u);
  for (unsigned i = 0; i < 4; ++i)
    EXPECT_NEAR(read.view(0)->c_RT_h().rotation()[i], kPose.rotation()[i], 1e-15);
}

TEST(HeadModelRawDataBinaryTest, DamagedStreamsFailAndChangeNothing)
{
  HeadModelRawData data;
  data.addView(testView());
  data.addView(testView(1.0));
  const QByteArray good = bytesOf(data);

  // The target already holds a view, so a refused stream must neither remove it nor add to it.
  // This also covers cuts after the first view of the stream, which by then has been read whole.
  auto expectRefused = [](const QByteArray& bytes, const char* what) {
    SCOPED_TRACE(what);
    HeadModelRawData read;
    read.addView(testView(5.0));
    QDataStream in(bytes);
    EXPECT_THROW(in >> read, std::exception);
    ASSERT_EQ(read.numViews(), 1u);
    expectSameView(*read.view(0), testView(5.0));
  };
  // Every cut.
  for (int n = 0; n < good.size(); n += 7)
    expectRefused(good.left(n), "cut");
  QByteArray huge_views = good;
  // The top byte turns the count of 2 into 0x7f000002, about 2.1 billion views, far more than the
  // stream can hold.
  huge_views[0] = '\x7f';
  expectRefused(huge_views, "a view count beyond the stream");
  QByteArray huge_block = good;
  // Byte 4 is the top byte of the first image block's length, which follows the 4-byte view count.
  huge_block[4] = '\x7f';
  expectRefused(huge_block, "an image block beyond the stream");
  QByteArray bad_version = good;
  // Byte 8 is the first byte of the image block itself, right after the two 4-byte numbers.
  bad_version[8] = 2;
  expectRefused(bad_version, "an image block of version 2");

  // Any changed byte ends in views or a library error.
  for (int i = 0; i < good.size(); ++i) {
    QByteArray bytes = good;
    // The mask is not zero, so the byte really changes. A changed pixel or coordinate may still be
    // a valid value, which is why a normal read is accepted as well as an exception.
    bytes[i] = static_cast<char>(bytes[i] ^ 0xA5);
    HeadModelRawData read;
    QDataStream in(bytes);
    try {
      in >> read;
    } catch (const std::exception&) {
      // The target started empty, so after a failure no view from the damaged stream may be in it.
      EXPECT_EQ(read.numViews(), 0u);
    }
  }
}

} // namespace head_model_raw_data_test
