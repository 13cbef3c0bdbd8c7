#pragma once
// Private to posekit/learning: the rules cascade data must meet before it can
// be evaluated, shared by the stream readers (which refuse data that breaks
// them) and the cascade build (which requires them of data made in memory), so
// both ask the same questions.

#include "posekit/numerics/Vector.h"

namespace ov::learning::cascade {
class RectangleFeature;
struct ImageClassificationCascadeStage;
struct ImageClassificationCascadeData;
} // namespace ov::learning::cascade

namespace ov::learning::cascade::detail {

/// A window of at least 2 x 2 corners: one pixel or more.
bool windowIsUsable(const ov::vector::iVector2& window_size) noexcept;

/// Every point of the feature within 0 .. window_size - 1 of its axis.
bool pointsInsideWindow(const RectangleFeature& feature,
                        const ov::vector::iVector2& window_size) noexcept;

/// One feature per weak classifier of the stage's strong classifier.
bool featuresMatchClassifiers(const ImageClassificationCascadeStage& stage) noexcept;

/// All three rules over the whole data: what every reader's result must meet.
bool meetsReaderRules(const ImageClassificationCascadeData& data) noexcept;

} // namespace ov::learning::cascade::detail
