#pragma once
// One suite over every SIMD level of the primitives: a fixture that skips the levels this
// processor or build lacks, and the levels with their names for INSTANTIATE_TEST_SUITE_P.
//
//   class MyKernels : public posekit::test::SimdLevelTest {};
//   TEST_P(MyKernels, ...) { ... GetParam() ... }
//   INSTANTIATE_TEST_SUITE_P(Levels, MyKernels, posekit::test::kSse2Levels,
//                            posekit::test::simdLevelName);

#include "posekit/image/primitives/SimdLevel.h"

#include <gtest/gtest.h>

#include <string>

namespace posekit::test {

class SimdLevelTest : public testing::TestWithParam<ov::image::primitives::SimdLevel>
{
protected:
  void SetUp() override
  {
    if (!ov::image::primitives::hasSimdLevel(GetParam()))
      GTEST_SKIP() << "this processor or build lacks the level";
  }
};

/// The portable reference and the SSE2 variant.
inline const auto kSse2Levels = testing::Values(ov::image::primitives::SimdLevel::kScalar,
                                                ov::image::primitives::SimdLevel::kSse2);

inline std::string simdLevelName(const testing::TestParamInfo<ov::image::primitives::SimdLevel>& info)
{
  switch (info.param) {
  case ov::image::primitives::SimdLevel::kScalar:
    return "Scalar";
  case ov::image::primitives::SimdLevel::kSse2:
    return "Sse2";
  case ov::image::primitives::SimdLevel::kSsse3:
    return "Ssse3";
  case ov::image::primitives::SimdLevel::kAvx2:
    return "Avx2";
  }
  return "Unknown";
}

} // namespace posekit::test
