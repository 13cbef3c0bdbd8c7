// The head tracking engine's face trackers with the models compiled into this build: with lip
// and eyebrow tracking on, the mouth and eyebrow processors of an initialised engine have
// their models and are enabled and tracking (no eye closure model ships, so eye closure is
// not among them).

#include "posekit/engines/tests/engine/EngineTesting.h"

#include "posekit/engines/EngineControls.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/EyebrowTrackerSettings.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTrackerSettings.h"

#include <gtest/gtest.h>

namespace {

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
}

} // namespace
