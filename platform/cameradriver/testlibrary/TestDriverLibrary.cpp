// A driver library for tests: every function of the driver's list
// (DriverLibraryAbi.h), exported over one scripted FakeCameraDriver of the
// library's own, which a test reaches through pkTestCameraDriver (see
// fake/FakeCameraDriver.h, fakeDriverOfLibrary) and scripts like any other.
//
// Built with PK_TEST_DRIVER_WITHOUT_LOCK_NEXT it lacks flycaptureLockNext, as
// a library of another version might.

#include "platform/cameradriver/DriverLibraryAbi.h"
#include "platform/cameradriver/fake/FakeCameraDriver.h"

#include <type_traits>

namespace cd = platform::cameradriver;

namespace {

// The one driver behind the whole library, built by whichever export runs first. The language
// makes that construction happen once even when several threads arrive together, so the exports
// share the same cameras, contexts and script.
cd::FakeCameraDriver& fake()
{
  static cd::FakeCameraDriver driver;
  return driver;
}

} // namespace

// extern "C" keeps the plain symbol name, without which a lookup by that name would fail; default
// visibility exports the symbol even when the library is built with hidden visibility.
#define PK_EXPORT extern "C" __attribute__((visibility("default")))

// Hands out the very object the exports below forward to, so cameras added or failures queued
// through the pointer govern the next flycapture calls. It has static storage: the caller must not
// delete it.
PK_EXPORT cd::FakeCameraDriver* pkTestCameraDriver()
{
  return &fake();
}

PK_EXPORT int flycaptureGetLibraryVersion()
{
  return fake().libraryVersion();
}

PK_EXPORT cd::Result flycaptureBusEnumerateCamerasEx(cd::CameraRecord* records, unsigned int* count)
{
  return fake().busEnumerateCameras(records, count);
}

PK_EXPORT const char* flycaptureErrorToString(cd::Result error)
{
  return fake().errorToString(error);
}

PK_EXPORT cd::Result flycaptureCreateContext(cd::Context* context)
{
  return fake().createContext(context);
}

PK_EXPORT cd::Result flycaptureDestroyContext(cd::Context context)
{
  return fake().destroyContext(context);
}

PK_EXPORT cd::Result flycaptureInitializeFromSerialNumber(cd::Context context, std::uint32_t serial)
{
  return fake().initializeFromSerialNumber(context, serial);
}

// The buffer array goes on as given, with no copy made here. Frames are later grabbed into those
// buffers, so the caller keeps them alive until the context is stopped or destroyed.
PK_EXPORT cd::Result flycaptureInitializeFromSerialNumberPlus(cd::Context context, std::uint32_t serial,
                                                              unsigned int count, unsigned char** buffers)
{
  return fake().initializeFromSerialNumberPlus(context, serial, count, buffers);
}

PK_EXPORT cd::Result flycaptureGetDriverInfo(cd::Context context, cd::DriverInfoRecord* info)
{
  return fake().getDriverInfo(context, info);
}

PK_EXPORT cd::Result flycaptureGetColorTileFormat(cd::Context context, int* format)
{
  return fake().getColorTileFormat(context, format);
}

PK_EXPORT cd::Result flycaptureCheckVideoMode(cd::Context context, int videoMode, int frameRate, bool* supported)
{
  return fake().checkVideoMode(context, videoMode, frameRate, supported);
}

PK_EXPORT cd::Result flycaptureSetImageTimestamping(cd::Context context, bool on)
{
  return fake().setImageTimestamping(context, on);
}

PK_EXPORT cd::Result flycaptureSetGrabTimeoutEx(cd::Context context, unsigned int milliseconds)
{
  return fake().setGrabTimeoutEx(context, milliseconds);
}

PK_EXPORT cd::Result flycaptureStartLockNext(cd::Context context, int videoMode, int frameRate)
{
  return fake().startLockNext(context, videoMode, frameRate);
}

#ifndef PK_TEST_DRIVER_WITHOUT_LOCK_NEXT
PK_EXPORT cd::Result flycaptureLockNext(cd::Context context, cd::ImageRecord* image)
{
  return fake().lockNext(context, image);
}
#endif

PK_EXPORT cd::Result flycaptureUnlock(cd::Context context, unsigned int bufferIndex)
{
  return fake().unlock(context, bufferIndex);
}

PK_EXPORT cd::Result flycaptureStop(cd::Context context)
{
  return fake().stop(context);
}

PK_EXPORT cd::Result flycaptureConvertImage(cd::Context context, const cd::ImageRecord* source,
                                            cd::ConversionImage* destination)
{
  // The C signature passes the source by pointer but the fake takes a reference, so source must
  // not be null.
  return fake().convertImage(context, *source, destination);
}

PK_EXPORT cd::Result flycaptureSyncForLockNext(cd::Context* contexts, unsigned int count)
{
  return fake().syncForLockNext(contexts, count);
}

// For a camera with sensor registers the order of calls matters: after 0x3012 is written to offset
// 0x1A00, a read of 0x1A04 answers sensor register 0x3012.
PK_EXPORT cd::Result flycaptureGetCameraRegister(cd::Context context, std::uint32_t offset, std::uint32_t* value)
{
  return fake().getCameraRegister(context, offset, value);
}

PK_EXPORT cd::Result flycaptureSetCameraRegister(cd::Context context, std::uint32_t offset, std::uint32_t value)
{
  return fake().setCameraRegister(context, offset, value);
}

// Spreads the fake's one record over the eight pointers of the C signature. They are written
// whatever the result code is, so none may be null, and the caller has to look at the code before
// using the values.
PK_EXPORT cd::Result flycaptureGetCameraPropertyRangeEx(cd::Context context, int property, bool* present,
                                                        bool* onePush, bool* readOut, bool* onOff, bool* autoMode,
                                                        bool* manual, int* minimum, int* maximum)
{
  cd::PropertyRange range;
  const cd::Result code = fake().getCameraPropertyRangeEx(context, property, &range);
  *present = range.present;
  *onePush = range.onePush;
  *readOut = range.readOut;
  *onOff = range.onOff;
  *autoMode = range.autoMode;
  *manual = range.manual;
  *minimum = range.minimum;
  *maximum = range.maximum;
  return code;
}

PK_EXPORT cd::Result flycaptureGetCameraProperty(cd::Context context, int property, long* valueA, long* valueB,
                                                 bool* autoMode)
{
  return fake().getCameraProperty(context, property, valueA, valueB, autoMode);
}

PK_EXPORT cd::Result flycaptureGetCameraPropertyEx(cd::Context context, int property, bool* onePush, bool* onOff,
                                                   bool* autoMode, int* valueA, int* valueB)
{
  cd::PropertyFlags flags;
  // The fake writes the two values straight to the caller, while the flags pass through a local
  // record and are unpacked afterwards, on failure as well as on success.
  const cd::Result code = fake().getCameraPropertyEx(context, property, &flags, valueA, valueB);
  *onePush = flags.onePush;
  *onOff = flags.onOff;
  *autoMode = flags.autoMode;
  return code;
}

PK_EXPORT cd::Result flycaptureSetCameraPropertyEx(cd::Context context, int property, bool onePush, bool onOff,
                                                   bool autoMode, int valueA, int valueB)
{
  // The flags are filled by position, so this order has to match the members of PropertyFlags. All
  // three are bool, so a swapped pair would still compile.
  return fake().setCameraPropertyEx(context, property, cd::PropertyFlags{onePush, onOff, autoMode}, valueA, valueB);
}

PK_EXPORT cd::Result flycaptureGetCameraAbsPropertyRange(cd::Context context, int property, bool* present,
                                                         float* minimum, float* maximum, const char** units,
                                                         const char** unitAbbreviation)
{
  // The texts stay valid until the next call, as a driver's own buffers would.
  static thread_local cd::AbsPropertyRange range;
  // The text pointers handed out below point into the strings of this record, so a plain local
  // would leave them dangling on return. With one record per thread, a call on another thread does
  // not disturb them, but the next call on this thread may, even for another property.
  const cd::Result code = fake().getCameraAbsPropertyRange(context, property, &range);
  *present = range.present;
  *minimum = range.minimum;
  *maximum = range.maximum;
  *units = range.units.c_str();
  *unitAbbreviation = range.unitAbbreviation.c_str();
  return code;
}

PK_EXPORT cd::Result flycaptureGetCameraAbsPropertyEx(cd::Context context, int property, bool* onePush, bool* onOff,
                                                      bool* autoMode, float* value)
{
  cd::PropertyFlags flags;
  const cd::Result code = fake().getCameraAbsPropertyEx(context, property, &flags, value);
  *onePush = flags.onePush;
  *onOff = flags.onOff;
  *autoMode = flags.autoMode;
  return code;
}

PK_EXPORT cd::Result flycaptureSetCameraAbsPropertyEx(cd::Context context, int property, bool onePush, bool onOff,
                                                      bool autoMode, float value)
{
  return fake().setCameraAbsPropertyEx(context, property, cd::PropertyFlags{onePush, onOff, autoMode}, value);
}

PK_EXPORT cd::Result flycaptureGetMemoryChannel(cd::Context context, unsigned int* current, unsigned int* count)
{
  return fake().getMemoryChannel(context, current, count);
}

PK_EXPORT cd::Result flycaptureRestoreFromMemoryChannel(cd::Context context, unsigned int channel)
{
  return fake().restoreFromMemoryChannel(context, channel);
}

// Each function has the type the caller looks it up with.
#define PK_CAMERA_CHECK_TYPE(member, symbol, result, parameters)                                                     \
  static_assert(std::is_same_v<decltype(&symbol), cd::abi::DriverFunctions::member>, #symbol);
#ifndef PK_TEST_DRIVER_WITHOUT_LOCK_NEXT
// Expands to a compile-time check for each entry of the driver list, comparing the exported
// function with the matching pointer type in DriverFunctions. A C symbol carries no parameter
// types, so a mismatch would otherwise link and load, then go wrong at the call. Without
// flycaptureLockNext the check is left out, since the address of an undeclared function cannot be
// taken.
PK_CAMERA_DRIVER_FUNCTIONS(PK_CAMERA_CHECK_TYPE)
#endif
