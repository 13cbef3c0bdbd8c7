#pragma once
// Component-wise comparison of 3-vectors for the facial feature tests.

#include "posekit/numerics/Vector.h"

#include <gtest/gtest.h>

namespace posekit::test {

inline void expectNear(const ov::vector::dVector3& a, const ov::vector::dVector3& b,
                       double eps = 1e-12)
{
  EXPECT_NEAR(a.x(), b.x(), eps);
  EXPECT_NEAR(a.y(), b.y(), eps);
  EXPECT_NEAR(a.z(), b.z(), eps);
}

} // namespace posekit::test
