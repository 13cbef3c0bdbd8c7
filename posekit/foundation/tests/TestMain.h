#pragma once
// What the foundation's test program saw before it started the foundation.

#include <string>

namespace posekit::test {

/// Messages of the refusals met before `ov::initializeFoundation`: a
/// singleton, the Default-set allocator and the Critical-set pools.
struct UseBeforeStartup
{
  std::string singleton;
  std::string allocator;
  std::string criticalPools;
  bool initializedBefore = true;
};

const UseBeforeStartup& useBeforeStartup();

/// The singleton type the test program asks for before the start-up.
struct ProbeBeforeStartup
{
};

} // namespace posekit::test
