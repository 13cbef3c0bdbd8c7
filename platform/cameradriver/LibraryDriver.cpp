/*
 * Opens a camera driver library or a dialog library at run time and presents its functions through
 * the Driver and DialogLibrary interfaces. A bind call opens the file, fills a table of function
 * pointers from a macro list and hands the table to an adaptor whose methods forward to those
 * pointers. One list both declares the table members and drives the look-ups, so the two cannot
 * drift apart. An adaptor is built only from a complete table, which is why its methods call the
 * pointers without a null test. The adaptors do not hold the open handle; it travels beside them
 * in BoundLibrary and must stay open while calls are made.
 */
#include "platform/cameradriver/LibraryDriver.h"

#include "platform/cameradriver/DriverLibraryAbi.h"

#include <dlfcn.h>

namespace platform::cameradriver::detail {

namespace {

// Holds one pointer for each entry of the driver list. An entry whose member is stop expands to
// "abi::DriverFunctions::stop stop = nullptr;", and the symbol, result and parameters arguments go
// unused here.
struct DriverTable
{
#define PK_CAMERA_TABLE_ENTRY(member, symbol, result, parameters) abi::DriverFunctions::member member = nullptr;
  PK_CAMERA_DRIVER_FUNCTIONS(PK_CAMERA_TABLE_ENTRY)
#undef PK_CAMERA_TABLE_ENTRY
};
struct DialogTable
{
// The same macro name is given a new meaning for the dialog list, which is why it is undefined
// after each use.
#define PK_CAMERA_TABLE_ENTRY(member, symbol, result, parameters) abi::DialogFunctions::member member = nullptr;
  PK_CAMERA_DIALOG_FUNCTIONS(PK_CAMERA_TABLE_ENTRY)
#undef PK_CAMERA_TABLE_ENTRY
};

// Turns the interface's records and references into the flat arguments that the library's
// functions take, and passes their result codes back unchanged.
class LibraryDriver final : public Driver
{
public:
  explicit LibraryDriver(const DriverTable& table) : _f(table) {}

  int libraryVersion() override { return _f.libraryVersion(); }
  Result busEnumerateCameras(CameraRecord* records, unsigned int* count) override
  {
    return _f.busEnumerateCameras(records, count);
  }
  Result createContext(Context* context) override { return _f.createContext(context); }
  Result destroyContext(Context context) override { return _f.destroyContext(context); }
  Result initializeFromSerialNumber(Context context, std::uint32_t serial) override
  {
    return _f.initializeFromSerialNumber(context, serial);
  }
  Result initializeFromSerialNumberPlus(Context context, std::uint32_t serial, unsigned int count,
                                        unsigned char** buffers) override
  {
    return _f.initializeFromSerialNumberPlus(context, serial, count, buffers);
  }
  Result getDriverInfo(Context context, DriverInfoRecord* info) override { return _f.getDriverInfo(context, info); }
  Result getColorTileFormat(Context context, int* format) override { return _f.getColorTileFormat(context, format); }
  Result checkVideoMode(Context context, int videoMode, int frameRate, bool* supported) override
  {
    return _f.checkVideoMode(context, videoMode, frameRate, supported);
  }
  Result setImageTimestamping(Context context, bool on) override { return _f.setImageTimestamping(context, on); }
  Result setGrabTimeoutEx(Context context, unsigned int milliseconds) override
  {
    return _f.setGrabTimeoutEx(context, milliseconds);
  }
  Result startLockNext(Context context, int videoMode, int frameRate) override
  {
    return _f.startLockNext(context, videoMode, frameRate);
  }
  Result lockNext(Context context, ImageRecord* image) override { return _f.lockNext(context, image); }
  Result unlock(Context context, unsigned int bufferIndex) override { return _f.unlock(context, bufferIndex); }
  Result stop(Context context) override { return _f.stop(context); }
  Result convertImage(Context context, const ImageRecord& source, ConversionImage* destination) override
  {
    // The interface takes the source by reference while the function takes a pointer, so the
    // pointer passed on is never null.
    return _f.convertImage(context, &source, destination);
  }
  Result syncForLockNext(Context* contexts, unsigned int count) override { return _f.syncForLockNext(contexts, count); }
  Result getCameraRegister(Context context, std::uint32_t offset, std::uint32_t* value) override
  {
    return _f.getCameraRegister(context, offset, value);
  }
  Result setCameraRegister(Context context, std::uint32_t offset, std::uint32_t value) override
  {
    return _f.setCameraRegister(context, offset, value);
  }
  Result getCameraPropertyRangeEx(Context context, int property, PropertyRange* range) override
  {
    // The record is spread over eight output pointers. Their order must follow the function's
    // parameters, not the layout of PropertyRange.
    return _f.getCameraPropertyRangeEx(context, property, &range->present, &range->onePush, &range->readOut,
                                       &range->onOff, &range->autoMode, &range->manual, &range->minimum,
                                       &range->maximum);
  }
  Result getCameraProperty(Context context, int property, long* valueA, long* valueB, bool* autoMode) override
  {
    return _f.getCameraProperty(context, property, valueA, valueB, autoMode);
  }
  Result getCameraPropertyEx(Context context, int property, PropertyFlags* flags, int* valueA, int* valueB) override
  {
    return _f.getCameraPropertyEx(context, property, &flags->onePush, &flags->onOff, &flags->autoMode, valueA, valueB);
  }
  Result setCameraPropertyEx(Context context, int property, const PropertyFlags& flags, int valueA,
                             int valueB) override
  {
    // Only these three flags reach the library, in the order onePush, onOff, autoMode; the getters
    // above and below use the same order.
    return _f.setCameraPropertyEx(context, property, flags.onePush, flags.onOff, flags.autoMode, valueA, valueB);
  }
  Result getCameraAbsPropertyRange(Context context, int property, AbsPropertyRange* range) override
  {
    // Both start as null so that a call which fails without setting them does not leave an
    // indeterminate pointer for boundedText below.
    const char* units = nullptr;
    const char* abbreviation = nullptr;
    const Result code = _f.getCameraAbsPropertyRange(context, property, &range->present, &range->minimum,
                                                     &range->maximum, &units, &abbreviation);
    // The texts are taken over whatever the result code is, so a caller must check the code before
    // relying on the range.
    range->units = boundedText(units);
    range->unitAbbreviation = boundedText(abbreviation);
    return code;
  }
  Result getCameraAbsPropertyEx(Context context, int property, PropertyFlags* flags, float* value) override
  {
    return _f.getCameraAbsPropertyEx(context, property, &flags->onePush, &flags->onOff, &flags->autoMode, value);
  }
  Result setCameraAbsPropertyEx(Context context, int property, const PropertyFlags& flags, float value) override
  {
    return _f.setCameraAbsPropertyEx(context, property, flags.onePush, flags.onOff, flags.autoMode, value);
  }
  Result getMemoryChannel(Context context, unsigned int* current, unsigned int* count) override
  {
    return _f.getMemoryChannel(context, current, count);
  }
  Result restoreFromMemoryChannel(Context context, unsigned int channel) override
  {
    return _f.restoreFromMemoryChannel(context, channel);
  }
  const char* errorToString(Result error) override { return _f.errorToString(error); }

private:
  // Held by value, because the table that bind fills is a local variable that ends with that call.
  DriverTable _f;
};

class LibraryDialogs final : public DialogLibrary
{
public:
  explicit LibraryDialogs(const DialogTable& table) : _f(table) {}

  Result createContext(DialogContext* dialog) override { return _f.createContext(dialog); }
  Result destroyContext(DialogContext dialog) override { return _f.destroyContext(dialog); }
  Result initializeSettingsDialog(DialogContext dialog, Context camera) override
  {
    return _f.initializeSettingsDialog(dialog, camera);
  }
  Result getSettingsWindowState(DialogContext dialog, bool* shown) override
  {
    return _f.getSettingsWindowState(dialog, shown);
  }
  Result toggleSettingsWindowState(DialogContext dialog, std::uintptr_t parentWindow) override
  {
    return _f.toggleSettingsWindowState(dialog, parentWindow);
  }

private:
  DialogTable _f;
};

/// Looks up one function; on the first that is missing, names it in `refusal`.
template <class Function> void lookUp(void* handle, const char* symbol, Function& function, const std::string& path,
                                      std::string& refusal)
{
  // Once a refusal is recorded the remaining look-ups do nothing, so the message keeps the name of
  // the first missing function.
  if (!refusal.empty())
    return;
  void* address = ::dlsym(handle, symbol);
  if (address == nullptr)
    refusal = path + " has no function " + symbol;
  else
    function = reinterpret_cast<Function>(address);
}

// Shared by both kinds of library: Table receives the pointers, Adaptor wraps them and Interface
// is what the caller sees. The fill callback runs the look-ups, since only the caller knows which
// macro list belongs to the table.
template <class Interface, class Adaptor, class Table, class Fill>
std::unique_ptr<BoundLibrary<Interface>> bind(const std::string& path, std::string& refusal, Fill&& fill)
{
  // lookUp skips its work when this string is not empty, so a message left from an earlier attempt
  // would stop every look-up and be taken for a failure.
  refusal.clear();
  // Every function is looked up now, so that a call never finds one missing later.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // The refusal stays empty here, which is how a caller tells a file that did not open from one
  // that lacks a function.
  if (handle == nullptr)
    return nullptr;
  Table table;
  fill(handle, table);
  // Any missing function rejects the whole library, so a partly filled table never reaches an
  // adaptor.
  if (!refusal.empty()) {
    ::dlclose(handle);
    return nullptr;
  }
  auto bound = std::make_unique<BoundLibrary<Interface>>();
  // The handle is stored for the owner to close; neither the adaptor nor this function closes it
  // after success.
  bound->handle = handle;
  bound->library = std::make_unique<Adaptor>(table);
  return bound;
}

} // namespace

std::unique_ptr<BoundLibrary<Driver>> bindDriverLibrary(const std::string& path, std::string& refusal)
{
  return bind<Driver, LibraryDriver, DriverTable>(path, refusal, [&](void* handle, DriverTable& table) {
// Each list entry becomes one lookUp call, with #symbol turning the bare function name into the
// string that dlsym needs.
#define PK_CAMERA_LOOK_UP(member, symbol, result, parameters) lookUp(handle, #symbol, table.member, path, refusal);
    PK_CAMERA_DRIVER_FUNCTIONS(PK_CAMERA_LOOK_UP)
  });
}

std::unique_ptr<BoundLibrary<DialogLibrary>> bindDialogLibrary(const std::string& path, std::string& refusal)
{
  return bind<DialogLibrary, LibraryDialogs, DialogTable>(path, refusal, [&](void* handle, DialogTable& table) {
    // This uses the macro defined inside bindDriverLibrary, so that function must stay above this
    // one. The macro names handle, table, path and refusal directly, so the parameters here must
    // keep those names.
    PK_CAMERA_DIALOG_FUNCTIONS(PK_CAMERA_LOOK_UP)
#undef PK_CAMERA_LOOK_UP
  });
}

} // namespace platform::cameradriver::detail
