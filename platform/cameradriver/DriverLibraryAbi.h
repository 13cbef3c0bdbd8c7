/*
 * Lists the functions of both libraries once each as X-macros, so that code needing something per
 * function passes its own X instead of repeating the list. Here the lists are expanded into
 * function pointer types, and static_asserts check the records that are passed by pointer. The
 * types bind only this side: a C symbol carries no signature, so a library built to other
 * parameters would still be found by name and then be called wrongly. A change to an entry
 * therefore has to be made in the libraries as well.
 */
#pragma once
// The C functions that the industrial camera's driver library and its dialog
// library export, by name, with the signatures this project calls them with.
// The signatures are this project's own: a library for Linux is made to them.
// A library is used only when it exports every function of its list.
//
// Records are those of CameraDriver.h, passed by pointer (standard layout,
// trivially copyable); the separate flags and values of the property calls
// are passed one pointer each. Texts that a library hands out stay its own
// and are read bounded (boundedText). Result codes: 0 is success.
//
// Each list entry is X(member, exported name, return type, parameter list).

#include "platform/cameradriver/CameraDriver.h"

#include <cstdint>
#include <type_traits>

// The parameter list is in parentheses so that its commas do not split it into further macro
// arguments, and the types are qualified from the global namespace so that the list can be
// expanded in any scope. Some entries differ from the Driver operation of the same name:
// getCameraPropertyRangeEx takes eight separate pointers in place of one PropertyRange, and
// getCameraAbsPropertyRange hands out its units as const char* because AbsPropertyRange holds
// std::string members, which cannot cross a C boundary. Each line but the last needs its closing
// backslash, and a // comment inside would swallow the entries after it.
#define PK_CAMERA_DRIVER_FUNCTIONS(X)                                                                                \
  X(libraryVersion, flycaptureGetLibraryVersion, int, ())                                                            \
  X(busEnumerateCameras, flycaptureBusEnumerateCamerasEx, ::platform::cameradriver::Result,                          \
    (::platform::cameradriver::CameraRecord * records, unsigned int* count))                                         \
  X(errorToString, flycaptureErrorToString, const char*, (::platform::cameradriver::Result error))                   \
  X(createContext, flycaptureCreateContext, ::platform::cameradriver::Result,                                        \
    (::platform::cameradriver::Context * context))                                                                   \
  X(destroyContext, flycaptureDestroyContext, ::platform::cameradriver::Result,                                      \
    (::platform::cameradriver::Context context))                                                                     \
  X(initializeFromSerialNumber, flycaptureInitializeFromSerialNumber, ::platform::cameradriver::Result,              \
    (::platform::cameradriver::Context context, std::uint32_t serial))                                               \
  X(initializeFromSerialNumberPlus, flycaptureInitializeFromSerialNumberPlus, ::platform::cameradriver::Result,      \
    (::platform::cameradriver::Context context, std::uint32_t serial, unsigned int count, unsigned char** buffers))  \
  X(getDriverInfo, flycaptureGetDriverInfo, ::platform::cameradriver::Result,                                        \
    (::platform::cameradriver::Context context, ::platform::cameradriver::DriverInfoRecord * info))                  \
  X(getColorTileFormat, flycaptureGetColorTileFormat, ::platform::cameradriver::Result,                              \
    (::platform::cameradriver::Context context, int* format))                                                        \
  X(checkVideoMode, flycaptureCheckVideoMode, ::platform::cameradriver::Result,                                      \
    (::platform::cameradriver::Context context, int videoMode, int frameRate, bool* supported))                      \
  X(setImageTimestamping, flycaptureSetImageTimestamping, ::platform::cameradriver::Result,                          \
    (::platform::cameradriver::Context context, bool on))                                                            \
  X(setGrabTimeoutEx, flycaptureSetGrabTimeoutEx, ::platform::cameradriver::Result,                                  \
    (::platform::cameradriver::Context context, unsigned int milliseconds))                                          \
  X(startLockNext, flycaptureStartLockNext, ::platform::cameradriver::Result,                                        \
    (::platform::cameradriver::Context context, int videoMode, int frameRate))                                       \
  X(lockNext, flycaptureLockNext, ::platform::cameradriver::Result,                                                  \
    (::platform::cameradriver::Context context, ::platform::cameradriver::ImageRecord * image))                      \
  X(unlock, flycaptureUnlock, ::platform::cameradriver::Result,                                                      \
    (::platform::cameradriver::Context context, unsigned int bufferIndex))                                           \
  X(stop, flycaptureStop, ::platform::cameradriver::Result, (::platform::cameradriver::Context context))             \
  X(convertImage, flycaptureConvertImage, ::platform::cameradriver::Result,                                          \
    (::platform::cameradriver::Context context, const ::platform::cameradriver::ImageRecord* source,                 \
     ::platform::cameradriver::ConversionImage* destination))                                                        \
  X(syncForLockNext, flycaptureSyncForLockNext, ::platform::cameradriver::Result,                                    \
    (::platform::cameradriver::Context * contexts, unsigned int count))                                              \
  X(getCameraRegister, flycaptureGetCameraRegister, ::platform::cameradriver::Result,                                \
    (::platform::cameradriver::Context context, std::uint32_t offset, std::uint32_t* value))                         \
  X(setCameraRegister, flycaptureSetCameraRegister, ::platform::cameradriver::Result,                                \
    (::platform::cameradriver::Context context, std::uint32_t offset, std::uint32_t value))                          \
  X(getCameraPropertyRangeEx, flycaptureGetCameraPropertyRangeEx, ::platform::cameradriver::Result,                  \
    (::platform::cameradriver::Context context, int property, bool* present, bool* onePush, bool* readOut,           \
     bool* onOff, bool* autoMode, bool* manual, int* minimum, int* maximum))                                         \
  X(getCameraProperty, flycaptureGetCameraProperty, ::platform::cameradriver::Result,                                \
    (::platform::cameradriver::Context context, int property, long* valueA, long* valueB, bool* autoMode))           \
  X(getCameraPropertyEx, flycaptureGetCameraPropertyEx, ::platform::cameradriver::Result,                            \
    (::platform::cameradriver::Context context, int property, bool* onePush, bool* onOff, bool* autoMode,            \
     int* valueA, int* valueB))                                                                                      \
  X(setCameraPropertyEx, flycaptureSetCameraPropertyEx, ::platform::cameradriver::Result,                            \
    (::platform::cameradriver::Context context, int property, bool onePush, bool onOff, bool autoMode, int valueA,   \
     int valueB))                                                                                                    \
  X(getCameraAbsPropertyRange, flycaptureGetCameraAbsPropertyRange, ::platform::cameradriver::Result,                \
    (::platform::cameradriver::Context context, int property, bool* present, float* minimum, float* maximum,         \
     const char** units, const char** unitAbbreviation))                                                             \
  X(getCameraAbsPropertyEx, flycaptureGetCameraAbsPropertyEx, ::platform::cameradriver::Result,                      \
    (::platform::cameradriver::Context context, int property, bool* onePush, bool* onOff, bool* autoMode,            \
     float* value))                                                                                                  \
  X(setCameraAbsPropertyEx, flycaptureSetCameraAbsPropertyEx, ::platform::cameradriver::Result,                      \
    (::platform::cameradriver::Context context, int property, bool onePush, bool onOff, bool autoMode, float value)) \
  X(getMemoryChannel, flycaptureGetMemoryChannel, ::platform::cameradriver::Result,                                  \
    (::platform::cameradriver::Context context, unsigned int* current, unsigned int* count))                         \
  X(restoreFromMemoryChannel, flycaptureRestoreFromMemoryChannel, ::platform::cameradriver::Result,                  \
    (::platform::cameradriver::Context context, unsigned int channel))

// Shares the member names createContext and destroyContext with the driver's list, but with
// DialogContext instead of Context, so the two lists cannot be expanded into one scope.
// initializeSettingsDialog is where the libraries meet: it takes both the dialog's own context and
// the camera context that the driver library made.
#define PK_CAMERA_DIALOG_FUNCTIONS(X)                                                                                \
  X(createContext, pgrcamguiCreateContext, ::platform::cameradriver::Result,                                         \
    (::platform::cameradriver::DialogContext * dialog))                                                              \
  X(destroyContext, pgrcamguiDestroyContext, ::platform::cameradriver::Result,                                       \
    (::platform::cameradriver::DialogContext dialog))                                                                \
  X(initializeSettingsDialog, pgrcamguiInitializeSettingsDialog, ::platform::cameradriver::Result,                   \
    (::platform::cameradriver::DialogContext dialog, ::platform::cameradriver::Context camera))                      \
  X(getSettingsWindowState, pgrcamguiGetSettingsWindowState, ::platform::cameradriver::Result,                       \
    (::platform::cameradriver::DialogContext dialog, bool* shown))                                                   \
  X(toggleSettingsWindowState, pgrcamguiToggleSettingsWindowState, ::platform::cameradriver::Result,                 \
    (::platform::cameradriver::DialogContext dialog, std::uintptr_t parentWindow))

namespace platform::cameradriver::abi {

// The records cross the library boundary as they are.
static_assert(std::is_standard_layout_v<CameraRecord> && std::is_trivially_copyable_v<CameraRecord>);
// Holds because the texts are fixed char arrays of kTextSize bytes; turning one into a std::string
// would stop the build here.
static_assert(std::is_standard_layout_v<DriverInfoRecord> && std::is_trivially_copyable_v<DriverInfoRecord>);
// Covers the nested TimeStamp too, since a member that failed either test would make the whole
// record fail. The default member initialisers do no harm, as only copying has to be trivial, not
// construction. Copying the record copies the address in `data`, not the pixels.
static_assert(std::is_standard_layout_v<ImageRecord> && std::is_trivially_copyable_v<ImageRecord>);
// These checks do not see the order or size of fields: swapping `rows` and `columns` would still
// compile, yet a library built to the old layout would read one as the other. PropertyRange,
// AbsPropertyRange and PropertyFlags have no check because their fields are passed one by one.
static_assert(std::is_standard_layout_v<ConversionImage> && std::is_trivially_copyable_v<ConversionImage>);

/// The pointer type of each function, named after its member: DriverFunctions::createContext
/// and so on. (GCC gives C and C++ functions one type, so the exported functions match.)
struct DriverFunctions
{
// Turns an entry into an alias; the one for `stop` becomes `using stop = Result(*)(Context
// context);`, with the types fully qualified. The exported name is not used, and the parameter's
// name has no effect on the type. The semicolon belongs to the macro because the entries have no
// separator between them.
#define PK_CAMERA_ABI_TYPE(member, symbol, result, parameters) using member = result(*) parameters;
  // Adds types only, no data members: the struct serves as a scope, so an alias such as `stop`
  // does not clash with other names in the namespace.
  PK_CAMERA_DRIVER_FUNCTIONS(PK_CAMERA_ABI_TYPE)
};
// Kept apart from DriverFunctions because createContext would otherwise be declared twice in one
// scope with different types, which does not compile.
struct DialogFunctions
{
  // Uses the same alias macro as the struct above, so the macro can be undefined only after this
  // line; getSettingsWindowState, for example, becomes a pointer to a function taking a
  // DialogContext and a bool*.
  PK_CAMERA_DIALOG_FUNCTIONS(PK_CAMERA_ABI_TYPE)
#undef PK_CAMERA_ABI_TYPE
};

} // namespace platform::cameradriver::abi
