// The committed eyebrow model: read through the eyebrow tracker's reader, its sizes, bounds and
// placement, its orthonormal bases and a mean the tracker can sample; that the tool writes it
// again; that the labelled brows lie in the tracker's images where its template windows fit;
// and that held-out brows are nearer their reconstruction than the mean.

#include "EyebrowModelTraining.h"
#include "ModelStatistics.h"

#include "posekit/facetrackers/EyebrowPCAShapeModel.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace posekit::eyebrowmodel {
namespace {

using modelstatistics::median;

QByteArray committedBytes()
{
  QFile file(QStringLiteral(PK_EYEBROW_MODEL));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << PK_EYEBROW_MODEL;
  return file.readAll();
}

const landmarkdata::AnnotationSet& annotations()
{
  static const auto set = landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
  return set;
}

struct Shapes
{
  std::vector<BrowShape> taken;
  std::size_t faces = 0;
};

Shapes shapes(bool held_out)
{
  Shapes out;
  for (const auto& file : annotations().files)
    for (const auto& face : annotatedfaces::annotatedFaces(annotations(), file, held_out)) {
      ++out.faces;
      const RectifiedBrows brows = rectifiedBrows(face);
      if (brows.outcome == BrowOutcome::Taken)
        out.taken.push_back(brows.shape);
    }
  return out;
}

const Shapes& training()
{
  static const Shapes s = shapes(false);
  return s;
}

const std::vector<BrowShape>& trainingShapes()
{
  return training().taken;
}

const std::vector<BrowShape>& heldOutShapes()
{
  static const Shapes s = shapes(true);
  return s.taken;
}

TEST(EyebrowModel, theCommittedModelReadsWithTheTrackersLayout)
{
  const QByteArray bytes = committedBytes();
  EXPECT_EQ(bytes.size(), 792);
  QDataStream in(bytes);
  FaceTrackerPack::EyebrowPCAShapeModel model;
  in >> model;
  ASSERT_EQ(in.status(), QDataStream::Ok);
  EXPECT_TRUE(in.atEnd());
  const auto& shape = model.shapeModel();
  ASSERT_EQ(shape.numPoints(), 6u);
  ASSERT_EQ(shape.numBases(), 5u);
  EXPECT_EQ(shape.modeValues(), std::vector<double>(5, 1.0));
  EXPECT_EQ(model.rectangleOffset(), dVector3(0.0, 0.95, -0.25));
  EXPECT_EQ(model.rectangleSize(), dVector2(3.5, 2.5));
  EXPECT_EQ(model.sideShift(), 0.15);
  EXPECT_NEAR(model.planeTilt(), 15.0 * 0.017453292519943295, 1e-15);
  ASSERT_EQ(model.lowerBounds().size(), 5u);
  ASSERT_EQ(model.upperBounds().size(), 5u);
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_LT(model.lowerBounds()[i], 0.0) << i;
    EXPECT_EQ(model.upperBounds()[i], -model.lowerBounds()[i]) << i;
    if (i > 0) {
      EXPECT_LE(model.upperBounds()[i], model.upperBounds()[i - 1]) << "bounds by decreasing spread";
    }
  }
  for (unsigned i = 0; i < 5; ++i)
    for (unsigned j = i; j < 5; ++j) {
      double dot = 0.0;
      for (unsigned k = 0; k < 6; ++k)
        dot += shape.bases()[i][k][0] * shape.bases()[j][k][0] + shape.bases()[i][k][1] * shape.bases()[j][k][1];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9) << i << " " << j;
    }

  // Each brow runs in increasing x, inside the image; the tracker samples the mean and every
  // shape one bound away from it along one basis.
  const auto& m = shape.mean();
  for (unsigned k : {0u, 3u}) {
    EXPECT_LT(m[k][0], m[k + 1][0]);
    EXPECT_LT(m[k + 1][0], m[k + 2][0]);
  }
  for (const auto& p : m) {
    EXPECT_GT(p[0], 0.0);
    EXPECT_LT(p[0], 1.0);
    EXPECT_GT(p[1], 0.0);
    EXPECT_LT(p[1], 1.0);
  }
  std::vector<dVector2> a(9), b(9);
  EXPECT_TRUE(model.computeEyebrowPoints({}, a, b));
  for (unsigned i = 0; i < 5; ++i)
    for (const auto& bound : {model.lowerBounds(), model.upperBounds()}) {
      std::vector<double> p(5, 0.0);
      p[i] = bound[i];
      EXPECT_TRUE(model.computeEyebrowPoints(p, a, b)) << i;
    }
}

// Within rounding: the eigen solver's kernels may differ between processors in the last bits.
TEST(EyebrowModel, theToolWritesTheCommittedModel)
{
  const QByteArray made = streamForm(trainEyebrowModel(trainingShapes()));
  const QByteArray kept = committedBytes();
  ASSERT_EQ(made.size(), kept.size());
  FaceTrackerPack::EyebrowPCAShapeModel a, b;
  QDataStream in_made(made), in_kept(kept);
  in_made >> a;
  in_kept >> b;
  ASSERT_EQ(a.shapeModel().numBases(), b.shapeModel().numBases());
  for (unsigned k = 0; k < 6; ++k)
    for (unsigned c = 0; c < 2; ++c) {
      EXPECT_NEAR(a.shapeModel().mean()[k][c], b.shapeModel().mean()[k][c], 1e-12);
      for (unsigned i = 0; i < a.shapeModel().numBases(); ++i)
        EXPECT_NEAR(a.shapeModel().bases()[i][k][c], b.shapeModel().bases()[i][k][c], 1e-6) << i;
    }
  for (unsigned i = 0; i < a.shapeModel().numBases(); ++i) {
    EXPECT_NEAR(a.lowerBounds()[i], b.lowerBounds()[i], 1e-9) << i;
    EXPECT_NEAR(a.upperBounds()[i], b.upperBounds()[i], 1e-9) << i;
  }
}

TEST(EyebrowModel, almostEveryLabelledFaceGivesItsBrowsInTheTrackersImages)
{
  for (const BrowShape& shape : trainingShapes())
    for (const dVector2& p : shape) {
      // Both brows inside, in the lower part of the rectangle, with room above for the
      // template windows.
      EXPECT_GT(p[0], 0.05);
      EXPECT_LT(p[0], 0.95);
      EXPECT_GT(p[1], 0.4);
      EXPECT_LT(p[1], 0.9);
    }
  EXPECT_GE(trainingShapes().size(), training().faces * 99 / 100)
      << trainingShapes().size() << " of " << training().faces;
}

TEST(EyebrowModel, heldOutBrowsComeNearerWithEveryModeAndFiveModesExplainMostOfThem)
{
  const EyebrowModel model = trainEyebrowModel(trainingShapes());
  ASSERT_GE(heldOutShapes().size(), 400u);
  std::vector<double> medians;
  for (int modes = 0; modes <= kBases; ++modes) {
    std::vector<double> errors;
    for (const BrowShape& s : heldOutShapes())
      errors.push_back(reconstructionError(model, s, modes));
    medians.push_back(median(errors));
    if (modes > 0) {
      EXPECT_LT(medians[std::size_t(modes)], medians[std::size_t(modes) - 1]) << modes;
    }
  }
  EXPECT_LT(medians.back(), 0.3 * medians.front());
}

TEST(EyebrowModel, badShapeSetsAreRefused)
{
  EXPECT_THROW(trainEyebrowModel(std::vector<BrowShape>(kBases, BrowShape(6))), std::invalid_argument);
  EXPECT_THROW(trainEyebrowModel(std::vector<BrowShape>(20, BrowShape(5))), std::invalid_argument);
}

} // namespace
} // namespace posekit::eyebrowmodel
