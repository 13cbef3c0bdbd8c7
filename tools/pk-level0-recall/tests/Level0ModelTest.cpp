// The committed level-0 model: what the converter makes of the opencv-data
// cascade, read back through the library's readers, byte for byte the
// committed file, and the same bytes through the packed resource library.
#include "Level0Recall.h"

#include "posekit/foundation/ResourceBundleRegistry.h"
#include "posekit/foundation/ScopedResourceBundle.h"
#include "posekit/image/ops/Create.h"
#include "posekit/learning/Perceptron.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace level0_model_test {

using namespace posekit::level0recall;

QByteArray fileBytes(const QString& path)
{
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

QByteArray committedModel()
{
  return fileBytes(QStringLiteral(PK_LEVEL0_MODEL));
}

TEST(Level0Model, ReadsBackWithTheModelValues)
{
  const QByteArray bytes = committedModel();
  EXPECT_EQ(bytes.size(), 134088);
  EXPECT_EQ(bytes.left(12), QByteArray::fromHex("888888880000000b00000001"));

  // The orientation as stored, the stream's last four doubles: unit norm before any reader
  // could normalise it.
  double stored[4];
  for (int i = 0; i < 4; ++i) {
    std::uint64_t bits = 0;
    for (int b = 0; b < 8; ++b)
      bits = bits << 8 | static_cast<std::uint8_t>(bytes[bytes.size() - 32 + 8 * i + b]);
    std::memcpy(&stored[i], &bits, sizeof bits);
  }
  EXPECT_NEAR(std::sqrt(stored[0] * stored[0] + stored[1] * stored[1] + stored[2] * stored[2] +
                        stored[3] * stored[3]),
              1.0, 1e-15);

  // Loading builds the evaluator, so the weight patterns pass its checks.
  const Level0Model model = loadModel(bytes);
  EXPECT_EQ(model.roll_step_deg, 15.0);
  EXPECT_EQ(model.depth_ratio, 1.1);
  const auto& data = model.cascade.data();
  EXPECT_EQ(data.window_size[0], 21);
  EXPECT_EQ(data.window_size[1], 21);
  EXPECT_EQ(data.object_size[0], 0.165);
  EXPECT_EQ(data.object_size[1], 0.165);
  EXPECT_EQ(data.anchor[0], 0.5);
  EXPECT_EQ(data.anchor[1], 0.4);
  const auto& q = data.orientation;
  EXPECT_NEAR(std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]), 1.0, 1e-15);
  // 11 degrees about x: (cos 5.5°, sin 5.5°, 0, 0) as (w, x, y, z).
  EXPECT_NEAR(2 * std::atan2(q[1], q[0]) * 180 / M_PI, 11.0, 1e-9);
  EXPECT_EQ(q[2], 0.0);
  EXPECT_EQ(q[3], 0.0);

  const std::vector<unsigned> counts = {3,   16,  21,  39,  33,  44,  50,  51,  56,  71,  80,
                                        103, 111, 102, 135, 137, 140, 160, 177, 182, 211, 213};
  ASSERT_EQ(data.stages.size(), counts.size());
  unsigned features = 0;
  for (std::size_t s = 0; s < counts.size(); ++s) {
    SCOPED_TRACE(s);
    const auto& stage = data.stages[s];
    EXPECT_EQ(stage.features.size(), counts[s]);
    ASSERT_EQ(stage.strong_classifier.numberOfWeakClassifiers(), counts[s]);
    EXPECT_EQ(stage.strong_classifier.sumOfWeights(), static_cast<float>(counts[s]));
    for (unsigned i = 0; i < counts[s]; ++i) {
      const auto& [wc, weight] = stage.strong_classifier.weakClassifier(i);
      EXPECT_EQ(weight, 1.0f);
      EXPECT_NE(dynamic_cast<const ov::learning::classifier::Perceptron*>(wc.get()), nullptr);
    }
    for (const auto& f : stage.features)
      for (const auto& p : f.points()) {
        EXPECT_GE(p[0], 0);
        EXPECT_LE(p[0], 20);
        EXPECT_GE(p[1], 0);
        EXPECT_LE(p[1], 20);
      }
    features += static_cast<unsigned>(stage.features.size());
  }
  EXPECT_EQ(features, 2135u);
  // The first stage's threshold moved up off T / n (the leaves' combination just below T).
  EXPECT_EQ(data.stages[0].strong_classifier.threshold(), 0.274229825f);
}

// The cascade moves its result by whole pixels only; the model's anchor is chosen so that the
// move loses nothing, and a result pixel maps to the anchor point of its window exactly.
TEST(Level0Model, ResultPixelsMapToTheAnchorPointExactly)
{
  const Level0Model model = loadModel(committedModel());
  const auto& data = model.cascade.data();
  ov::image::Image<ov::image::GRAY_8U> image(ov::vector::iVector2(40, 30));
  ov::image::ops::create::set<ov::image::GRAY_8U>(128, image);
  ov::image::Image<ov::image::GRAY_8U> result;
  classify(model.cascade, integrals(image), result);
  // The window at integral corner (x, y) marks result pixel (x + 10, y + 10); its anchor point
  // lies at the pixel before the window plus 20 × anchor.
  for (const auto& [x, y] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{20, 10}}) {
    SCOPED_TRACE(testing::Message() << x << ", " << y);
    const ov::vector::dVector2 p = image.transformChain().p_from_l(
        result.transformChain().l_from_p(ov::vector::dVector2(x + 10, y + 10)));
    EXPECT_NEAR(p.x(), x - 1 + 20 * data.anchor[0], 1e-12);
    EXPECT_NEAR(p.y(), y - 1 + 20 * data.anchor[1], 1e-12);
  }
}

TEST(Level0Model, ConvertingTheCascadeAgainGivesTheCommittedBytes)
{
  ASSERT_TRUE(QFile::exists(QStringLiteral(PK_OPENCV_CASCADE)))
      << "opencv-data is missing; scripts/install-deps installs it";
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath(QStringLiteral("face_detector_coefficient"));
  QProcess tool;
  tool.start(QStringLiteral(PK_CASCADE_CONVERT), {QStringLiteral(PK_OPENCV_CASCADE), out});
  ASSERT_TRUE(tool.waitForFinished(120000));
  EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
  // The small first stage moves up to keep its decisions; five large stages reach T with one
  // float less than T / n.
  const QByteArray report = tool.readAllStandardOutput();
  EXPECT_TRUE(report.startsWith(
      "stage 0 (3 weak classifiers): threshold 0.274229825 instead of T / n = 0.274229795 (+1 "
      "float, every leaf combination checked)\n"))
      << report.toStdString();
  EXPECT_EQ(report.count('\n'), 6) << report.toStdString();
  EXPECT_EQ(fileBytes(out), committedModel());
}

TEST(Level0Model, PackedLibraryHoldsTheCommittedBytes)
{
  ov::io::setResourceBundleFolder(ov::string::String(PK_LIBRARY_DIR));
  const QString path =
      QStringLiteral(":/resource_facesearchv2_level0_ir/face_detector_coefficient");
  EXPECT_FALSE(QFile::exists(path));
  const ov::io::ScopedResourceBundle bundle{
      ov::string::String("libov_ks_resource_facesearchv2_level0_ir_6.2.so")};
  QFile resource(path);
  ASSERT_TRUE(resource.open(QIODevice::ReadOnly));
  const QByteArray bytes = resource.readAll();
  EXPECT_EQ(bytes, committedModel());
  EXPECT_EQ(loadModel(bytes).cascade.data().stages.size(), 22u);
}

} // namespace level0_model_test
