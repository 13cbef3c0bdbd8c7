// Test program of the foundation: starts the foundation once, as the library's
// initialisation does, after recording what using it earlier gives.

#include "posekit/foundation/tests/TestMain.h"

#include "posekit/foundation/AlignedAllocator.h"
#include "posekit/foundation/AlignedMemoryPool.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/foundation/SingletonHolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace posekit::test {
namespace {

UseBeforeStartup g_seen;

template <class F>
std::string refusalOf(F&& use)
{
  try {
    use();
  } catch (const std::logic_error& e) {
    return e.what();
  }
  return "(not refused)";
}

} // namespace

const UseBeforeStartup& useBeforeStartup() { return g_seen; }

} // namespace posekit::test

int main(int argc, char** argv)
{
  using namespace posekit::test;
  ::testing::InitGoogleTest(&argc, argv);
  g_seen.initializedBefore = ov::isFoundationInitialized();
  g_seen.singleton = refusalOf([] {
    ov::pattern::singleton::SingletonHolder<ProbeBeforeStartup>::instance();
  });
  g_seen.allocator = refusalOf([] { ov::memory::AlignedAllocator<16>::instance(); });
  g_seen.criticalPools = refusalOf([] { ov::memory::criticalPoolAllocate(16); });
  ov::initializeFoundation();
  return RUN_ALL_TESTS();
}
