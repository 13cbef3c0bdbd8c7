/*
 * Checks that loaded cascade data is consistent: a usable window, one feature per weak classifier,
 * and feature points inside the window. meetsReaderRules combines the three and stops at the first
 * violation.
 */
#include "posekit/learning/detail/CascadeDataChecks.h"

#include "posekit/learning/ImageClassificationCascadeData.h"

namespace ov::learning::cascade::detail {

bool windowIsUsable(const ov::vector::iVector2& window_size) noexcept
{
  return window_size[0] >= 2 && window_size[1] >= 2;
}

bool pointsInsideWindow(const RectangleFeature& feature,
                        const ov::vector::iVector2& window_size) noexcept
{
  // Coordinates are zero-based, so a window 24 wide accepts x from 0 to 23 and refuses 24.
  for (const RectangleFeature::Point& p : feature.points())
    if (p[0] < 0 || p[0] >= window_size[0] || p[1] < 0 || p[1] >= window_size[1])
      return false;
  return true;
}

bool featuresMatchClassifiers(const ImageClassificationCascadeStage& stage) noexcept
{
  // The strong classifier's vote pairs response i with member i, so the counts must agree.
  return stage.features.size() == stage.strong_classifier.numberOfWeakClassifiers();
}

bool meetsReaderRules(const ImageClassificationCascadeData& data) noexcept
{
  if (!windowIsUsable(data.window_size))
    return false;
  for (const ImageClassificationCascadeStage& stage : data.stages) {
    if (!featuresMatchClassifiers(stage))
      return false;
    for (const RectangleFeature& feature : stage.features)
      if (!pointsInsideWindow(feature, data.window_size))
        return false;
  }
  // Data without stages passes once its window is usable.
  return true;
}

} // namespace ov::learning::cascade::detail
