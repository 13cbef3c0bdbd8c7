/*
 * Checks how an EyebrowPCAShapeModel is read from a binary stream and how eyebrow curves are
 * sampled from it. The tests build the bytes of a synthetic model in memory, pass them whole,
 * altered or cut short through readModel, and compare the stream status with what the model holds
 * afterwards. The sampling tests start from syntheticModel and so depend on the good file being
 * readable. The resource test takes the longer way, from the registered path through QFile into
 * the same stream operator.
 */
#include "posekit/facetrackers/EyebrowModelResource.h"
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"

#include "FatalTesting.h"
#include "support/EyebrowModel.h"
#include "support/ResourceTree.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>
#include <QtCore/QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace eyebrow_pca_shape_model_test {

using FaceTrackerPack::EyebrowPCAShapeModel;

QDataStream::Status readModel(const QByteArray& bytes, EyebrowPCAShapeModel& model)
{
  // The status is returned beside the model because a failed read can still have changed the
  // model, as the damaged cases show.
  QDataStream stream(bytes);
  stream >> model;
  return stream.status();
}

// bytes is a copy, so the caller's array keeps its content and one good file can serve many cases.
// The value is written big-endian, the default byte order of QDataStream; offset must leave room
// for four bytes.
QByteArray withU32(QByteArray bytes, int offset, quint32 value)
{
  qToBigEndian(value, bytes.data() + offset);
  return bytes;
}

TEST(EyebrowPCAShapeModelTest, ReadsTheModelFileWithItsPlacementAndBounds)
{
  const QByteArray bytes = posekit::test::syntheticEyebrowModelFile();
  ASSERT_EQ(bytes.size(), 792);
  EyebrowPCAShapeModel model;
  ASSERT_EQ(readModel(bytes, model), QDataStream::Ok);

  const auto& shape = model.shapeModel();
  ASSERT_EQ(shape.numPoints(), 6u);
  ASSERT_EQ(shape.numBases(), 5u);
  EXPECT_DOUBLE_EQ(shape.mean()[5][0], 0.71046114703918);
  EXPECT_DOUBLE_EQ(shape.mean()[5][1], 0.61724354396705);
  // The norm runs over x and y of all points of a basis together, not per point. The 0.1 / sqrt(6)
  // in the sampling test follows from this.
  for (const auto& basis : shape.bases()) {
    double norm = 0.0;
    for (const auto& p : basis)
      norm += p[0] * p[0] + p[1] * p[1];
    EXPECT_NEAR(norm, 1.0, 1e-12);
  }
  EXPECT_EQ(model.rectangleOffset(), ov::vector::dVector3(0.0, 0.95, -0.25));
  EXPECT_EQ(model.rectangleSize(), ov::vector::dVector2(3.5, 2.5));
  EXPECT_DOUBLE_EQ(model.sideShift(), 0.15);
  EXPECT_NEAR(model.planeTilt(), std::numbers::pi / 12.0, 1e-15);
  EXPECT_EQ(model.lowerBounds(), (std::vector<double>{-0.6, -0.5, -0.2, -0.2, -0.2}));
  EXPECT_EQ(model.upperBounds(), (std::vector<double>{0.6, 0.5, 0.25, 0.2, 0.2}));
}

TEST(EyebrowPCAShapeModelTest, DefaultsStandUntilAFileReplacesThem)
{
  const EyebrowPCAShapeModel model;
  EXPECT_EQ(model.shapeModel().numBases(), 0u);
  EXPECT_EQ(model.rectangleOffset(), ov::vector::dVector3(0.0, 1.1, -0.25));
  EXPECT_EQ(model.rectangleSize(), ov::vector::dVector2(3.5, 2.75));
  // The default bounds have 12 entries although there are no bases yet. The damaged-file test uses
  // that length to tell kept defaults from lists sized by a file.
  EXPECT_EQ(model.upperBounds(), (std::vector<double>{0.6, 0.5, 0.25, 0.2, 0.2, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(model.lowerBounds(), (std::vector<double>{-0.6, -0.5, -0.2, -0.2, -0.2, 0, 0, 0, 0, 0, 0, 0}));
}

// Offsets in the file: 0 model version, 4 shape model version, 8 mean count, 108 basis count.
TEST(EyebrowPCAShapeModelTest, DamagedFilesGiveACorruptStatusAndBoundedLists)
{
  const QByteArray good = posekit::test::syntheticEyebrowModelFile();
  struct Case
  {
    const char* name;
    QByteArray bytes;
    QDataStream::Status status;
    unsigned bases;
    bool defaults_kept;
  };
  // A wrong model version or an empty stream ends the read before the defaults are touched; later
  // failures leave bounds lists as long as the number of bases, 0 or 5 here. The basis count sits
  // at 108 because the six mean points of two doubles take 96 bytes from offset 12. The short
  // basis gets the count 5 at 112 and loses its sixth point, bytes 196 to 211, so everything after
  // it still lines up.
  const Case cases[] = {
      {"model version 2", withU32(good, 0, 2), QDataStream::ReadCorruptData, 0, true},
      {"shape version 2", withU32(good, 4, 2), QDataStream::ReadCorruptData, 0, false},
      {"huge mean count", withU32(good, 8, 0xFFFFFFFFu), QDataStream::ReadPastEnd, 0, false},
      {"huge basis count", withU32(good, 108, 0x7FFFFFFFu), QDataStream::ReadPastEnd, 0, false},
      {"no bounds", good.left(712), QDataStream::ReadPastEnd, 5, false},
      // Basis 0 of five points: the stream is whole, the shape model could not be weighted.
      {"short basis", good.left(112) + withU32(good, 112, 5).mid(112, 4) + good.mid(116, 5 * 16) + good.mid(116 + 6 * 16),
       QDataStream::ReadCorruptData, 0, false},
      {"empty", QByteArray(), QDataStream::ReadPastEnd, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EyebrowPCAShapeModel model;
    EXPECT_EQ(readModel(c.bytes, model), c.status);
    EXPECT_EQ(model.shapeModel().numBases(), c.bases);
    if (c.defaults_kept) {
      EXPECT_EQ(model.rectangleOffset(), ov::vector::dVector3(0.0, 1.1, -0.25));
      EXPECT_EQ(model.upperBounds().size(), 12u);
    } else {
      EXPECT_EQ(model.upperBounds().size(), model.shapeModel().numBases());
      EXPECT_EQ(model.lowerBounds().size(), model.shapeModel().numBases());
    }
  }
}

TEST(EyebrowPCAShapeModelTest, EveryTruncationReadsSafelyAndNoneIsOk)
{
  const QByteArray good = posekit::test::syntheticEyebrowModelFile();
  // Cuts at each length from 0 to 791 bytes, so also in the middle of a number. The counts are
  // checked as well, because a partly read model must not report more than the file describes.
  for (int n = 0; n < good.size(); ++n) {
    EyebrowPCAShapeModel model;
    EXPECT_NE(readModel(good.left(n), model), QDataStream::Ok) << n;
    EXPECT_LE(model.shapeModel().numBases(), 5u) << n;
    EXPECT_LE(model.shapeModel().numPoints(), 6u) << n;
  }
}

TEST(EyebrowPCAShapeModelTest, TheResourceGettersReachTheModelFile)
{
  EXPECT_EQ(FaceTrackerPack::eyebrowModelResourcePath(), QStringLiteral("/resource_facetrackerlib_eyebrowmodel_default"));
  FaceTrackerPack::registerEyebrowModelResource();
  const QString path = FaceTrackerPack::eyebrowModelFilePath(QString::fromLatin1(FaceTrackerPack::kEyebrowModelFile));
  if (FaceTrackerPack::eyebrowModelCompiledIn()) {
    // The shipped model (tests/CompiledInEyebrowModelTest.cpp reads it).
    EXPECT_TRUE(QFile::exists(path));
    return;
  }
  // The path must lead nowhere until the tree below provides the synthetic file, otherwise the
  // read would not show that the getters and the registered folder agree. The tree stays in scope
  // while the file is read.
  EXPECT_FALSE(QFile::exists(path));
  const posekit::test::ResourceTree tree(FaceTrackerPack::eyebrowModelResourcePath(),
                                         {{FaceTrackerPack::kEyebrowModelFile, posekit::test::syntheticEyebrowModelFile()}});
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  QDataStream stream(&file);
  EyebrowPCAShapeModel model;
  stream >> model;
  EXPECT_EQ(stream.status(), QDataStream::Ok);
  EXPECT_EQ(model.shapeModel().numBases(), 5u);
}

// Drops the read status; the first test asserts that the same bytes read as Ok.
EyebrowPCAShapeModel syntheticModel()
{
  EyebrowPCAShapeModel model;
  readModel(posekit::test::syntheticEyebrowModelFile(), model);
  return model;
}

TEST(EyebrowPCAShapeModelTest, SamplingRunsFromTheEndsOfEachCurveAndRaisesWithTheFirstParameter)
{
  const EyebrowPCAShapeModel model = syntheticModel();
  const auto& mean = posekit::test::syntheticEyebrowMean();
  // The joint list is split in half, samples 0 to 4 for the first curve and 5 to 9 for the second,
  // while the separate lists may differ in length. Mean points 0 to 2 form the first curve and 3
  // to 5 the second, hence joint[4] is mean[2] and joint[5] is mean[3]. An empty parameter list
  // gives the mean shape.
  std::vector<ov::vector::dVector2> joint(10), left(5), right(3);
  ASSERT_TRUE(FaceTrackerPack::computeEyebrowsPoints({}, model, joint));
  ASSERT_TRUE(model.computeEyebrowPoints({}, left, right));
  EXPECT_EQ(joint[0], mean[0]);
  EXPECT_EQ(joint[4], mean[2]);
  EXPECT_EQ(joint[5], mean[3]);
  EXPECT_EQ(joint[9], mean[5]);
  EXPECT_EQ(left[4], mean[2]);
  EXPECT_EQ(right[0], mean[3]);
  EXPECT_EQ(right[2], mean[5]);

  std::vector<ov::vector::dVector2> raised(10);
  // One parameter for five bases is accepted. The first basis moves all six points equally in y
  // and has unit length, so each entry is 1 / sqrt(6) and 0.1 raises every sample by about 0.041,
  // also between the mean points.
  ASSERT_TRUE(FaceTrackerPack::computeEyebrowsPoints({0.1}, model, raised));
  for (std::size_t i = 0; i < raised.size(); ++i)
    EXPECT_NEAR(raised[i][1] - joint[i][1], 0.1 / std::sqrt(6.0), 1e-12) << i;
}

TEST(EyebrowPCAShapeModelTest, SamplingFailsForTooSmallAModelOrTooManyParameters)
{
  const EyebrowPCAShapeModel model = syntheticModel();
  std::vector<ov::vector::dVector2> points(6), left(3), right(3);
  const EyebrowPCAShapeModel empty;
  EXPECT_FALSE(FaceTrackerPack::computeEyebrowsPoints({}, empty, points));
  EXPECT_FALSE(empty.computeEyebrowPoints({}, left, right));
  // Six parameters for five bases are refused with false, even when all are zero. An odd joint
  // count cannot be halved between the eyebrows and is a fatal precondition failure instead.
  EXPECT_FALSE(FaceTrackerPack::computeEyebrowsPoints(std::vector<double>(6, 0.0), model, points));
  std::vector<ov::vector::dVector2> odd(5);
  EXPECT_EQ(posekit::test::fatalOf([&] { FaceTrackerPack::computeEyebrowsPoints({}, model, odd); }).message,
            "Precondition failure: points.size()%2==0");
}

} // namespace eyebrow_pca_shape_model_test
