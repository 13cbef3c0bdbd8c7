/*
 * Builds and keeps the list of cameras that the driver finds on the bus. Each public query takes
 * the lock, runs initialize, which does its work only while no list is complete, and hands out
 * copies, so a caller's data survives a later uninitialize. initialize loads the driver, checks
 * its revision, enumerates the bus and has findSupportedFormats probe each camera through a
 * short-lived context. A camera whose probing fails is logged and left out, so the others stay
 * usable.
 */
#include "posekit/cameras/PtGreyInfo.h"

#include "posekit/cameras/Camera.h"
#include "posekit/cameras/PtGreyTables.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/foundation/Thread.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <sstream>

namespace CameraPack::PtGrey {

namespace cd = ::platform::cameradriver;

namespace {

constexpr int kExpectedRevision = 108323;
constexpr unsigned int kMaxCameras = 64;

void warnPtGreyInfo(const std::string& text)
{
  Debug::logMessage("WARNING: " + text, DEBUG_CODE_LOCATION);
}

// Throws the error type that initialize catches for each camera, so a failed driver call costs
// only that camera its place in the list.
[[noreturn]] void raise(cd::Driver& driver, const char* call, cd::Result code)
{
  throw Debug::Error<Camera>("CameraPack::Camera", (std::string(call) + " failed: ").c_str(),
                             cd::boundedText(driver.errorToString(code)), DEBUG_CODE_LOCATION);
}

const char* flag(bool value)
{
  return value ? "T" : "F";
}

// The cast to unsigned char matters: tolower is undefined for negative values, which a plain char
// may hold.
std::string lowerCase(std::string text)
{
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

} // namespace

std::string driverFailure(cd::Driver& driver, const char* call, cd::Result code)
{
  return std::string(call) + " failed: " + cd::boundedText(driver.errorToString(code));
}

PtGreyFormatInfo PtGreyFormatInfo::make(int videoMode, int frameRate, bool raw)
{
  PtGreyFormatInfo info;
  info.videoMode = videoMode;
  info.frameRate = frameRate;
  info.raw = raw;
  info.sensorPixelFormat = flyCaptureVideoModeToPixelFormat(videoMode, raw);
  // For raw data the sensor and output formats differ; the video format below is built from the
  // output one, so callers see what they get after conversion.
  info.outputPixelFormat = raw ? kPixelFormatBgr : info.sensorPixelFormat;
  const auto [width, height] = flyCaptureVideoModeToSize(videoMode);
  info.videoFormat = VideoFormat(flyCapturePixelFormatToImageCode(info.outputPixelFormat),
                                 flyCaptureFrameRateToHz(frameRate), width, height, false);
  return info;
}

std::string PtGreyFormatInfo::description() const
{
  std::ostringstream out;
  out << "FlyCaptureVideoMode: " << videoMode << '\n'
      << "FlyCaptureFrameRate: " << frameRate << '\n'
      << "FlyCapturePixelFormat (sensor): " << sensorPixelFormat << '\n'
      << "FlyCapturePixelFormat (output): " << outputPixelFormat << '\n'
      << "VideoFormat: " << videoFormat.toString() << '\n';
  return out.str();
}

PtGreyCameraInfo PtGreyCameraInfo::fromRecord(const cd::CameraRecord& record)
{
  PtGreyCameraInfo info;
  info.serialNumber = record.serialNumber;
  info.cameraType = record.cameraType;
  info.modelId = record.cameraModel;
  info.modelName = cd::boundedText(record.modelName);
  info.vendorName = cd::boundedText(record.vendorName);
  info.sensorInfo = cd::boundedText(record.sensorInfo);
  info.dcamVersion = record.dcamVersion;
  info.nodeNumber = record.nodeNumber;
  info.busNumber = record.busNumber;
  info.maxBusSpeed = record.maxBusSpeed;
  // The camera type alone decides this, and findSupportedFormats relies on it to choose whether to
  // ask for a colour tile format.
  info.color = record.cameraType == 1;
  return info;
}

std::string PtGreyCameraInfo::description() const
{
  std::ostringstream out;
  out << '\n'
      << "Instance      : " << instanceIndex << '\n'
      << "Driver name   : " << driverName << '\n'
      << "Driver version: " << driverVersion << '\n'
      << "Serial #      : " << serialNumber << '\n'
      << "Model id      : " << modelId << '\n'
      << "Model name    : " << modelName << '\n'
      << "Color?        : " << flag(color) << '\n'
      << "On-board col? : " << flag(onBoardColor) << '\n'
      << "Vendor        : " << vendorName << '\n'
      << "Sensor        : " << sensorInfo << '\n'
      << "DCAMVer       : " << dcamVersion << '\n'
      << "Node #        : " << nodeNumber << '\n'
      << "Bus #         : " << busNumber << '\n'
      << "Max bus speed : " << maxBusSpeed << '\n'
      << "Formats       : " << _formats.size() << '\n';
  for (const PtGreyFormatInfo& format : _formats)
    out << format.description() << '\n';
  return out.str();
}

// Needs serialNumber and color filled in beforehand, as fromRecord does. On a throw the info may
// be partly filled, and initialize then drops it.
void findSupportedFormats(cd::Driver& driver, PtGreyCameraInfo& info)
{
  cd::Context context = nullptr;
  if (const cd::Result code = driver.createContext(&context))
    raise(driver, "flycaptureCreateContext", code);
  // From here the context must be destroyed on each way out, so any error is caught, the context
  // released and the error thrown again.
  try {
    if (const cd::Result code = driver.initializeFromSerialNumber(context, info.serialNumber))
      raise(driver, "flycaptureInitializeFromSerialNumber", code);
    cd::DriverInfoRecord driverInfo;
    if (const cd::Result code = driver.getDriverInfo(context, &driverInfo))
      raise(driver, "flycaptureGetDriverInfo", code);
    info.driverName = cd::boundedText(driverInfo.driverName);
    info.driverVersion = cd::boundedText(driverInfo.driverVersion);
    bool raw = false;
    info.onBoardColor = false;
    if (info.color) {
      int tileFormat = 0;
      // A failure here is an answer, not an error: a colour camera that reports a tile format
      // delivers raw data, one that does not is taken to convert colour on board. Monochrome
      // cameras skip the question and keep both flags false.
      raw = driver.getColorTileFormat(context, &tileFormat) == cd::kOk;
      info.onBoardColor = !raw;
    }
    // Cleared first so that probing the same info twice does not list its formats twice.
    info._formats.clear();
    // Tries each pairing of mode and rate; an unsupported pair is skipped, while a failed check
    // ends the probing of this camera.
    for (const int mode : supportedVideoModes())
      for (const int rate : supportedFrameRates()) {
        bool supported = false;
        if (const cd::Result code = driver.checkVideoMode(context, mode, rate, &supported))
          raise(driver, "flycaptureCheckVideoMode", code);
        if (supported)
          info._formats.push_back(PtGreyFormatInfo::make(mode, rate, raw));
      }
  } catch (...) {
    // Only a warning here, since throwing would replace the error that is already on its way to
    // the caller.
    if (const cd::Result code = driver.destroyContext(context))
      warnPtGreyInfo("flycaptureDestroyContext failed: " +
                     cd::boundedText(driver.errorToString(code)));
    throw;
  }
  if (const cd::Result code = driver.destroyContext(context))
    raise(driver, "flycaptureDestroyContext", code);
}

PtGreyInfo& PtGreyInfo::instance()
{
  static PtGreyInfo info;
  return info;
}

// Takes effect at the next enumeration; a list that is already built is not read again.
void PtGreyInfo::setSettleTimeForTesting(int milliseconds)
{
  ov::thread::Lock lock(_mutex);
  _settleMilliseconds = milliseconds;
}

// The caller must hold the lock. The flag is set only at the very end, so a missing driver or a
// wrong revision leaves it false and the next query tries again.
void PtGreyInfo::initialize()
{
  if (_initialized)
    return;
  std::string refusal;
  _driver = cd::loadDriver(&refusal);
  if (_driver == nullptr) {
    // A missing library is the quiet path; one that lacks a function is worth a word.
    if (!refusal.empty())
      warnPtGreyInfo(refusal + "; no industrial camera is used");
    return;
  }
  _revision = _driver->libraryVersion();
  Debug::logMessage("PGRFlyCapture revision: " + std::to_string(_revision), DEBUG_CODE_LOCATION);
  // The revision must match exactly, newer ones included. The driver pointer is dropped on a
  // mismatch so that no later call goes through it.
  if (_revision != kExpectedRevision) {
    warnPtGreyInfo("This executable was compiled with PGRFlyCapture SDK revision: " +
                   std::to_string(kExpectedRevision) + ", but DLL is " + std::to_string(_revision));
    _driver = nullptr;
    return;
  }

  std::vector<cd::CameraRecord> records(kMaxCameras);
  // Passes the capacity of the record array in and receives the number of cameras back.
  unsigned int count = kMaxCameras;
  if (const cd::Result code = _driver->busEnumerateCameras(records.data(), &count)) {
    warnPtGreyInfo("No PointGrey Cameras were detected: " +
                   cd::boundedText(_driver->errorToString(code)));
    // A failed enumeration is treated as an empty bus. Initialisation still completes, so the bus
    // is not searched again until uninitialize.
    count = 0;
  }
  // Keeps the loop below inside the 64 records even if the driver reports a larger number.
  count = std::min(count, kMaxCameras);
  // The pause comes before the first context is opened and is spent with the lock held, so other
  // queries wait for it too.
  ov::thread::msleep(_settleMilliseconds);

  _camera_info_list.clear();
  for (unsigned int i = 0; i < count; ++i) {
    PtGreyCameraInfo info = PtGreyCameraInfo::fromRecord(records[i]);
    try {
      findSupportedFormats(*_driver, info);
    } catch (const Debug::Error<Camera>& error) {
      warnPtGreyInfo("Error trying to read info about PointGrey camera. Skipping this camera: " +
                     error.messageText());
      continue;
    }
    // Compared in lower case, so the spelling of the driver's file name does not matter.
    info.usbDriver = lowerCase(info.driverName) == "pgrusbcam.sys";
    _camera_info_list.push_back(std::move(info));
  }
  // Sorting by serial number makes the order independent of the bus: cameras found as 300, 100,
  // 200 get the indices 2, 0, 1.
  std::stable_sort(_camera_info_list.begin(), _camera_info_list.end(),
                   [](const PtGreyCameraInfo& a, const PtGreyCameraInfo& b) { return a.serialNumber < b.serialNumber; });
  for (std::size_t i = 0; i < _camera_info_list.size(); ++i) {
    // Indices are given after skipping and sorting, so they run from 0 without gaps and equal the
    // position in the list, which cameraInfo and possibleFormats rely on.
    _camera_info_list[i].instanceIndex = static_cast<int>(i);
    Debug::logMessage(_camera_info_list[i].description(), DEBUG_CODE_LOCATION);
  }
  _initialized = true;
}

// Meaningful only after initialize and under the same lock, since the size of the list is the
// upper bound. With an empty list every index fails.
void PtGreyInfo::checkIndex(int instance_index) const
{
  DEBUG_PRECONDITION(instance_index >= 0);
  DEBUG_PRECONDITION(instance_index < (int)_camera_info_list.size());
}

std::vector<PtGreyCameraInfo> PtGreyInfo::cameraInfoList()
{
  ov::thread::Lock lock(_mutex);
  initialize();
  return _camera_info_list;
}

PtGreyCameraInfo PtGreyInfo::cameraInfo(int instance_index)
{
  ov::thread::Lock lock(_mutex);
  initialize();
  checkIndex(instance_index);
  return _camera_info_list[static_cast<std::size_t>(instance_index)];
}

std::vector<VideoFormat> PtGreyInfo::possibleFormats(int instance_index)
{
  ov::thread::Lock lock(_mutex);
  initialize();
  checkIndex(instance_index);
  std::vector<VideoFormat> formats;
  for (const PtGreyFormatInfo& format : _camera_info_list[static_cast<std::size_t>(instance_index)]._formats)
    formats.push_back(format.videoFormat);
  // Works on the collected copy; the formats kept in the list stay as they were probed.
  VideoFormat::normalizeFormats(formats);
  return formats;
}

// Resetting the flag is what makes the next query load the driver and enumerate again. The settle
// time is kept.
void PtGreyInfo::uninitialize()
{
  ov::thread::Lock lock(_mutex);
  _initialized = false;
  _revision = 0;
  _camera_info_list.clear();
  _driver = nullptr;
}

} // namespace CameraPack::PtGrey
