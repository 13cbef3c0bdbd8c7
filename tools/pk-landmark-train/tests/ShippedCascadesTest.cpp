// The shipped level-1 cascades in data/models/level1, read through the library's reader:
// the stream header, the landmark geometry, the stage count, and every point inside the
// window.

#include "posekit/facefeatures/FacialFeaturesDetectorV2.h"
#include "posekit/learning/tests/CascadeTesting.h"

#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <string>

namespace {

namespace ff = ov_ks_fsv2::facialfeaturedetector;

TEST(ShippedCascades, readWithTheLandmarkGeometry)
{
  for (const char* name : ff::kLevel1CascadeNames) {
    SCOPED_TRACE(name);
    QFile file(QString::fromStdString(std::string(PK_LEVEL1_MODELS) + "/" + name));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "missing";
    const QByteArray bytes = file.readAll();
    const QByteArray header("\x88\x88\x88\x88\x00\x00\x00\x0b\x00\x00\x00\x01", 12);
    ASSERT_GE(bytes.size(), 12);
    EXPECT_EQ(bytes.left(12), header);

    const auto cascade = ov::learning::test::loadCascade(bytes);
    const auto& data = cascade.data();
    EXPECT_GE(data.stages.size(), 9u);
    EXPECT_LE(data.stages.size(), 19u);
    EXPECT_EQ(data.window_size, ov::vector::iVector2(16, 16));
    EXPECT_EQ(data.object_size.x(), 0.03);
    EXPECT_EQ(data.object_size.y(), 0.03);
    EXPECT_EQ(data.anchor.x(), 0.5);
    EXPECT_EQ(data.anchor.y(), 0.5);
    EXPECT_EQ(data.orientation, ov::vector::dVector4(1.0, 0.0, 0.0, 0.0));
    for (const auto& stage : data.stages)
      for (const auto& feature : stage.features)
        for (const auto& p : feature.points()) {
          EXPECT_TRUE(p.x() >= 0 && p.x() < 16 && p.y() >= 0 && p.y() < 16)
              << p.x() << ", " << p.y();
        }
  }
}

} // namespace
