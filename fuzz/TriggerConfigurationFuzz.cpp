// Feeds arbitrary text to the auto-init trigger configuration reader, in memory. Any input
// must end in a configuration or a load error: never a crash, an overrun, or lists longer
// than their counts allow.
//
// Seeds: TriggerConfigurationSeeds/ (the two configurations the library embeds,
// the smallest one, the largest counts cut short).

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headtracker/AutoInitTriggerV2.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  ov::initializeFoundation();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const HeadTrackerPack::AutoInitTriggerConfiguration c =
        HeadTrackerPack::readAutoInitTriggerConfiguration(in, "fuzz");
    if (c.windowSize < 1 || c.windowSize > HeadTrackerPack::AutoInitTriggerConfiguration::kMaxWindow ||
        c.numCoefficients < 1 ||
        c.numCoefficients > HeadTrackerPack::AutoInitTriggerConfiguration::kMaxCoefficients ||
        c.numerator.size() != static_cast<std::size_t>(c.numCoefficients) ||
        c.denominator.size() != static_cast<std::size_t>(c.numCoefficients))
      std::abort();
  } catch (const Debug::ProgramError&) {
  }
  return 0;
}
