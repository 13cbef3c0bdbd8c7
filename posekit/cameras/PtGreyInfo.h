#pragma once
// CameraPack::PtGrey::PtGreyInfo: the process's list of the industrial
// cameras on the bus, each with its identity, driver and supported formats.
// The driver library is looked for on first use; without it every list is
// empty and nothing is logged, and the next access looks again (a library that
// lacks a function is refused with a warning that names it, each time). Once found, the bus is
// enumerated once, until uninitialize (which the camera factory's clear runs).
//
//   for (const PtGreyCameraInfo& info : PtGreyInfo::instance().cameraInfoList()) ...
//
// Thread-safe: every operation holds the object's recursive lock.

#include "platform/cameradriver/CameraDriver.h"
#include "posekit/cameras/VideoFormat.h"
#include "posekit/foundation/Mutex.h"

#include <cstdint>
#include <string>
#include <vector>

namespace CameraPack::PtGrey {

/// One supported video mode and frame rate of a camera.
struct PtGreyFormatInfo
{
  int videoMode = 0;
  int frameRate = 0;
  bool raw = false;
  int sensorPixelFormat = 0;
  int outputPixelFormat = 0;
  VideoFormat videoFormat;

  /// Built with the driver tables: raw data is converted to 24-bit BGR.
  static PtGreyFormatInfo make(int videoMode, int frameRate, bool raw);
  /// Five lines, each ended by a line break.
  std::string description() const;
};

struct PtGreyCameraInfo
{
  std::uint32_t serialNumber = 0;
  int cameraType = 0;
  int modelId = 0;
  std::string modelName;
  std::string vendorName;
  std::string sensorInfo;
  int dcamVersion = 0;
  int nodeNumber = 0;
  int busNumber = 0;
  int maxBusSpeed = 0;
  std::string driverName;
  std::string driverVersion;
  int instanceIndex = -1;
  bool color = false;
  bool onBoardColor = false;
  bool usbDriver = false;
  std::vector<PtGreyFormatInfo> _formats;

  /// The fields of an enumerated camera record (texts bounded).
  static PtGreyCameraInfo fromRecord(const ::platform::cameradriver::CameraRecord& record);
  std::string description() const;
};

class PtGreyInfo
{
public:
  static PtGreyInfo& instance();

  std::vector<PtGreyCameraInfo> cameraInfoList();
  /// A copy of the camera's record.
  /// - requires: "instance_index >= 0", "instance_index < (int)_camera_info_list.size()".
  PtGreyCameraInfo cameraInfo(int instance_index);
  /// The camera's formats, normalised. Requires as cameraInfo.
  std::vector<VideoFormat> possibleFormats(int instance_index);
  /// Forgets the list and the driver; the next access looks again.
  void uninitialize();

  /// The pause after enumerating the bus, 500 ms; tests shorten it.
  void setSettleTimeForTesting(int milliseconds);

  PtGreyInfo(const PtGreyInfo&) = delete;
  PtGreyInfo& operator=(const PtGreyInfo&) = delete;

private:
  PtGreyInfo() = default;
  void initialize();
  void checkIndex(int instance_index) const;

  ov::thread::Mutex _mutex;
  bool _initialized = false;
  ::platform::cameradriver::Driver* _driver = nullptr;
  int _revision = 0;
  int _settleMilliseconds = 500;
  std::vector<PtGreyCameraInfo> _camera_info_list;
};

/// Reads a camera's driver information, colour handling and supported formats
/// through a temporary driver context.
/// - throws: Debug::Error<CameraPack::Camera> "<driver call> failed: <text>".
void findSupportedFormats(::platform::cameradriver::Driver& driver, PtGreyCameraInfo& info);

/// "<call> failed: " and the driver's text of the code.
std::string driverFailure(::platform::cameradriver::Driver& driver, const char* call,
                          ::platform::cameradriver::Result code);

} // namespace CameraPack::PtGrey
