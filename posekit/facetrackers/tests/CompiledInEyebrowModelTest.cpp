// The compiled-in eyebrow model, read as the eyebrow tracker reads it: a tracker and a
// processor made with the defaults have it, with its six points, five bases and their bounds.

#include "posekit/facetrackers/EyebrowModelResource.h"
#include "posekit/facetrackers/EyebrowPCAShapeModel.h"
#include "posekit/facetrackers/EyebrowPCATracker.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"

#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

namespace compiled_in_eyebrow_model_test {

TEST(CompiledInEyebrowModel, theDefaultTrackerAndProcessorReadItWithItsBounds)
{
  ASSERT_TRUE(FaceTrackerPack::eyebrowModelCompiledIn());
  const FaceTrackerPack::EyebrowPCATracker tracker;
  const FaceTrackerPack::EyebrowPCAShapeModel& model = tracker.model();
  EXPECT_EQ(model.shapeModel().numPoints(), 6u);
  ASSERT_EQ(model.shapeModel().numBases(), 5u);
  ASSERT_EQ(model.lowerBounds().size(), 5u);
  ASSERT_EQ(model.upperBounds().size(), 5u);
  for (unsigned i = 0; i < 5; ++i)
    EXPECT_LT(model.lowerBounds()[i], model.upperBounds()[i]) << i;
  std::vector<ov::vector::dVector2> a(9), b(9);
  EXPECT_TRUE(model.computeEyebrowPoints({}, a, b)) << "the mean shape samples";

  testing_support::FakeVideoPipe pipe;
  const FaceTrackerPack::EyebrowProcessorV3 processor{pipe};
  EXPECT_TRUE(processor.enabledByModel());
}

} // namespace compiled_in_eyebrow_model_test
