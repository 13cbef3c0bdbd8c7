/*
 * Binds named stages and, for cameras, works out which formats the device really takes. A wrapper
 * gets its stage from the display name in the base constructor; the camera wrapper then finds its
 * capture pin and stream configuration, collects the listed formats and tries a 30 Hz variant of
 * slow, small ones. The trial goes through the same setFormat that callers use later, which
 * accepts a new format only after reading it back from the device.
 */
#include "posekit/videopipe/capture/DirectShowFilters.h"

#include "posekit/videopipe/capture/CaptureDeviceFilter.h"
#include "posekit/videopipe/capture/StreamConfig.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/FilterRegistry.h"
#include "posekit/videopipe/media/PinUtils.h"

#include <algorithm>

namespace DirectShow::Private {

namespace {

constexpr double kProbeRate = 30.0;
// The product is 307200 pixels: 640 x 480 itself is still probed, while 1280 x 720 with 921600 is
// not.
constexpr int kLargestProbedPixels = 640 * 480;

/// The stage bound from the display name; capture nodes' names are known first.
std::shared_ptr<Filter> bindStage(const QString& displayName)
{
  registerCaptureNodeDisplayNames();
  return bindFilterFromDisplayName(displayName);
}

bool listed(const std::vector<VideoMediaType>& formats, const VideoMediaType& format)
{
  return std::find(formats.begin(), formats.end(), format) != formats.end();
}

} // namespace

DirectShowFilterBase::DirectShowFilterBase(const QString& friendlyName)
    : _friendlyName(friendlyName)
{
}

DirectShowFilterBase::DirectShowFilterBase(const QString& friendlyName, const QString& displayName)
    : _filter(bindStage(displayName)), _friendlyName(friendlyName), _displayName(displayName)
{
}

DirectShowFilterBase::~DirectShowFilterBase() = default;

void DirectShowFilterBase::showPropertyPages(QWidget*) {}

DirectShowFilter::DirectShowFilter(const QString& friendlyName, const QString& displayName)
    : DirectShowFilterBase(friendlyName, displayName)
{
}

DirectShowCompressionFilter::DirectShowCompressionFilter(const QString& friendlyName,
                                                         const QString& displayName)
    : DirectShowFilterBase(friendlyName, displayName), _isDmo(isDmoDisplayName(displayName))
{
}

bool DirectShowCompressionFilter::isDmoDisplayName(const QString& displayName)
{
  return displayName.startsWith(QStringLiteral("@device:dmo"), Qt::CaseSensitive);
}

DirectShowCameraFilter::DirectShowCameraFilter(const QString& friendlyName,
                                               const QString& displayName)
    : DirectShowFilterBase(friendlyName, displayName)
{
  _capturePin = findPin(_filter, PIN_CATEGORY_CAPTURE);
  // The stage itself implements the configuration interface, so the cast pointer shares ownership
  // of the stage. A device without it is refused here, whereas _controls below may stay null.
  _streamConfig = std::dynamic_pointer_cast<StreamConfig>(_filter);
  if (!_streamConfig)
    checkDirectShowError(E_NOINTERFACE, "Failed to get IAMStreamConfig interface on capture pin: ",
                         DEBUG_CODE_LOCATION);
  _controls = std::dynamic_pointer_cast<DeviceControlAccess>(_filter);
  enumerateFormats();
  // Read only after enumerateFormats, because a successful probe there leaves the device in the
  // probed format.
  MediaType current;
  if (SUCCEEDED(_streamConfig->GetFormat(current)))
    _currentFormat = VideoMediaType(current);
}

DirectShowCameraFilter::~DirectShowCameraFilter() = default;

void DirectShowCameraFilter::enumerateFormats()
{
  _supportedFormats.clear();
  int count = 0;
  DIRECTSHOW_CHECK(_streamConfig->GetNumberOfCapabilities(count),
                   "Failed to get number of capabilities from capture pin: ");
  // The fastest format of each kind (subtype and size), in the order the kinds appear.
  std::vector<VideoMediaType> fastest;
  for (int index = 0; index < count; ++index) {
    MediaType type;
    DIRECTSHOW_CHECK(_streamConfig->GetStreamCaps(index, type),
                     "Failed to get stream capability from capture pin: ");
    const VideoMediaType format(type);
    if (listed(_supportedFormats, format))
      continue;
    _supportedFormats.push_back(format);
    bool kindSeen = false;
    // A size listed at 15 and at 25 Hz with one subtype keeps only the 25 Hz entry here, and that
    // one is then tried at 30 Hz.
    for (VideoMediaType& kind : fastest)
      if (kind.sameSubtypeAndSize(format)) {
        kindSeen = true;
        if (format.isFasterThan(kind))
          kind = format;
      }
    if (!kindSeen)
      fastest.push_back(format);
  }
  // Devices that under-report their rates for small formats often take 30 Hz anyway.
  for (const VideoMediaType& kind : fastest) {
    if (!(kProbeRate > kind.frameRate()) || kind.width() * kind.height() > kLargestProbedPixels)
      continue;
    VideoMediaType probe = kind;
    probe.setFrameRate(kProbeRate);
    // A listed rate less than 1 Hz from 30 Hz is 30 Hz already.
    if (!listed(_supportedFormats, probe) && setFormat(probe, true))
      _supportedFormats.push_back(probe);
  }
}

bool DirectShowCameraFilter::setFormat(const VideoMediaType& format, bool probe)
{
  // A format equal to the current one succeeds without touching the device.
  if (format == _currentFormat)
    return true;
  // A probe skips the list, since it tries a format that is not listed, but it needs a device that
  // lists at least one.
  if (!probe) {
    if (!listed(_supportedFormats, format))
      return false;
  } else if (_supportedFormats.empty()) {
    return false;
  }
  try {
    if (FAILED(_streamConfig->SetFormat(format.mediaType())))
      return false;
    // Success of SetFormat alone is not enough: what the device reports back must match the
    // request, otherwise the format counts as refused.
    MediaType readBack;
    if (FAILED(_streamConfig->GetFormat(readBack)) || !format.matches(readBack))
      return false;
  } catch (const std::exception&) {
    return false;
  }
  // Reached only after the read-back matched, so a refused format leaves this record as it was.
  _currentFormat = format;
  return true;
}

} // namespace DirectShow::Private
