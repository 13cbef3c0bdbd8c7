// The compiled-in mouth shape model and contour tables, read as the mouth tracker and the
// contour fitter read them: the model's sizes, and a fitter initialised from the tables with
// its 78 states, their offsets and the three square tables, every state allowed after itself.

#include "posekit/facetrackers/MouthContourFitterV2.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "support/DrawnLips.h"

#include "posekit/headmodel/MouthV2.h"
#include "posekit/rendering/LinearShapeModel.h"

#include <QtCore/QDataStream>
#include <QtCore/QFile>

#include <gtest/gtest.h>

#include <memory>

namespace compiled_in_mouth_data_test {

using MouthShapeModel = HeadModelPack::LinearShapeModel<ov::vector::dVector2>;

// Streams a fresh model out of the compiled-in resource at each call. The checks are EXPECT
// because ASSERT works only in functions returning void, so after a failed open the read is still
// attempted.
std::shared_ptr<const MouthShapeModel> compiledInShapeModel()
{
  QFile file(FaceTrackerPack::mouthModelFilePath(QLatin1String(FaceTrackerPack::kMouthModelFile)));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  QDataStream in(&file);
  auto model = std::make_shared<MouthShapeModel>();
  in >> *model;
  // QDataStream records a read failure in its status instead of throwing, so short or corrupt data
  // shows up here.
  EXPECT_EQ(in.status(), QDataStream::Ok);
  return model;
}

TEST(CompiledInMouthData, theShapeModelReadsWithFourteenPointsAndItsModeValues)
{
  ASSERT_TRUE(FaceTrackerPack::mouthModelCompiledIn());
  const auto model = compiledInShapeModel();
  EXPECT_EQ(model->numPoints(), 14u);
  EXPECT_EQ(model->numBases(), 25u);
  // ASSERT, because the next line indexes element 3.
  ASSERT_EQ(model->modeValues().size(), 25u);
  EXPECT_GT(model->modeValues()[3], 0.0);
  // Points 0 and 4 of the mean have opposite first coordinates, so a changed point order or scale
  // would show here.
  EXPECT_NEAR(model->mean()[0][0], -0.3209, 1e-9);
  EXPECT_NEAR(model->mean()[4][0], 0.3209, 1e-9);
}

TEST(CompiledInMouthData, theContourFitterBuildsItsStatesAndTablesFromThem)
{
  ASSERT_TRUE(FaceTrackerPack::mouthContourCompiledIn());
  FaceTrackerPack::MouthContourFitterV2 fitter({0, 1, 2, 3, 4, 5, 6, 7});
  fitter.initialise(compiledInShapeModel(), posekit::test::lipReferencePoints());
  // A wrong size must stop the test, as the loops below index these lists up to 77.
  ASSERT_EQ(fitter.models().size(), 78u);
  ASSERT_EQ(fitter.modelOffsets().size(), 78u);
  EXPECT_EQ(fitter.trackableModels().size(), 78u);
  for (const auto& offsets : fitter.modelOffsets())
    EXPECT_EQ(offsets.size(), 3u) << "-0.005, 0 and 0.005";
  for (const auto* table : {fitter.modelTransitions(), fitter.modelTransitionsMotionMin(),
                            fitter.modelTransitionsMotionMax()}) {
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->rows(), 78u);
    EXPECT_EQ(table->cols(), 78u);
  }
  // The diagonal is each state's transition to itself: its entry is positive, and its motion
  // limits lie on either side of zero, so a motion of zero falls between them.
  for (unsigned p = 0; p < 78; ++p) {
    EXPECT_GT((*fitter.modelTransitions())(p, p), 0.0) << p;
    EXPECT_LT((*fitter.modelTransitionsMotionMin())(p, p), 0.0) << p;
    EXPECT_GT((*fitter.modelTransitionsMotionMax())(p, p), 0.0) << p;
    // One entry for each of the shape model's 14 points.
    EXPECT_EQ(fitter.models()[p].hShape().size(), 14u) << p;
  }
}

} // namespace compiled_in_mouth_data_test
