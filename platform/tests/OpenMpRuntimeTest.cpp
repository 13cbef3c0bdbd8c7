/*
 * Checks that a team size given in a "|"-separated settings text reaches parallel regions and
 * threads that adopt it, and that malformed sizes are ignored. The default outlives the test that
 * sets it, so later checks in the same process compare with what they find.
 */
#include "platform/openmp/OpenMpRuntime.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <thread>

namespace open_mp_runtime_test {

using namespace platform::openmp;

TEST(OpenMpRuntime, TeamSizeReachesThisThreadsRegionsAndThreadsThatAdoptIt)
{
  startWithProcessAffinity();
  setDefaults("KMP_BLOCKTIME=0|OMP_NUM_THREADS=3");
  EXPECT_EQ(defaultTeamSize(), 3);
  EXPECT_EQ(maxThreads(), 3);
  int teamSize = 0;
#pragma omp parallel
  {
#pragma omp single
    teamSize = omp_get_num_threads();
  }
  EXPECT_EQ(teamSize, 3);

  int adopted = 0;
  std::thread worker([&] {
    adoptDefaultTeamSize();
    adopted = maxThreads();
  });
  // The join comes before the read of adopted, which the worker writes without a lock.
  worker.join();
  EXPECT_EQ(adopted, 3);
}

TEST(OpenMpRuntime, MalformedOrMissingTeamSizeChangesNothing)
{
  const int before = maxThreads();
  const int teamBefore = defaultTeamSize();
  for (const char* settings :
       {"KMP_BLOCKTIME=0", "KMP_BLOCKTIME=0|OMP_NUM_THREADS=", "OMP_NUM_THREADS=abc",
        "OMP_NUM_THREADS=0", "OMP_NUM_THREADS=-2", "OMP_NUM_THREADS=2x", "OMP_NUM_THREADS",
        "|||", ""}) {
    setDefaults(settings);
    EXPECT_EQ(defaultTeamSize(), teamBefore) << settings;
    EXPECT_EQ(maxThreads(), before) << settings;
  }
}

TEST(OpenMpRuntime, ThreadNumberInsideATeam)
{
  EXPECT_EQ(threadNumber(), 0);
  int seen[2] = {-1, -1};
#pragma omp parallel num_threads(2)
  {
    const int n = threadNumber();
    // The runtime may grant fewer than two threads, so only slot 0 is certain to be filled.
    if (n < 2)
      seen[n] = n;
  }
  EXPECT_EQ(seen[0], 0);
}

} // namespace open_mp_runtime_test
