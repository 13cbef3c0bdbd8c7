// The committed mouth model: read through the mouth tracker's shape model reader, its sizes,
// the point order and corner places the tracker relies on, its orthonormal bases, that the
// tool writes the same bytes again, and that held-out mouths are nearer their reconstruction
// from four modes than to the mean.

#include "MouthShapeModelTraining.h"

#include "posekit/rendering/LinearShapeModel.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace posekit::mouthmodel {
namespace {

QByteArray committedBytes()
{
  QFile file(QStringLiteral(PK_MOUTH_MODEL));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << PK_MOUTH_MODEL;
  return file.readAll();
}

const landmarkdata::AnnotationSet& annotations()
{
  static const auto set = landmarkdata::readAnnotationFolder(PK_LANDMARK_ANNOTATIONS);
  return set;
}

TEST(MouthShapeModel, theCommittedModelReadsWithTheTrackersLayout)
{
  const QByteArray bytes = committedBytes();
  QDataStream in(bytes);
  HeadModelPack::LinearShapeModel<ov::vector::dVector2> model;
  in >> model;
  ASSERT_EQ(in.status(), QDataStream::Ok);
  EXPECT_TRUE(in.atEnd());
  ASSERT_EQ(model.numPoints(), 14u);
  ASSERT_EQ(model.numBases(), unsigned(kBases));
  ASSERT_EQ(model.modeValues().size(), std::size_t(kBases));
  EXPECT_TRUE(std::is_sorted(model.modeValues().rbegin(), model.modeValues().rend()));
  EXPECT_GT(model.modeValues()[3], 0.0) << "the mouth states need four mode values";

  const auto& m = model.mean();
  EXPECT_NEAR(m[0][0], -kCornerX, 1e-9);
  EXPECT_NEAR(m[4][0], kCornerX, 1e-9);
  EXPECT_NEAR(m[0][1], 0.0, 1e-9);
  EXPECT_NEAR(m[4][1], 0.0, 1e-9);
  // Upper lips from negative to positive x above (smaller y than) the lower lips, which run
  // back; inner lips inside the outer ones.
  for (const auto& [first, last] : {std::pair{1, 3}, std::pair{8, 10}})
    for (int i = first; i < last; ++i)
      EXPECT_LT(m[std::size_t(i)][0], m[std::size_t(i + 1)][0]) << i;
  for (const auto& [first, last] : {std::pair{5, 7}, std::pair{11, 13}})
    for (int i = first; i < last; ++i)
      EXPECT_GT(m[std::size_t(i)][0], m[std::size_t(i + 1)][0]) << i;
  for (const auto& [upper, lower] : {std::pair{1, 7}, std::pair{2, 6}, std::pair{3, 5},
                                     std::pair{8, 13}, std::pair{9, 12}, std::pair{10, 11}})
    EXPECT_LT(m[std::size_t(upper)][1], m[std::size_t(lower)][1]) << upper << " " << lower;
  EXPECT_LT(m[2][1], m[9][1]);
  EXPECT_GT(m[6][1], m[12][1]);

  for (unsigned i = 0; i < model.numBases(); ++i)
    for (unsigned j = i; j < model.numBases(); ++j) {
      double dot = 0.0;
      for (unsigned k = 0; k < 14; ++k)
        dot += model.bases()[i][k][0] * model.bases()[j][k][0] +
               model.bases()[i][k][1] * model.bases()[j][k][1];
      EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-9) << i << " " << j;
    }
}

// Within rounding: the eigen solver's kernels may differ between processors in the last bits.
TEST(MouthShapeModel, theToolWritesTheCommittedModel)
{
  const QByteArray made = streamForm(trainShapeModel(movieMouths(annotations(), false)));
  const QByteArray kept = committedBytes();
  HeadModelPack::LinearShapeModel<ov::vector::dVector2> a, b;
  QDataStream in_made(made), in_kept(kept);
  in_made >> a;
  in_kept >> b;
  ASSERT_EQ(made.size(), kept.size());
  ASSERT_EQ(a.numBases(), b.numBases());
  for (unsigned k = 0; k < 14; ++k)
    for (unsigned c = 0; c < 2; ++c) {
      EXPECT_NEAR(a.mean()[k][c], b.mean()[k][c], 1e-12);
      // The first modes are well apart; the weakest ones may turn within their plane.
      for (unsigned i = 0; i < 8; ++i)
        EXPECT_NEAR(a.bases()[i][k][c], b.bases()[i][k][c], 1e-6) << i;
    }
  for (unsigned i = 0; i < a.numBases(); ++i)
    EXPECT_NEAR(a.modeValues()[i], b.modeValues()[i], 1e-12) << i;
}

TEST(MouthShapeModel, heldOutMouthsAreNearerTheirFourModeShapeThanTheMean)
{
  const ShapeModel model = trainShapeModel(movieMouths(annotations(), false));
  const auto held_out = movieMouths(annotations(), true);
  ASSERT_GE(held_out.size(), 400u);
  std::vector<double> mean_errors, mode_errors;
  for (const MouthShape& s : held_out) {
    const MouthShape m = toModelFrame(model, s);
    mean_errors.push_back(reconstructionError(model, m, 0));
    mode_errors.push_back(reconstructionError(model, m, 4));
  }
  std::sort(mean_errors.begin(), mean_errors.end());
  std::sort(mode_errors.begin(), mode_errors.end());
  const std::size_t mid = held_out.size() / 2;
  EXPECT_LT(mode_errors[mid], 0.25 * mean_errors[mid]);
}

TEST(MouthShapeModel, tooFewShapesAreRefused)
{
  EXPECT_THROW(trainShapeModel(std::vector<MouthShape>(kBases, MouthShape(14))),
               std::invalid_argument);
}

} // namespace
} // namespace posekit::mouthmodel
