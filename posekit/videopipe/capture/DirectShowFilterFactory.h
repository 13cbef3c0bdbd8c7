#pragma once
// DirectShow::Private::DirectShowFilterFactory: the process-wide directory of
// the capture devices and stages the library can use. For each category it
// remembers the friendly names of its devices and, for each name, the display
// names of the devices that carry it, and it makes the wrapper of a category,
// name and index. "Video Capture Sources" lists the capture nodes of the
// installed capture system (each node its own device, "@device:pnp:" + its
// path), and only while video capture sources are enabled (they start
// disabled). A node is listed when its name is on the camera white list,
// never when it is on the black list (CameraNameList.h), and otherwise only
// when it opens, reports a format and runs once into a null renderer; "DirectShow Filters" and "Video Compressors" have no devices here.
// The lists are read on first use and kept until clearDeviceLists (also run by
// the video source factory's clear).
//
// Thread-safe: every operation holds the directory's recursive lock.

#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/videopipe/media/Guid.h"

#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace DirectShow::Private {

class DirectShowFilterBase;
class DirectShowCameraFilter;

class DirectShowFilterFactory
{
public:
  DirectShowFilterFactory();
  ~DirectShowFilterFactory();
  DirectShowFilterFactory(const DirectShowFilterFactory&) = delete;
  DirectShowFilterFactory& operator=(const DirectShowFilterFactory&) = delete;

  static DirectShowFilterFactory& instance();

  /// A new wrapper of the device: a negative index selects the first device of the name.
  /// - throws DirectShowException "Filter category not recognized: " (the category),
  ///   "Filter name not recognized: " (the name), "Index value not valid." ("Valid values
  ///   are from 0 to " + the last index), "Failed to create enumerator for video capture
  ///   sources: ", and the wrapper's own errors; FatalProgramError "Filter available but
  ///   no list of device names found".
  std::shared_ptr<DirectShowFilterBase> access(const QString& category, const QString& friendlyName,
                                               int index);
  /// access in "Video Capture Sources".
  std::shared_ptr<DirectShowCameraFilter> accessCameraFilter(const QString& friendlyName,
                                                             int index);
  /// The friendly names of the category, each once, in enumeration order; empty for a
  /// category without devices.
  const std::vector<QString>& names(const QString& category);
  /// The number of devices with the name; 0 for an unknown category or name.
  int numAvailable(const QString& category, const QString& friendlyName);

  /// The usability test of a capture device: white-listed names pass and black-listed ones
  /// fail without opening the device; any other must open, report a format and run once.
  /// Logs "Camera ok: " + name, or warns "Camera: " + name + " cannot be used: " + the
  /// error's text.
  bool cameraFilterOk(const QString& friendlyName, const QString& displayName);
  static bool isWhiteListed(const QString& friendlyName);
  static bool isBlackListed(const QString& friendlyName);

  bool videoCaptureSourcesDisabled() const;
  /// Does not clear the lists.
  void setVideoCaptureSourcesDisabled(bool disabled);
  /// Forgets every category and device: the next query enumerates again.
  void clearDeviceLists();

private:
  struct DeviceEntry
  {
    bool notPlugAndPlay = false;
    std::vector<QString> displayNames;
  };

  void initialize();
  void addCategory(const QString& name, const GUID& clsid);
  void enumerateCategory(const QString& name);
  const DeviceEntry* deviceEntry(const QString& category, const QString& friendlyName);

  mutable std::recursive_mutex _lock;
  bool _initialised = false;
  std::map<QString, GUID> _categories;
  std::vector<QString> _categoryOrder;
  std::map<QString, std::vector<QString>> _names;
  const std::vector<QString> _noNames;
  std::map<QString, DeviceEntry> _devices;
  bool _videoCaptureSourcesDisabled = true;
};

using DirectShowFilterFactoryHolder =
    Pattern::Singleton::SingletonHolder<DirectShowFilterFactory, Pattern::Singleton::Default>;

} // namespace DirectShow::Private
