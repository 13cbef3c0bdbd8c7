// The extraction settings record: taken from the tracker's settings, compared field by field.

#include "posekit/headmodel/RdHeadTrackerSettings.h"
#include "posekit/headmodel/TrackingFeatures.h"

#include <gtest/gtest.h>

namespace tracking_features_test {

using HeadTrackerPack::TrackingFeaturesExtractionSettings;

// Snapshots the tracker's settings into extraction records and checks that equal settings give
// equal records, while one flipped flag or a tiny change to one double makes them differ.
TEST(TrackingFeaturesExtractionSettingsTest, RecordsOfTheTrackerSettingsCompareFieldByField)
{
  HeadTrackerPack::RdHeadTrackerSettings settings;
  const TrackingFeaturesExtractionSettings a(settings), b(settings);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.templateWidth, settings.templateSize().value());
  EXPECT_EQ(a.templateHeight, a.templateWidth);
  EXPECT_EQ(a.maxNumFeatures(), settings.maxNumFeatures().value());
  EXPECT_EQ(a.edgeThreshold, settings.edgeThreshold().value());
  EXPECT_EQ(a.discreteRenderingThreshold, double(settings.discreteRenderingThreshold().value()));

  // The record a was filled before this flip and keeps the old value, so c differs from it in this
  // one field. Copying that field into d must then close the whole gap.
  settings.deterministicMode().set(!settings.deterministicMode().value());
  const TrackingFeaturesExtractionSettings c(settings);
  EXPECT_NE(a, c) << "deterministicMode alone";
  TrackingFeaturesExtractionSettings d = a;
  d.deterministicMode = c.deterministicMode;
  EXPECT_EQ(d, c);
  d.maxFeatureSeparationMm += 1e-12;
  EXPECT_NE(d, c) << "doubles compared exactly";
}

} // namespace tracking_features_test
