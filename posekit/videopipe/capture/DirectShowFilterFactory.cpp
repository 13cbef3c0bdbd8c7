/*
 * Builds and serves the in-memory directory of usable capture devices. The first query runs
 * initialize, which registers the categories, asks the capture system for its nodes and puts each
 * node through cameraFilterOk before listing it. Accepted nodes land in two maps that must agree:
 * the names of a category, and for each category and name an entry with the display names. access
 * checks the category, the name and the index against them in that order and then makes a new
 * wrapper. access, names and numAvailable work under one recursive lock, and clearDeviceLists
 * empties the maps so that the next query starts over.
 */
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"

#include "platform/videocapture/CaptureSystem.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/capture/CameraNameList.h"
#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/DirectShowFilters.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/FilterRegistry.h"
#include "posekit/videopipe/media/PinUtils.h"
#include "posekit/videopipe/media/StockFilters.h"
#include "posekit/videopipe/recording/DirectShowImagePushSourceFilter.h"

#include <algorithm>

namespace DirectShow::Private {

namespace {

const QString kFactoryCaptureCategory = QString::fromLatin1(DirectShowCameraFilter::categoryName);
const QString kCustomCategory = QString::fromLatin1(DirectShowImagePushSourceFilter::categoryName);

// Joins both parts so that one friendly name may exist in two categories without sharing an entry:
// "Video Capture Sources" and "Cam" give "Video Capture Sources:Cam".
QString deviceKey(const QString& category, const QString& friendlyName)
{
  return category + QStringLiteral(":") + friendlyName;
}

} // namespace

DirectShowFilterFactory::DirectShowFilterFactory()
{
  // The hook looks the directory up when it runs instead of holding this pointer, and does nothing
  // when no instance is available.
  VideoSourcePack::VideoSourceFactoryHolder::instance().addClearHook([] {
    if (DirectShowFilterFactory* factory = DirectShowFilterFactoryHolder::availableInstance())
      factory->clearDeviceLists();
  });
}

DirectShowFilterFactory::~DirectShowFilterFactory() = default;

DirectShowFilterFactory& DirectShowFilterFactory::instance()
{
  return DirectShowFilterFactoryHolder::instance();
}

void DirectShowFilterFactory::addCategory(const QString& name, const GUID& clsid)
{
  _categories[name] = clsid;
  _categoryOrder.push_back(name);
}

// Expects the caller to hold _lock. The first call can take a while, since enumeration opens and
// briefly runs the cameras that are on neither name list.
void DirectShowFilterFactory::initialize()
{
  if (_initialised)
    return;
  // The flag is read only here, so a change has no effect on lists already built until
  // clearDeviceLists runs. While it is set the capture category gets no names: names returns an
  // empty list, numAvailable returns 0 and access throws for the category.
  if (!_videoCaptureSourcesDisabled)
    addCategory(kFactoryCaptureCategory, DirectShowCameraFilter::categoryClsid);
  addCategory(QString::fromLatin1(DirectShowFilter::categoryName), DirectShowFilter::categoryClsid);
  addCategory(QString::fromLatin1(DirectShowCompressionFilter::categoryName),
              DirectShowCompressionFilter::categoryClsid);
  addCategory(kCustomCategory, DirectShowImagePushSourceFilter::categoryClsid);
  for (const QString& name : _categoryOrder)
    enumerateCategory(name);
  // The library's own stage: one fixed device, never enumerated, whose display name is the
  // category's.
  const QString pushSource = QString::fromLatin1(DirectShowImagePushSourceFilter::filterName);
  _names[kCustomCategory] = {pushSource};
  // The true marks the entry as notPlugAndPlay, which makes access use index 0 whatever index it
  // is given; the single display name sits at that position.
  _devices[deviceKey(kCustomCategory, pushSource)] = DeviceEntry{true, {kCustomCategory}};
  _initialised = true;
}

void DirectShowFilterFactory::enumerateCategory(const QString& name)
{
  // Only capture nodes are devices here; the other categories have none.
  if (name != kFactoryCaptureCategory)
    return;
  std::vector<::platform::videocapture::CaptureNode> nodes;
  // A nonzero result is an errno value, turned into an HRESULT here to go through the common error
  // check.
  if (const int rc = ::platform::videocapture::captureSystem().captureNodes(nodes))
    checkDirectShowError(
        hresultFromErrno(rc),
        "Failed to create enumerator for video capture sources: ", DEBUG_CODE_LOCATION);
  for (const ::platform::videocapture::CaptureNode& node : nodes) {
    const QString friendlyName = QString::fromUtf8(node.card.c_str());
    const QString displayName =
        QString::fromLatin1(kCaptureNodeDisplayPrefix) + QString::fromUtf8(node.path.c_str());
    // Rejected nodes leave no trace in either map, so the indexes of a name count accepted devices
    // only.
    if (!cameraFilterOk(friendlyName, displayName))
      continue;
    // A name is stored once, while each node adds a display name to the shared entry. Two cameras
    // called "Cam" give one name and two display names, and index 1 selects the second in
    // enumeration order.
    std::vector<QString>& names = _names[name];
    if (std::find(names.begin(), names.end(), friendlyName) == names.end())
      names.push_back(friendlyName);
    DeviceEntry& entry = _devices[deviceKey(name, friendlyName)];
    entry.displayNames.push_back(displayName);
    // The prefix was put on just above, so capture nodes come out false here and access honours
    // their index.
    entry.notPlugAndPlay = !displayName.startsWith(QString::fromLatin1(kCaptureNodeDisplayPrefix),
                                                   Qt::CaseInsensitive);
  }
}

namespace {

// Opens the device, then runs it once straight into a null renderer.
void runTestGraph(DirectShowCameraFilter& camera)
{
  FilterGraph graph;
  DIRECTSHOW_CHECK(graph.addFilter(camera.filter(), camera.friendlyName().toStdString()),
                   "Failed to add camera filter to graph: ");
  const std::shared_ptr<Filter> renderer = createFilter(CLSID_NullRenderer);
  DIRECTSHOW_CHECK(graph.addFilter(renderer, "NULL renderer"), "Failed to add NULL renderer to graph: ");
  const std::shared_ptr<Pin> input = findPin(renderer, PinDirection::Input, QString(), GUID_NULL, false);
  DIRECTSHOW_CHECK(graph.connect(camera.capturePin(), input),
                   "Failed to connect output pin to NULL renderer: ");
  HRESULT hr = graph.run();
  // A successful run is not taken as proof that the device started: the capture stage is asked for
  // its own start result, which replaces hr. A filter of another type leaves hr as run returned
  // it.
  if (SUCCEEDED(hr))
    if (const auto device = std::dynamic_pointer_cast<CaptureDeviceFilter>(camera.filter()))
      hr = device->startResult();
  if (FAILED(hr)) {
    // Stopped before the check, because the check throws on a failed code and nothing after it
    // would run.
    graph.stop();
    checkDirectShowError(
        hr,
        "Camera could not be started.\nCheck that another process is not using the Camera "
        "already. ",
        DEBUG_CODE_LOCATION);
  }
  DIRECTSHOW_CHECK(graph.stop(), "Failed to stop camera graph: ");
}

} // namespace

bool DirectShowFilterFactory::isWhiteListed(const QString& friendlyName)
{
  return cameraWhiteList().contains(friendlyName);
}

bool DirectShowFilterFactory::isBlackListed(const QString& friendlyName)
{
  return cameraBlackList().contains(friendlyName);
}

bool DirectShowFilterFactory::cameraFilterOk(const QString& friendlyName, const QString& displayName)
{
  // The white list is asked first, so a name on both lists is accepted.
  if (isWhiteListed(friendlyName))
    return true;
  if (isBlackListed(friendlyName))
    return false;
  try {
    // Constructing the wrapper already binds the device and reads its formats, so a failure there
    // counts as unusable too. The wrapper is local and is gone before the verdict returns, on
    // either path.
    DirectShowCameraFilter camera(friendlyName, displayName);
    if (camera.supportedFormats().empty())
      throwDirectShowError("Unable to read list of video formats", DEBUG_CODE_LOCATION);
    runTestGraph(camera);
    Debug::logMessage("Camera ok: " + friendlyName.toStdString(), DEBUG_CODE_LOCATION);
    return true;
  } catch (const Debug::ProgramError& error) {
    // Only ProgramError and its subclasses become a false verdict; other exceptions leave the
    // enumeration.
    Debug::logMessage("WARNING: Camera: " + friendlyName.toStdString() + " cannot be used: " + error.what(),
                      DEBUG_CODE_LOCATION);
    return false;
  }
}

const DirectShowFilterFactory::DeviceEntry*
DirectShowFilterFactory::deviceEntry(const QString& category, const QString& friendlyName)
{
  // Names and entries are written together, so a listed name without an entry is an internal
  // inconsistency and ends in a fatal error. The returned pointer aims into _devices and holds
  // until clearDeviceLists, so callers use it under _lock.
  const auto entry = _devices.find(deviceKey(category, friendlyName));
  if (entry == _devices.end())
    throw Debug::FatalProgramError(
        "Fatal Error", "Filter available but no list of device names found", DEBUG_CODE_LOCATION);
  return &entry->second;
}

std::shared_ptr<DirectShowFilterBase>
DirectShowFilterFactory::access(const QString& category, const QString& friendlyName, int index)
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  initialize();
  const auto names = _names.find(category);
  if (names == _names.end())
    throwDirectShowError("Filter category not recognized: ", category.toStdString(),
                         DEBUG_CODE_LOCATION);
  if (std::find(names->second.begin(), names->second.end(), friendlyName) == names->second.end())
    throwDirectShowError("Filter name not recognized: ", friendlyName.toStdString(),
                         DEBUG_CODE_LOCATION);
  const DeviceEntry& entry = *deviceEntry(category, friendlyName);
  // With two devices of the name, -1 becomes 0, 1 selects the second, and 2 throws with the text
  // "Valid values are from 0 to 1".
  if (index < 0 || entry.notPlugAndPlay)
    index = 0;
  else if (index >= static_cast<int>(entry.displayNames.size()))
    throwDirectShowError("Index value not valid.",
                         "Valid values are from 0 to " +
                             std::to_string(entry.displayNames.size() - 1),
                         DEBUG_CODE_LOCATION);
  const QString& displayName = entry.displayNames[static_cast<std::size_t>(index)];
  if (category == kFactoryCaptureCategory)
    return std::make_shared<DirectShowCameraFilter>(friendlyName, displayName);
  if (category == kCustomCategory)
    return std::make_shared<DirectShowImagePushSourceFilter>(friendlyName);
  if (category == QLatin1String(DirectShowCompressionFilter::categoryName))
    return std::make_shared<DirectShowCompressionFilter>(friendlyName, displayName);
  return std::make_shared<DirectShowFilter>(friendlyName, displayName);
}

std::shared_ptr<DirectShowCameraFilter>
DirectShowFilterFactory::accessCameraFilter(const QString& friendlyName, int index)
{
  // The cast is unchecked: access makes a DirectShowCameraFilter for this category and throws
  // rather than return null.
  return std::static_pointer_cast<DirectShowCameraFilter>(
      access(kFactoryCaptureCategory, friendlyName, index));
}

const std::vector<QString>& DirectShowFilterFactory::names(const QString& category)
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  initialize();
  const auto names = _names.find(category);
  // An unknown category yields the empty member list and adds nothing to the map. The reference
  // outlives the lock and stays valid until clearDeviceLists.
  return names == _names.end() ? _noNames : names->second;
}

int DirectShowFilterFactory::numAvailable(const QString& category, const QString& friendlyName)
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  initialize();
  // The name is looked up first, so that an unknown one gives 0 where deviceEntry would throw.
  const auto names = _names.find(category);
  if (names == _names.end() ||
      std::find(names->second.begin(), names->second.end(), friendlyName) == names->second.end())
    return 0;
  return static_cast<int>(deviceEntry(category, friendlyName)->displayNames.size());
}

bool DirectShowFilterFactory::videoCaptureSourcesDisabled() const
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  return _videoCaptureSourcesDisabled;
}

void DirectShowFilterFactory::setVideoCaptureSourcesDisabled(bool disabled)
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  _videoCaptureSourcesDisabled = disabled;
}

void DirectShowFilterFactory::clearDeviceLists()
{
  std::lock_guard<std::recursive_mutex> lock(_lock);
  // Resetting the flag makes the next query rebuild. The order must be emptied along with the
  // maps, since addCategory only appends and a leftover category would be enumerated twice. The
  // disabled flag keeps its value.
  _initialised = false;
  _categories.clear();
  _categoryOrder.clear();
  _names.clear();
  _devices.clear();
}

} // namespace DirectShow::Private
