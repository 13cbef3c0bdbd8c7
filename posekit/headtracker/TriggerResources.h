#pragma once
// The embedded configurations of the two auto-init triggers, as paths the triggers open
// (":/resource_zezarededuzuzi_cyclicautoinitprocessorv2/..."). Registers the library's
// resources on the first call; reentrant.

#include <string>

namespace HeadTrackerPack {

std::string headPoseTriggerConfigurationPath();
std::string eyeConfTriggerConfigurationPath();

namespace detail {
/// Registers the compiled-in resources once per process.
void registerTriggerResources();
} // namespace detail

} // namespace HeadTrackerPack
