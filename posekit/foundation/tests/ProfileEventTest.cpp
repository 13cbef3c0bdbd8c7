/*
 * Checks that a profile event gets one positive id when first used and keeps it, even when several
 * threads register it at once. The tests go through CodeRegion and the free registration function,
 * which take no logger, so other code in the process may have used up ids. For that reason ids are
 * compared with each other and not with fixed numbers.
 */
#include "posekit/foundation/ProfileEvent.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace profile_event_test {

using ov::debug::profiling::ProfileEvent;

TEST(ProfileEvent, EventsGetOneIdEachInTheOrderOfFirstUse)
{
  ProfileEvent first{"foundation!tests/profileevent!first!"};
  ProfileEvent second{"foundation!tests/profileevent!second!"};
  EXPECT_EQ(first.id.load(), 0);
  {
    ov::debug::profiling::CodeRegion region(&first);
  }
  {
    ov::debug::profiling::CodeRegion region(&second);
    // Ended twice by hand and then once more by the destructor, so ending a closed region must be
    // tolerated.
    region.end();
    region.end();
  }
  const int firstId = first.id.load();
  EXPECT_GT(firstId, 0);
  EXPECT_GT(second.id.load(), firstId);
  {
    ov::debug::profiling::CodeRegion again(&first);
  }
  EXPECT_EQ(first.id.load(), firstId);
}

TEST(ProfileEvent, ThreadsRacingToRegisterAnEventAgreeOnItsId)
{
  ProfileEvent contested{"foundation!tests/profileevent!contested!"};
  std::vector<int> seen(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      OV_PROFILE_CODE_REGION(region, "foundation!tests/profileevent!macro!");
      ov::debug::profiling::registerEvent(&contested);
      // Each thread writes its own element, so the vector needs no lock, and the joins below come
      // before the reads.
      seen[t] = contested.id.load();
    });
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(std::set<int>(seen.begin(), seen.end()).size(), 1u);
  EXPECT_GT(seen[0], 0);
}

} // namespace profile_event_test
