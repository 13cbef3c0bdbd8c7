// The glasses detector: where its patch comes from, how it answers without a model, with a
// broken model and with tiny trained ones.

#include "posekit/facefeatures/GlassesDetector.h"

#include "posekit/facefeatures/detail/Level1Classifier.h"
#include "posekit/facefeatures/tests/ClassifierTesting.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/tests/LogRecorder.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/learning/tests/ModelStreamTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace glasses_detector_test {

using namespace ov::image;
using ov::projgeom::Euclidean3D;
using ov::projgeom::RotationQuaternion;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;
using ov_ks_fsv2::kelp::GlassesDetector;
using posekit::test::ClassifierBundle;
using posekit::test::classifierFile;
using posekit::test::level1BundleList;
using namespace ov::learning::test;

constexpr int kCols = 64;
constexpr int kRows = 40;

// 1000-pixel focal length, principal point at the centre of 640 x 480.
Image<GRAY_8U> cameraImage(const std::function<int(int, int)>& value)
{
  Image<GRAY_8U> image = posekit::test::grayImageOf(640, 480, value);
  image.setLensParameters(coords::LensParameters(1000, 1000, 320, 240, 0, 0, 640, 480));
  return image;
}

// Head points 0 to 7 with the inner eye corners 1 and 2 3 cm apart on the head x axis.
std::vector<dVector3> headPoints()
{
  return {{0.045, 0.0, 0.0},    {0.015, 0.0, 0.0},     {-0.015, 0.0, 0.0},  {-0.045, 0.0, 0.0},
          {0.025, -0.07, 0.01}, {-0.025, -0.07, 0.01}, {0.01, -0.04, 0.02}, {-0.01, -0.04, 0.02}};
}

Euclidean3D<double> pose(const dVector3& axis, double degrees, const dVector3& t)
{
  const double half = degrees * M_PI / 360.0;
  const RotationQuaternion<double> q(std::cos(half), std::sin(half) * axis.x(),
                                     std::sin(half) * axis.y(), std::sin(half) * axis.z(),
                                     ov::projgeom::normalizeComponents);
  return Euclidean3D<double>(q, t);
}

// The head point that patch pixel (u, v) shows, from the patch's own description: the
// 0.05 x 0.03 rectangle around the eye midpoint moved by (0, 0.01, -0.01), head +x at
// column 0 and head +y at row 0.
dVector3 headPointOfPixel(const std::vector<dVector3>& h, double u, double v)
{
  const dVector3 centre = (h[1] + h[2]) / 2.0 + dVector3(0.0, 0.01, -0.01);
  return centre + dVector3(0.025 - 0.05 * u / (kCols - 1), 0.015 - 0.03 * v / (kRows - 1), 0.0);
}

dVector2 imagePositionOfPixel(const Image<GRAY_8U>& image, const std::vector<dVector3>& h,
                              const Euclidean3D<double>& head_pose, int u, int v)
{
  return image.transformChain().p_from_w(head_pose.transformPoint(headPointOfPixel(h, u, v)));
}

std::vector<std::uint8_t> pixelsOf(const Image<GRAY_8U>& image)
{
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < image.rows(); ++y)
    for (int x = 0; x < image.cols(); ++x)
      pixels.push_back(image.pixelAt(x, y).get());
  return pixels;
}

// A model that answers "glasses" for every feature vector.
QByteArray alwaysGlassesModel()
{
  return posekit::test::constantDecisionModel(1.0);
}

// No model: every patch test runs on a disabled detector, which still extracts patches.
class GlassesPatch : public ::testing::Test
{
protected:
  GlassesDetector detector{level1BundleList("nomodels")};
};

TEST_F(GlassesPatch, ShowsTheRectangleBetweenTheEyesLeftForHeadX)
{
  // Images linear in x or in y, so the interpolated pixel is the position itself (within the
  // rounding of 1), over every head pose of the table.
  const Image<GRAY_8U> x_ramp = cameraImage([](int x, int) { return std::clamp(x - 200, 0, 255); });
  const Image<GRAY_8U> y_ramp = cameraImage([](int, int y) { return std::clamp(y - 120, 0, 255); });
  const std::vector<dVector3> h = headPoints();
  const struct
  {
    const char* what;
    Euclidean3D<double> head_pose;
  } rows[] = {
      {"facing the camera", pose({0, 1, 0}, 0.0, {0.0, 0.0, 0.5})},
      {"turned 25 degrees", pose({0, 1, 0}, 25.0, {0.01, -0.02, 0.6})},
      {"rolled 30 degrees", pose({0, 0, 1}, 30.0, {-0.01, 0.01, 0.55})},
      {"nodding", pose({1, 0, 0}, -20.0, {0.0, 0.02, 0.5})},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Image<GRAY_8U> along_x, along_y;
    detector.extractImageForClassification(x_ramp, h, r.head_pose, along_x);
    detector.extractImageForClassification(y_ramp, h, r.head_pose, along_y);
    ASSERT_EQ(along_x.size(), iVector2(kCols, kRows));
    int worst = 0;
    for (int v = 0; v < kRows; ++v)
      for (int u = 0; u < kCols; ++u) {
        const dVector2 p = imagePositionOfPixel(x_ramp, h, r.head_pose, u, v);
        ASSERT_GT(p.x(), 200.0);
        ASSERT_LT(p.x(), 455.0);
        ASSERT_GT(p.y(), 120.0);
        ASSERT_LT(p.y(), 375.0);
        worst = std::max(
            {worst,
             std::abs(along_x.pixelAt(u, v).get() - static_cast<int>(std::lround(p.x() - 200))),
             std::abs(along_y.pixelAt(u, v).get() - static_cast<int>(std::lround(p.y() - 120)))});
      }
    EXPECT_LE(worst, 1);
    // The patch's chain ends with the warp: the head point of a pixel maps back onto it.
    const dVector2 back =
        along_x.transformChain().p_from_w(r.head_pose.transformPoint(headPointOfPixel(h, 10, 7)));
    EXPECT_NEAR(back.x(), 10.0, 1e-6);
    EXPECT_NEAR(back.y(), 7.0, 1e-6);
  }

  // Facing the camera, head +x (camera +x, image right) is the left column and head +y
  // (image down) the top row.
  Image<GRAY_8U> patch;
  detector.extractImageForClassification(x_ramp, h, rows[0].head_pose, patch);
  EXPECT_GT(patch.pixelAt(0, 20).get(), patch.pixelAt(63, 20).get() + 90);
  detector.extractImageForClassification(y_ramp, h, rows[0].head_pose, patch);
  EXPECT_GT(patch.pixelAt(30, 0).get(), patch.pixelAt(30, 39).get() + 50);
}

TEST_F(GlassesPatch, DependsOnlyOnTheInnerEyeCornersAndThePose)
{
  std::uint32_t state = 7;
  const Image<GRAY_8U> texture = cameraImage([&](int, int) {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 24);
  });
  const Euclidean3D<double> head_pose = pose({0, 1, 0}, 10.0, {0.0, 0.0, 0.5});
  std::vector<dVector3> h = headPoints();
  Image<GRAY_8U> reference;
  detector.extractImageForClassification(texture, h, head_pose, reference);

  for (const std::size_t i : {0u, 3u, 4u, 5u, 6u, 7u})
    h[i] += dVector3(0.01, -0.02, 0.03);
  Image<GRAY_8U> others_moved;
  detector.extractImageForClassification(texture, h, head_pose, others_moved);
  EXPECT_EQ(pixelsOf(others_moved), pixelsOf(reference));

  h[1] += dVector3(0.004, 0.0, 0.0);
  Image<GRAY_8U> corner_moved;
  detector.extractImageForClassification(texture, h, head_pose, corner_moved);
  EXPECT_NE(pixelsOf(corner_moved), pixelsOf(reference));

  h.resize(5);
  EXPECT_EQ(preconditionOf([&] {
              detector.extractImageForClassification(texture, h, head_pose, corner_moved);
            }),
            preconditionFailed("h_points.size() >= 6"));
}

TEST_F(GlassesPatch, PixelsOutsideTheImageStayZero)
{
  const Image<GRAY_8U> grey = cameraImage([](int, int) { return 200; });
  const std::vector<dVector3> h = headPoints();
  // Turned and moved so that the image's left edge crosses the patch.
  const Euclidean3D<double> head_pose = pose({0, 1, 0}, 35.0, {-0.157, 0.0, 0.5});
  // A patch left over from an earlier face.
  Image<GRAY_8U> patch(iVector2(kCols, kRows));
  ov::image::ops::create::set<GRAY_8U>(77, patch);
  detector.extractImageForClassification(grey, h, head_pose, patch);
  int inside = 0, outside = 0;
  for (int v = 0; v < kRows; ++v)
    for (int u = 0; u < kCols; ++u) {
      const dVector2 p = imagePositionOfPixel(grey, h, head_pose, u, v);
      SCOPED_TRACE(testing::Message() << u << ", " << v << " at " << p.x());
      if (p.x() >= 1.0) {
        EXPECT_EQ(patch.pixelAt(u, v).get(), 200);
        ++inside;
      } else if (p.x() < -1.0) {
        EXPECT_EQ(patch.pixelAt(u, v).get(), 0);
        ++outside;
      }
    }
  EXPECT_GT(inside, 500);
  EXPECT_GT(outside, 500);
}

TEST(GlassesDetector, WithoutItsModelWarnsOnceAndFindsNoGlasses)
{
  const Image<GRAY_8U> texture = cameraImage([](int x, int y) { return (x * 7 + y * 13) % 256; });
  const Euclidean3D<double> head_pose = pose({0, 1, 0}, 0.0, {0.0, 0.0, 0.5});
  {
    const posekit::test::LogRecorder log(3);
    const GlassesDetector detector(level1BundleList("nomodels"));
    const auto warnings = log.containing("Glasses detection disabled");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].text, "Glasses detection disabled - no resources could be loaded");
    EXPECT_EQ(warnings[0].level, 1);
    EXPECT_EQ(warnings[0].function, "ov_ks_fsv2::kelp::GlassesDetector::GlassesDetector");
    EXPECT_FALSE(detector.enabled());
    EXPECT_FALSE(detector.detect(texture, headPoints(), head_pose));
    EXPECT_EQ(log.containing("Glasses detection disabled").size(), 1u);
  }
  // A bundle without this entry is no different; errors alone are logged at level 0.
  const ClassifierBundle other("othermodel", {{"eye_confidence_classifier", alwaysGlassesModel()}});
  const posekit::test::LogRecorder quiet(0);
  const GlassesDetector detector(level1BundleList("othermodel"));
  EXPECT_FALSE(detector.enabled());
  EXPECT_TRUE(quiet.entries().empty());
}

// The model with the word after the libsvm record's class count (its support vector count)
// replaced.
QByteArray withSupportVectorCount(const QByteArray& model, quint32 count)
{
  // Record version 2, C-SVC, linear kernel, two classes, two support vectors.
  const QByteArray counts = QByteArray::fromHex("0000000200000000000000000000000200000002");
  const int at = model.indexOf(counts);
  EXPECT_GT(at, 0);
  EXPECT_EQ(model.indexOf(counts, at + 1), -1);
  return model.left(at + 16) + ModelStreamWriter().u32(count).bytes() + model.mid(at + 20);
}

QByteArray threeClassModel()
{
  HandRecord r(C_SVC, LINEAR, 3);
  r.rho = {0.0, 0.0, 0.0};
  r.label = std::vector<int>{1, -1, 2};
  r.n_sv = std::vector<int>{1, 1, 1};
  for (int i = 0; i < 3; ++i)
    r.add({0.0, 0.0}, {{40, 1.0}});
  return classifierFile(r.model());
}

TEST(GlassesDetector, BrokenModelFailsConstruction)
{
  const QByteArray good = alwaysGlassesModel();
  const struct
  {
    const char* what;
    QByteArray file;
    const char* status;
  } rows[] = {
      {"empty", QByteArray(), "ReadPastEnd"},
      {"wrong magic", ModelStreamWriter().u32(0x88888889u).u32(11).bytes() + good.mid(8),
       "ReadCorruptData"},
      {"header only", good.left(8), "ReadPastEnd"},
      {"ends in the version word", good.left(6), "ReadPastEnd"},
      {"classifier version 2", good.left(8) + ModelStreamWriter().u32(2).bytes() + good.mid(12),
       "ReadCorruptData"},
      {"model type 7", good.left(12) + ModelStreamWriter().u32(7).bytes() + good.mid(16),
       "ReadCorruptData"},
      {"cut inside the libsvm record", good.left(good.size() - 9), "ReadPastEnd"},
      {"three support vectors counted", withSupportVectorCount(good, 3), "ReadCorruptData"},
      {"support vector count beyond int", withSupportVectorCount(good, 0xFFFFFFFFu),
       "ReadCorruptData"},
      {"three classes", threeClassModel(), "ReadCorruptData"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const ClassifierBundle bundle("broken", {{"glasses_detector_model", r.file}});
    const LoadFailure failure =
        loadFailureOf([] { const GlassesDetector detector(level1BundleList("broken")); });
    EXPECT_EQ(failure.code, 1102);
    EXPECT_EQ(failure.message, loadFailedMessage(r.status));
  }
}

// 64 x 40 patches of a noisy skin tone, with or without a dark bar across the eyes.
Image<GRAY_8U> drawnPatch(bool bar, std::uint32_t seed)
{
  Image<GRAY_8U> patch(iVector2(kCols, kRows));
  std::uint32_t state = seed;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>(state >> 27) - 16;
      const bool dark = bar && y >= 15 && y <= 21;
      patch.pixelAt(x, y).set(static_cast<std::uint8_t>((dark ? 50 : 150) + noise));
    }
  return patch;
}

TEST(GlassesDetector, TrainedModelTellsBarredPatchesApart)
{
  // The features of the drawn patches, as the detector computes them, train the model.
  ov::vector::dVector features;
  std::vector<std::vector<double>> points;
  std::vector<double> targets;
  {
    const GlassesDetector untrained(level1BundleList("nomodels"));
    for (std::uint32_t seed = 1; seed <= 20; ++seed)
      for (const bool bar : {true, false}) {
        const Image<GRAY_8U> patch = drawnPatch(bar, seed);
        Image<GRAY_32F> mask(patch.size());
        ov::image::ops::create::set<GRAY_32F>(1.0f, mask);
        ASSERT_TRUE(ov_ks_fsv2::facefeatures::detail::normalisedHogFeatures(
            ov_ks_fsv2::facefeatures::detail::patchHogFeature(), patch, mask, features));
        points.emplace_back(features.begin(), features.end());
        targets.push_back(bar ? 1.0 : -1.0);
      }
  }
  const TrainedModel trained(trainingParameters(C_SVC, LINEAR), points, targets);
  const ClassifierBundle bundle("trained",
                                {{"glasses_detector_model", classifierFile(trained.model())}});
  const GlassesDetector detector(level1BundleList("trained"));
  ASSERT_TRUE(detector.enabled());
  for (std::uint32_t seed = 100; seed < 110; ++seed) {
    SCOPED_TRACE(seed);
    EXPECT_TRUE(detector.classifyPatch(drawnPatch(true, seed)));
    EXPECT_FALSE(detector.classifyPatch(drawnPatch(false, seed)));
  }
}

// A patch of one grey level has no normalised form; it is not classified, so even a model
// that sees glasses everywhere does not see them there.
TEST(GlassesDetector, FlatPatchShowsNoGlasses)
{
  const ClassifierBundle bundle("everywhere", {{"glasses_detector_model", alwaysGlassesModel()}});
  const GlassesDetector detector(level1BundleList("everywhere"));
  ASSERT_TRUE(detector.enabled());
  EXPECT_TRUE(detector.classifyPatch(drawnPatch(false, 3)));
  Image<GRAY_8U> flat(iVector2(kCols, kRows));
  ov::image::ops::create::set<GRAY_8U>(90, flat);
  EXPECT_FALSE(detector.classifyPatch(flat));

  // The same through detect: a textured face, and a face in front of a grey wall.
  const Euclidean3D<double> head_pose = pose({0, 1, 0}, 0.0, {0.0, 0.0, 0.5});
  const Image<GRAY_8U> texture = cameraImage([](int x, int y) { return (x * 7 + y * 13) % 256; });
  EXPECT_TRUE(detector.detect(texture, headPoints(), head_pose));
  const Image<GRAY_8U> grey = cameraImage([](int, int) { return 128; });
  EXPECT_FALSE(detector.detect(grey, headPoints(), head_pose));
}

} // namespace glasses_detector_test
