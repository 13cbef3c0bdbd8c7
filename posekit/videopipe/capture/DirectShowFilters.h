#pragma once
// The wrappers of the stages the library creates by name: each owns its stage
// and knows its friendly and display names. The device directory
// (DirectShowFilterFactory) makes them; the graphs take the stage out.
//
// DirectShowCameraFilter does real work: it finds the capture pin, gathers
// the device's formats (adding a 30 Hz variant that the device takes for a
// VGA-sized or smaller format it lists slower) and applies a format with
// verification.
//
// Not synchronised: a wrapper is used by one graph at a time.

#include "posekit/videopipe/media/Filter.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/VideoMediaType.h"

#include <QString>

#include <memory>
#include <vector>

class QWidget;

namespace DirectShow::Private {

class StreamConfig;
class DeviceControlAccess;

class DirectShowFilterBase
{
public:
  /// A wrapper without a stage (for stages the library makes itself).
  explicit DirectShowFilterBase(const QString& friendlyName);
  /// Binds the display name to its stage.
  /// - throws the errors of bindFilterFromDisplayName.
  DirectShowFilterBase(const QString& friendlyName, const QString& displayName);
  DirectShowFilterBase(const DirectShowFilterBase&) = delete;
  DirectShowFilterBase& operator=(const DirectShowFilterBase&) = delete;
  virtual ~DirectShowFilterBase();

  std::shared_ptr<Filter> filter() const { return _filter; }
  const QString& friendlyName() const noexcept { return _friendlyName; }
  const QString& displayName() const noexcept { return _displayName; }
  /// No stage here has property pages: shows nothing.
  void showPropertyPages(QWidget* parent);

protected:
  std::shared_ptr<Filter> _filter;

private:
  QString _friendlyName;
  QString _displayName;
};

class DirectShowFilter : public DirectShowFilterBase
{
public:
  static constexpr GUID categoryClsid{
      0x083863F1, 0x70DE, 0x11D0, {0xBD, 0x40, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
  static constexpr const char* categoryName = "DirectShow Filters";
  DirectShowFilter(const QString& friendlyName, const QString& displayName);
};

class DirectShowCompressionFilter : public DirectShowFilterBase
{
public:
  static constexpr GUID categoryClsid{
      0x33D9A760, 0x90C8, 0x11D0, {0xBD, 0x43, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
  static constexpr const char* categoryName = "Video Compressors";
  DirectShowCompressionFilter(const QString& friendlyName, const QString& displayName);
  bool isDmo() const noexcept { return _isDmo; }
  /// Whether the display name is a wrapped media object's: it begins with "@device:dmo".
  static bool isDmoDisplayName(const QString& displayName);

private:
  bool _isDmo;
};

class DirectShowCameraFilter : public DirectShowFilterBase
{
public:
  static constexpr GUID categoryClsid{
      0x860BB310, 0x5D01, 0x11D0, {0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11, 0xCE, 0x86}};
  static constexpr const char* categoryName = "Video Capture Sources";

  /// Binds the device, finds its capture pin and stream configuration and reads its
  /// formats and current format.
  /// - throws DirectShowException "Pin not found" for a device without a capture pin,
  ///   "Failed to get IAMStreamConfig interface on capture pin: ", "Failed to get number of
  ///   capabilities from capture pin: ", "Failed to get stream capability from capture pin: ",
  ///   and the binding errors.
  DirectShowCameraFilter(const QString& friendlyName, const QString& displayName);
  ~DirectShowCameraFilter() override;

  /// Rebuilds the supported formats.
  void enumerateFormats();
  /// Applies the format and verifies it by reading it back. Without probe the format must
  /// be a supported one. Never throws.
  bool setFormat(const VideoMediaType& format, bool probe);

  const std::shared_ptr<Pin>& capturePin() const noexcept { return _capturePin; }
  const std::shared_ptr<StreamConfig>& streamConfig() const noexcept { return _streamConfig; }
  /// The controls of the open node.
  const std::shared_ptr<DeviceControlAccess>& controlAccess() const noexcept { return _controls; }
  const std::vector<VideoMediaType>& supportedFormats() const noexcept { return _supportedFormats; }
  const VideoMediaType& currentFormat() const noexcept { return _currentFormat; }

private:
  std::shared_ptr<Pin> _capturePin;
  std::shared_ptr<StreamConfig> _streamConfig;
  std::shared_ptr<DeviceControlAccess> _controls;
  std::vector<VideoMediaType> _supportedFormats;
  VideoMediaType _currentFormat;
};

} // namespace DirectShow::Private
