/*
 * Checks that a scoped answer replaces the real CUDA check, that an inner one covers an outer one,
 * and that each gives way when its scope ends.
 */
#include "platform/gpu/GpuSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(GpuSupport, NoCudaOnThisBuildAndTheOverrideNests)
{
  EXPECT_FALSE(platform::gpu::cudaIsSupported());
  {
    const platform::gpu::ScopedCudaSupportAnswer yes(true);
    EXPECT_TRUE(platform::gpu::cudaIsSupported());
    {
      const platform::gpu::ScopedCudaSupportAnswer no(false);
      EXPECT_FALSE(platform::gpu::cudaIsSupported());
    }
    EXPECT_TRUE(platform::gpu::cudaIsSupported());
  }
  EXPECT_FALSE(platform::gpu::cudaIsSupported());
}

} // namespace
