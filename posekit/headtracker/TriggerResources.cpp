#include "posekit/headtracker/TriggerResources.h"

#include "posekit/diagnostics/PlatformInfo.h"

#include <QString>
#include <QtGlobal>

#include <mutex>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initTriggerResources() { Q_INIT_RESOURCE(headtracker_triggers); }

namespace HeadTrackerPack {

namespace {

constexpr const char* kConfigurationFolder = "/resource_zezarededuzuzi_cyclicautoinitprocessorv2";

std::string configurationPath(const char* name)
{
  detail::registerTriggerResources();
  return Platform::FileSystem::embeddedResourceFilePath(QString::fromLatin1(kConfigurationFolder),
                                                          QString::fromLatin1(name)).toStdString();
}

} // namespace

namespace detail {
void registerTriggerResources()
{
  static std::once_flag once;
  std::call_once(once, initTriggerResources);
}
} // namespace detail

std::string headPoseTriggerConfigurationPath() { return configurationPath("headposetriggerv2.txt"); }
std::string eyeConfTriggerConfigurationPath() { return configurationPath("eyeconftriggerv2.txt"); }

} // namespace HeadTrackerPack
