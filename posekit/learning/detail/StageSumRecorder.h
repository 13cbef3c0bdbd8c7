#pragma once
// Private to posekit/learning: a test seam of the cascade evaluator, which
// hands every stage sum it forms to a recorder when one is given, so that the
// four-lane path and its scalar twin can be compared sum by sum.

#include <cstdint>

namespace ov::learning::cascade::detail {

class StageSumRecorder
{
public:
  virtual ~StageSumRecorder() = default;
  /// The sum of stage `stage` for the window at (x, y), reported once for every stage the
  /// window reaches (the stage that rejects it included).
  virtual void record(std::int32_t x, std::int32_t y, unsigned stage, float sum) = 0;
};

} // namespace ov::learning::cascade::detail
