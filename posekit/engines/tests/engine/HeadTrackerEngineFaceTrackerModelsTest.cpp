// The head tracking engine's face trackers with the models compiled into this build: with lip
// and eyebrow tracking on, the mouth and eyebrow processors of an initialised engine have
// their models and are enabled and tracking, and the auto-initialisation searches for the lips
// and brows they start from (no eye closure model ships, so eye closure is not among them).

#include "posekit/engines/tests/engine/EngineTesting.h"

#include "posekit/engines/EngineControls.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"
#include "posekit/headmodel/AutoInitSettings.h"
#include "posekit/headmodel/HeadTrackerV4Settings.h"
#include "posekit/headtracker/HeadTrackerV4.h"

#include <gtest/gtest.h>

namespace head_tracker_engine_face_tracker_models_test {

using namespace engine_test;

TEST(HeadTrackerEngineFaceTrackerModels, LipAndEyebrowTrackingRunWithTheCompiledInModels)
{
  TemporaryHome home;
  auto engine = newEngine(pushCamera());
  engine->engineControls().trackLips().set(true);
  engine->engineControls().trackEyebrows().set(true);
  engine->init();
  ASSERT_TRUE(engine->mouthProcessor());
  ASSERT_TRUE(engine->eyebrowProcessor());
  EXPECT_TRUE(engine->mouthProcessor()->tracker()) << "the mouth model loads";
  EXPECT_TRUE(engine->eyebrowProcessor()->enabledByModel()) << "the eyebrow model loads";
  EXPECT_TRUE(engine->mouthProcessor()->enabled().value());
  EXPECT_TRUE(engine->eyebrowProcessor()->enabled().value());
  EXPECT_EQ(engine->mouthProcessor()->trackerSettings()->mouthTrackingConfig.value(), 1);
  EXPECT_EQ(engine->eyebrowProcessor()->trackerSettings()->eyebrowTrackingConfig.value(), 1);
  // The mouth tracker's templates come from the lips of the auto-initialisation's search, and the
  // eyebrow tracker tracks from its brows: switched on before init, the searches look for them.
  const auto auto_init = engine->headTracker()->settings()->autoInitSettings();
  EXPECT_TRUE(auto_init->searchForLips().value());
  EXPECT_TRUE(auto_init->searchForEyebrows().value());
}

} // namespace head_tracker_engine_face_tracker_models_test
