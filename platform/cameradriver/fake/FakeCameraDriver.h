#pragma once
// A scripted camera driver and dialog library for tests.
//
//   FakeCameraDriver driver;
//   driver.addCamera({.serial = 100, .modes = {{5, 3}, {5, 4}}});
//   platform::cameradriver::installDriverForTesting(&driver);
//
// The fake keeps a call log ("createContext", "lockNext", ...), grabs into the
// caller's buffers with rising sequence numbers and time stamps, and records
// every grab that would write into a buffer of a stopped or destroyed context
// (a fault of the caller). Not thread-safe beyond what the camera code's own
// locks give: one mutex guards the state, so concurrent calls are serialised.

#include "platform/cameradriver/CameraDriver.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform::cameradriver {

class FakeCameraDriver : public Driver
{
public:
  struct Property
  {
    PropertyRange range{true, false, true, true, true, true, 0, 100};
    bool hasAbsolute = false;
    AbsPropertyRange absRange;
    PropertyFlags flags;
    int valueA = 0;
    int valueB = 0;
    float absValue = 0.0f;
    bool readable = true;
    bool refuseWrites = false;
  };

  struct Camera
  {
    std::uint32_t serial = 0;
    int model = 0;
    int type = 0;
    std::string modelName = "Cam";
    std::string vendorName = "Vendor";
    std::string sensorInfo = "Sensor";
    std::string driverName = "PGRUSBCAM.SYS";
    std::string driverVersion = "1.0";
    /// (video mode, frame-rate code) pairs the camera supports.
    std::vector<std::pair<int, int>> modes;
    bool tileFormatSucceeds = true;
    bool driverInfoFails = false;
    std::map<std::uint32_t, std::uint32_t> registers;
    /// An image sensor behind the camera: while it has registers, camera register 0x1A04
    /// reads and writes the sensor register whose number was last written to 0x1A00.
    std::map<std::uint32_t, std::uint32_t> sensorRegisters;
    std::map<int, Property> properties;
    unsigned int memoryChannels = 0;
    /// What a grab delivers.
    int frameColumns = 640;
    int frameRows = 480;
    int framePixelFormat = 1;
    int frameBytesPerPixel = 1;
  };

  /// One scripted answer of lockNext; the default is a frame.
  struct LockStep
  {
    enum Kind { Frame, Timeout, Error } kind = Frame;
    int bufferIndex = -1; ///< -1: the driver's own choice
    int stride = -1;      ///< -1: the natural stride
    int rows = -1;        ///< -1: the format's rows
    std::uint32_t sequenceStep = 1;
  };

  static constexpr Result kErrorFailed = 1;
  static constexpr Result kErrorTimeout = 2;
  static constexpr Result kErrorNotFound = 3;

  FakeCameraDriver();
  ~FakeCameraDriver() override;

  void addCamera(const Camera& camera);
  void setLibraryVersion(int version);
  void failEnumeration(bool fail);
  /// Answers the next lock requests, in order.
  void scriptLocks(const std::vector<LockStep>& steps);
  void failNext(const std::string& call, int times = 1);
  void failConversion(bool fail);
  /// Every call so far, one name each (set-register calls as "setCameraRegister 0x600=0xa0000000").
  std::vector<std::string> calls() const;
  int count(const std::string& call) const;
  void clearCalls();
  /// The register writes of one camera, in order.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> registerWrites(std::uint32_t serial) const;
  std::uint32_t registerValue(std::uint32_t serial, std::uint32_t offset) const;
  void setRegister(std::uint32_t serial, std::uint32_t offset, std::uint32_t value);
  Property property(std::uint32_t serial, int property) const;
  std::uint32_t sensorRegisterValue(std::uint32_t serial, std::uint32_t sensorRegister) const;
  /// Buffer counts that cameras were opened on, in order.
  std::vector<unsigned int> openedBufferCounts() const;
  /// The buffers of the last opening of a camera.
  std::vector<unsigned char*> buffers(std::uint32_t serial) const;
  /// Handles passed to the last synchronisation.
  std::vector<Context> lastSyncedContexts() const;
  Context contextOf(std::uint32_t serial) const;
  int lockedCount() const;
  /// Grabs that would have written into a buffer after stop or destroy.
  int writesAfterRelease() const;
  int liveContexts() const;

  int libraryVersion() override;
  Result busEnumerateCameras(CameraRecord* records, unsigned int* count) override;
  Result createContext(Context* context) override;
  Result destroyContext(Context context) override;
  Result initializeFromSerialNumber(Context context, std::uint32_t serial) override;
  Result initializeFromSerialNumberPlus(Context context, std::uint32_t serial, unsigned int count,
                                        unsigned char** buffers) override;
  Result getDriverInfo(Context context, DriverInfoRecord* info) override;
  Result getColorTileFormat(Context context, int* format) override;
  Result checkVideoMode(Context context, int videoMode, int frameRate, bool* supported) override;
  Result setImageTimestamping(Context context, bool on) override;
  Result setGrabTimeoutEx(Context context, unsigned int milliseconds) override;
  Result startLockNext(Context context, int videoMode, int frameRate) override;
  Result lockNext(Context context, ImageRecord* image) override;
  Result unlock(Context context, unsigned int bufferIndex) override;
  Result stop(Context context) override;
  Result convertImage(Context context, const ImageRecord& source, ConversionImage* destination) override;
  Result syncForLockNext(Context* contexts, unsigned int count) override;
  Result getCameraRegister(Context context, std::uint32_t offset, std::uint32_t* value) override;
  Result setCameraRegister(Context context, std::uint32_t offset, std::uint32_t value) override;
  Result getCameraPropertyRangeEx(Context context, int property, PropertyRange* range) override;
  Result getCameraProperty(Context context, int property, long* valueA, long* valueB, bool* autoMode) override;
  Result getCameraPropertyEx(Context context, int property, PropertyFlags* flags, int* valueA,
                             int* valueB) override;
  Result setCameraPropertyEx(Context context, int property, const PropertyFlags& flags, int valueA,
                             int valueB) override;
  Result getCameraAbsPropertyRange(Context context, int property, AbsPropertyRange* range) override;
  Result getCameraAbsPropertyEx(Context context, int property, PropertyFlags* flags, float* value) override;
  Result setCameraAbsPropertyEx(Context context, int property, const PropertyFlags& flags,
                                float value) override;
  Result getMemoryChannel(Context context, unsigned int* current, unsigned int* count) override;
  Result restoreFromMemoryChannel(Context context, unsigned int channel) override;
  const char* errorToString(Result error) override;

private:
  struct ContextState;
  ContextState* state(Context context) const;
  Camera* cameraOf(const ContextState& state);
  Camera* openCamera(Context context);
  const Camera* findCamera(std::uint32_t serial) const;
  bool failing(const std::string& call);
  void log(const std::string& call);

  mutable std::mutex _mutex;
  int _version = 108323;
  bool _failEnumeration = false;
  bool _failConversion = false;
  std::vector<Camera> _cameras;
  std::map<Context, std::unique_ptr<ContextState>> _contexts;
  std::set<Context> _destroyed;
  std::deque<LockStep> _locks;
  std::map<std::string, int> _failures;
  std::vector<std::string> _calls;
  std::map<std::uint32_t, std::vector<std::pair<std::uint32_t, std::uint32_t>>> _registerWrites;
  std::vector<unsigned int> _openedCounts;
  std::vector<Context> _synced;
  std::map<std::uint32_t, std::uint32_t> _sequences;
  int _writesAfterRelease = 0;
  std::uintptr_t _nextHandle = 0x1000;
};

class FakeDialogLibrary : public DialogLibrary
{
public:
  Result createContext(DialogContext* dialog) override;
  Result destroyContext(DialogContext dialog) override;
  Result initializeSettingsDialog(DialogContext dialog, Context camera) override;
  Result getSettingsWindowState(DialogContext dialog, bool* shown) override;
  Result toggleSettingsWindowState(DialogContext dialog, std::uintptr_t parentWindow) override;

  std::vector<std::string> calls() const;

private:
  mutable std::mutex _mutex;
  std::vector<std::string> _calls;
  bool _shown = false;
  int _contexts = 0;
};

/// The fakes behind the test libraries of platform/cameradriver/testlibrary:
/// the library at the path is opened (and stays open) and its fake answered;
/// null when the path is no such library. Script them before the code under
/// test binds the library.
FakeCameraDriver* fakeDriverOfLibrary(const std::string& path);
FakeDialogLibrary* fakeDialogsOfLibrary(const std::string& path);

} // namespace platform::cameradriver
