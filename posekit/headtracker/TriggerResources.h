#pragma once
// The embedded data of the two auto-init triggers: their configurations
// (":/resource_zezarededuzuzi_cyclicautoinitprocessorv2/...") and the head pose
// trigger's model (":/resource_zezarededuzuzi_headposetriggerv2/headposetriggerv2.bin").
// Each tree is registered at the first call naming it; reentrant.

#include <string>

namespace ov::io {
class EmbeddedResourceRoot;
}

namespace HeadTrackerPack {

std::string headPoseTriggerConfigurationPath();
std::string eyeConfTriggerConfigurationPath();

/// "/resource_zezarededuzuzi_cyclicautoinitprocessorv2": the two configurations.
const ov::io::EmbeddedResourceRoot& triggerConfigurationResourceRoot();
/// "/resource_zezarededuzuzi_headposetriggerv2": the head pose trigger's model.
const ov::io::EmbeddedResourceRoot& headPoseTriggerResourceRoot();

} // namespace HeadTrackerPack
