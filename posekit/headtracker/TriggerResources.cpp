/*
 * Registers two Qt resource trees on demand and hands out file paths into the configuration tree.
 * Each root is a function-local static, built at the first call from its tree's init and cleanup
 * functions and shared by later calls. Both path functions go through their root, so the tree is
 * registered before a path into it is returned.
 */
#include "posekit/headtracker/TriggerResources.h"

#include "posekit/foundation/EmbeddedResourceRoot.h"

// The two trees, made by the resource compiler.
int qInitResources_headtracker_triggers();
// The resource compiler defines these functions in the global namespace, so declaring them inside
// HeadTrackerPack would fail to link.
int qCleanupResources_headtracker_triggers();
int qInitResources_headtracker_headposetrigger();
int qCleanupResources_headtracker_headposetrigger();

namespace HeadTrackerPack {

const ov::io::EmbeddedResourceRoot& triggerConfigurationResourceRoot()
{
  static const ov::io::EmbeddedResourceRoot root(
      "/resource_zezarededuzuzi_cyclicautoinitprocessorv2", &qInitResources_headtracker_triggers,
      &qCleanupResources_headtracker_triggers);
  return root;
}

const ov::io::EmbeddedResourceRoot& headPoseTriggerResourceRoot()
{
  static const ov::io::EmbeddedResourceRoot root("/resource_zezarededuzuzi_headposetriggerv2",
                                                 &qInitResources_headtracker_headposetrigger,
                                                 &qCleanupResources_headtracker_headposetrigger);
  return root;
}

std::string headPoseTriggerConfigurationPath()
{
  return triggerConfigurationResourceRoot()
      .filePath(QStringLiteral("headposetriggerv2.txt"))
      .toStdString();
}

std::string eyeConfTriggerConfigurationPath()
{
  return triggerConfigurationResourceRoot()
      .filePath(QStringLiteral("eyeconftriggerv2.txt"))
      .toStdString();
}

} // namespace HeadTrackerPack
