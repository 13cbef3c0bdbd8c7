#pragma once
// The industrial camera's driver library and its settings-dialog library, as
// interfaces of ours: one virtual operation per driver call the camera code
// makes, int result codes (0 is success), and our own records.
//
// Both libraries are bound lazily by name: the first loadDriver() (and
// loadDialogLibrary()) opens the library with dlopen and looks up every
// function of DriverLibraryAbi.h; a library that is missing, or lacks a
// function, is no driver, and the next call tries again. A library once bound
// stays open for the rest of the process: open cameras call into it. Which
// file is opened: the environment variable (kDriverLibraryVariable,
// kDialogLibraryVariable) when it is set and not empty, else the value of the
// current user's settings store (kDriverLibrarySetting, kDialogLibrarySetting)
// when it is there and not empty, else the library's Linux name; a name
// without a slash is searched as dlopen searches (LD_LIBRARY_PATH, the
// linker's cache, the system folders).
//
// A driver that a test installed (installDriverForTesting) takes the place of
// the library; platform/cameradriver/fake has the scripted one, and
// platform/cameradriver/testlibrary a library made of it.
//
// Thread-safety: loading and installing are safe from any thread; a driver's
// own operations are called under the locks of the camera code.

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::cameradriver {

/// 0 on success; any other value is an error code, explained by errorToString.
using Result = int;
constexpr Result kOk = 0;

/// An opaque driver context (one open camera).
struct ContextTag;
using Context = ContextTag*;

/// Largest text a driver record carries.
constexpr std::size_t kTextSize = 512;

/// The bytes of `text` up to its first zero, at most `capacity` of them: a
/// driver's text is outside input and need not be terminated.
std::string boundedText(const char* text, std::size_t capacity = kTextSize);

/// One enumerated camera.
struct CameraRecord
{
  std::uint32_t serialNumber = 0;
  int cameraType = 0; ///< 1: colour
  int cameraModel = 0;
  char modelName[kTextSize] = {};
  char vendorName[kTextSize] = {};
  char sensorInfo[kTextSize] = {};
  int dcamVersion = 0;
  int nodeNumber = 0;
  int busNumber = 0;
  int maxBusSpeed = 0;
};

struct DriverInfoRecord
{
  char driverName[kTextSize] = {};
  char driverVersion[kTextSize] = {};
};

struct TimeStamp
{
  std::uint32_t seconds = 0;
  std::uint32_t microSeconds = 0;
  std::uint32_t cycleSeconds = 0;
  std::uint32_t cycleCount = 0;
  std::uint32_t cycleOffset = 0;
};

/// A locked image: the driver's buffer at `bufferIndex`.
struct ImageRecord
{
  int rows = 0;
  int columns = 0;
  int stride = 0;
  unsigned char* data = nullptr;
  int pixelFormat = 0;
  int bufferIndex = -1;
  TimeStamp timeStamp;
  std::uint32_t sequenceNumber = 0;
};

/// The destination of an image conversion (the caller's memory).
struct ConversionImage
{
  int rows = 0;
  int columns = 0;
  int rowIncrement = 0;
  unsigned char* data = nullptr;
  int pixelFormat = 0;
  int numImages = 0;
};

struct PropertyRange
{
  bool present = false;
  bool onePush = false;
  bool readOut = false;
  bool onOff = false;
  bool autoMode = false;
  bool manual = false;
  int minimum = 0;
  int maximum = 0;
};

struct AbsPropertyRange
{
  bool present = false;
  float minimum = 0.0f;
  float maximum = 0.0f;
  std::string units;
  std::string unitAbbreviation;
};

/// Switches of a property.
struct PropertyFlags
{
  bool onePush = false;
  bool onOff = false;
  bool autoMode = false;
};

class Driver
{
public:
  virtual ~Driver() = default;

  virtual int libraryVersion() = 0;
  /// Fills up to `*count` records; `*count` becomes the number filled.
  virtual Result busEnumerateCameras(CameraRecord* records, unsigned int* count) = 0;
  virtual Result createContext(Context* context) = 0;
  virtual Result destroyContext(Context context) = 0;
  virtual Result initializeFromSerialNumber(Context context, std::uint32_t serial) = 0;
  /// Opens the camera on the caller's `count` buffers: the driver grabs into them only.
  virtual Result initializeFromSerialNumberPlus(Context context, std::uint32_t serial,
                                                unsigned int count, unsigned char** buffers) = 0;
  virtual Result getDriverInfo(Context context, DriverInfoRecord* info) = 0;
  virtual Result getColorTileFormat(Context context, int* format) = 0;
  virtual Result checkVideoMode(Context context, int videoMode, int frameRate, bool* supported) = 0;
  virtual Result setImageTimestamping(Context context, bool on) = 0;
  virtual Result setGrabTimeoutEx(Context context, unsigned int milliseconds) = 0;
  virtual Result startLockNext(Context context, int videoMode, int frameRate) = 0;
  virtual Result lockNext(Context context, ImageRecord* image) = 0;
  virtual Result unlock(Context context, unsigned int bufferIndex) = 0;
  virtual Result stop(Context context) = 0;
  virtual Result convertImage(Context context, const ImageRecord& source, ConversionImage* destination) = 0;
  virtual Result syncForLockNext(Context* contexts, unsigned int count) = 0;
  virtual Result getCameraRegister(Context context, std::uint32_t offset, std::uint32_t* value) = 0;
  virtual Result setCameraRegister(Context context, std::uint32_t offset, std::uint32_t value) = 0;
  virtual Result getCameraPropertyRangeEx(Context context, int property, PropertyRange* range) = 0;
  virtual Result getCameraProperty(Context context, int property, long* valueA, long* valueB,
                                   bool* autoMode) = 0;
  virtual Result getCameraPropertyEx(Context context, int property, PropertyFlags* flags,
                                     int* valueA, int* valueB) = 0;
  virtual Result setCameraPropertyEx(Context context, int property, const PropertyFlags& flags,
                                     int valueA, int valueB) = 0;
  virtual Result getCameraAbsPropertyRange(Context context, int property, AbsPropertyRange* range) = 0;
  virtual Result getCameraAbsPropertyEx(Context context, int property, PropertyFlags* flags,
                                        float* value) = 0;
  virtual Result setCameraAbsPropertyEx(Context context, int property, const PropertyFlags& flags,
                                        float value) = 0;
  virtual Result getMemoryChannel(Context context, unsigned int* current, unsigned int* count) = 0;
  virtual Result restoreFromMemoryChannel(Context context, unsigned int channel) = 0;
  /// The error's text; may be null.
  virtual const char* errorToString(Result error) = 0;
};

/// An opaque settings-dialog context.
struct DialogTag;
using DialogContext = DialogTag*;

class DialogLibrary
{
public:
  virtual ~DialogLibrary() = default;
  virtual Result createContext(DialogContext* dialog) = 0;
  virtual Result destroyContext(DialogContext dialog) = 0;
  virtual Result initializeSettingsDialog(DialogContext dialog, Context camera) = 0;
  virtual Result getSettingsWindowState(DialogContext dialog, bool* shown) = 0;
  /// `parentWindow` is the native window of the parent, 0 for none.
  virtual Result toggleSettingsWindowState(DialogContext dialog, std::uintptr_t parentWindow) = 0;
};

/// The driver library's file names on Windows and here.
inline constexpr const char* kDriverLibraryWindowsName = "PGRFlyCapture.dll";
inline constexpr const char* kDriverLibraryName = "libPGRFlyCapture.so";
/// The settings-dialog library's file names on Windows and here.
inline constexpr const char* kDialogLibraryWindowsName = "pgrflycapturegui.dll";
inline constexpr const char* kDialogLibraryName = "libpgrflycapturegui.so";
/// Where another file is named: the environment (for tests) before the settings store.
inline constexpr const char* kDriverLibraryVariable = "POSEKIT_CAMERA_DRIVER_LIBRARY";
inline constexpr const char* kDialogLibraryVariable = "POSEKIT_CAMERA_DIALOG_LIBRARY";
inline constexpr const char* kDriverLibrarySetting = "CameraDriverLibrary";
inline constexpr const char* kDialogLibrarySetting = "CameraDialogLibrary";

/// The file that the next binding of the driver (dialog) library opens.
std::string driverLibraryPath();
std::string dialogLibraryPath();

/// The driver: a test's, the bound library's, or the library bound now; null
/// when there is none. A library that opens but lacks a function is closed
/// again and `refusal` (when given) says which: "<file> has no function
/// <name>"; it is left empty when the library is merely missing.
Driver* loadDriver(std::string* refusal = nullptr) noexcept;
/// The dialog library likewise. Unlike the driver it is looked for once: the
/// first answer is kept for the process (until forgetLibrariesForTesting).
DialogLibrary* loadDialogLibrary(std::string* refusal = nullptr) noexcept;

/// For tests: the driver (dialog library) that loadDriver (loadDialogLibrary)
/// answers from now on; null removes it. Not owned; it must outlive its use.
void installDriverForTesting(Driver* driver) noexcept;
void installDialogLibraryForTesting(DialogLibrary* library) noexcept;
/// For tests: forgets the bound libraries and the dialog library's answer, so
/// that the next load binds anew. Drivers already handed out stay valid.
void forgetLibrariesForTesting() noexcept;

} // namespace platform::cameradriver
