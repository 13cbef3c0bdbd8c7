/*
 * Simulates a camera driver and its settings dialog in memory, with failures and grab results that
 * a test can script in advance. Tests add cameras and script steps, the code under test calls the
 * Driver methods, and the test then reads back the logged calls, register writes and buffer locks.
 * A context must be created, opened with buffers and started before lockNext delivers a frame.
 * Each fake guards its state with one mutex that its public methods take, apart from
 * errorToString, which has no state to guard; the private helpers expect it to be held already.
 * The last functions fetch the fake that lives inside a loaded library.
 */
#include "platform/cameradriver/fake/FakeCameraDriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>

namespace platform::cameradriver {

// What the fake knows about one handle from createContext to destroyContext. Buffers and locked
// have the same length and share their index.
struct FakeCameraDriver::ContextState
{
  std::uint32_t serial = 0;
  bool opened = false;
  bool running = false;
  // These are the caller's pointers; the memory is not owned here and must outlive any grab,
  // because lockNext writes into it.
  std::vector<unsigned char*> buffers;
  std::vector<bool> locked;
  // Where the search for a free buffer begins at the next grab; it moves one past the buffer last
  // chosen by that search.
  unsigned int nextBuffer = 0;
  // Raised by one before it is stamped on a frame, so a context's first frame carries 1001.
  std::uint32_t seconds = 1000;
};

namespace {
// These two registers work as a pair on a camera that has sensor registers: the first holds the
// number of a sensor register, and the second reads or writes the one selected.
constexpr std::uint32_t kSensorSelectRegister = 0x1A00;
constexpr std::uint32_t kSensorValueRegister = 0x1A04;

// Gives lower-case digits without padding, so offset 0x1A04 becomes "0x1a04". Names passed to
// count and failNext must use that form. The longest result is ten characters, which fits the
// array.
std::string hex(std::uint32_t value)
{
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}
/// As a driver fills a text field: up to its size, terminated only when shorter.
void copyText(char* field, const std::string& text)
{
  // Clearing first terminates a shorter text. A text of kTextSize characters or more fills the
  // field and leaves no terminator, so readers must bound their reads.
  std::memset(field, 0, kTextSize);
  std::memcpy(field, text.data(), std::min(text.size(), kTextSize));
}
} // namespace

FakeCameraDriver::FakeCameraDriver() = default;
// Defined here rather than in the header because destroying the contexts needs the complete
// ContextState type.
FakeCameraDriver::~FakeCameraDriver() = default;

void FakeCameraDriver::addCamera(const Camera& camera)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _cameras.push_back(camera);
}

void FakeCameraDriver::setLibraryVersion(int version)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _version = version;
}

void FakeCameraDriver::failEnumeration(bool fail)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _failEnumeration = fail;
}

void FakeCameraDriver::scriptLocks(const std::vector<LockStep>& steps)
{
  std::lock_guard<std::mutex> lock(_mutex);
  // New steps go behind those still waiting, so several calls build one longer script. All
  // contexts draw from the same script.
  _locks.insert(_locks.end(), steps.begin(), steps.end());
}

void FakeCameraDriver::failNext(const std::string& call, int times)
{
  std::lock_guard<std::mutex> lock(_mutex);
  // Counts add up: asking for 2 and then 1 gives three failures. The name must equal the one a
  // method passes to failing, which is often shorter than its log entry; "unlock" works here,
  // although the log says "unlock 3".
  _failures[call] += times;
}

void FakeCameraDriver::failConversion(bool fail)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _failConversion = fail;
}

std::vector<std::string> FakeCameraDriver::calls() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _calls;
}

int FakeCameraDriver::count(const std::string& call) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  // The whole entry must match, arguments included, so "unlock 3" is counted but a plain "unlock"
  // is not.
  return static_cast<int>(std::count(_calls.begin(), _calls.end(), call));
}

void FakeCameraDriver::clearCalls()
{
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.clear();
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> FakeCameraDriver::registerWrites(std::uint32_t serial) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  const auto found = _registerWrites.find(serial);
  return found == _registerWrites.end() ? std::vector<std::pair<std::uint32_t, std::uint32_t>>() : found->second;
}

std::uint32_t FakeCameraDriver::registerValue(std::uint32_t serial, std::uint32_t offset) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  const Camera* camera = findCamera(serial);
  if (camera == nullptr)
    return 0;
  // Looks only at the plain registers. On a camera with sensor registers, a value written through
  // 0x1A04 does not appear here; sensorRegisterValue returns it.
  const auto found = camera->registers.find(offset);
  return found == camera->registers.end() ? 0 : found->second;
}

void FakeCameraDriver::setRegister(std::uint32_t serial, std::uint32_t offset, std::uint32_t value)
{
  std::lock_guard<std::mutex> lock(_mutex);
  // Changes the camera behind the driver's back: nothing is logged or added to the register
  // writes.
  for (Camera& camera : _cameras)
    if (camera.serial == serial)
      camera.registers[offset] = value;
}

FakeCameraDriver::Property FakeCameraDriver::property(std::uint32_t serial, int property) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  const Camera* camera = findCamera(serial);
  if (camera == nullptr || !camera->properties.count(property))
    return Property();
  return camera->properties.at(property);
}

std::uint32_t FakeCameraDriver::sensorRegisterValue(std::uint32_t serial, std::uint32_t sensorRegister) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  const Camera* camera = findCamera(serial);
  if (camera == nullptr || !camera->sensorRegisters.count(sensorRegister))
    return 0;
  return camera->sensorRegisters.at(sensorRegister);
}

std::vector<unsigned int> FakeCameraDriver::openedBufferCounts() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _openedCounts;
}

std::vector<unsigned char*> FakeCameraDriver::buffers(std::uint32_t serial) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& [handle, context] : _contexts)
    if (context->opened && context->serial == serial && !context->buffers.empty())
      return context->buffers;
  return {};
}

std::vector<Context> FakeCameraDriver::lastSyncedContexts() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _synced;
}

Context FakeCameraDriver::contextOf(std::uint32_t serial) const
{
  std::lock_guard<std::mutex> lock(_mutex);
  for (const auto& [handle, context] : _contexts)
    if (context->opened && context->serial == serial && !context->buffers.empty())
      return handle;
  return nullptr;
}

int FakeCameraDriver::lockedCount() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  int locked = 0;
  // Sums over the live contexts; locks held by a destroyed context disappear with it.
  for (const auto& [handle, context] : _contexts)
    locked += static_cast<int>(std::count(context->locked.begin(), context->locked.end(), true));
  return locked;
}

int FakeCameraDriver::writesAfterRelease() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _writesAfterRelease;
}

int FakeCameraDriver::liveContexts() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return static_cast<int>(_contexts.size());
}

// Gives null for a handle that was never created or is already destroyed. The caller must hold the
// mutex, and the pointer is valid only until the context is erased.
FakeCameraDriver::ContextState* FakeCameraDriver::state(Context context) const
{
  const auto found = _contexts.find(context);
  return found == _contexts.end() ? nullptr : found->second.get();
}

const FakeCameraDriver::Camera* FakeCameraDriver::findCamera(std::uint32_t serial) const
{
  for (const Camera& camera : _cameras)
    if (camera.serial == serial)
      return &camera;
  return nullptr;
}

FakeCameraDriver::Camera* FakeCameraDriver::cameraOf(const ContextState& state)
{
  // An unopened context still has serial 0, which must not be matched against a camera.
  if (!state.opened)
    return nullptr;
  for (Camera& camera : _cameras)
    if (camera.serial == state.serial)
      return &camera;
  return nullptr;
}

// Gives null both for an unknown handle and for a context that is not opened yet, so callers need
// only one test.
FakeCameraDriver::Camera* FakeCameraDriver::openCamera(Context context)
{
  ContextState* s = state(context);
  return s ? cameraOf(*s) : nullptr;
}

// Uses up one scripted failure when it returns true. Callers place it last in their conditions, so
// a call refused for another reason leaves the count untouched.
bool FakeCameraDriver::failing(const std::string& call)
{
  auto found = _failures.find(call);
  if (found == _failures.end() || found->second <= 0)
    return false;
  --found->second;
  return true;
}

void FakeCameraDriver::log(const std::string& call)
{
  // Does not lock, because callers already hold the mutex and std::mutex cannot be taken twice by
  // one thread.
  _calls.push_back(call);
}

int FakeCameraDriver::libraryVersion()
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("libraryVersion");
  return _version;
}

Result FakeCameraDriver::busEnumerateCameras(CameraRecord* records, unsigned int* count)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("busEnumerateCameras");
  // The switch set by failEnumeration lasts until it is turned off, and while it is on no scripted
  // failure is used up.
  if (_failEnumeration || failing("busEnumerateCameras")) {
    *count = 0;
    return kErrorFailed;
  }
  // On entry the count is the room in records, and on return the number filled. With room for 2
  // and three cameras, the first 2 are written and the count is 2, with no sign of the third.
  const unsigned int n = std::min<unsigned int>(*count, static_cast<unsigned int>(_cameras.size()));
  for (unsigned int i = 0; i < n; ++i) {
    const Camera& camera = _cameras[i];
    CameraRecord& record = records[i];
    record = CameraRecord();
    record.serialNumber = camera.serial;
    record.cameraType = camera.type;
    record.cameraModel = camera.model;
    // Texts as a driver may give them: filled to the brim, not always terminated.
    copyText(record.modelName, camera.modelName);
    copyText(record.vendorName, camera.vendorName);
    copyText(record.sensorInfo, camera.sensorInfo);
    record.dcamVersion = 131;
    record.nodeNumber = static_cast<int>(i);
    record.busNumber = 0;
    record.maxBusSpeed = 2;
  }
  *count = n;
  return kOk;
}

Result FakeCameraDriver::createContext(Context* context)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("createContext");
  if (failing("createContext"))
    return kErrorFailed;
  *context = reinterpret_cast<Context>(_nextHandle);
  // Handles grow and are not reused, so a stale handle cannot match a newer context.
  _nextHandle += 0x10;
  _contexts[*context] = std::make_unique<ContextState>();
  return kOk;
}

Result FakeCameraDriver::destroyContext(Context context)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("destroyContext");
  // A scripted failure leaves the context alive with its buffers and locks, and liveContexts still
  // counts it.
  if (failing("destroyContext"))
    return kErrorFailed;
  // Erasing also covers a second destroy of the same handle, which finds nothing and reports not
  // found.
  if (!_contexts.erase(context))
    return kErrorNotFound;
  _destroyed.insert(context);
  return kOk;
}

Result FakeCameraDriver::initializeFromSerialNumber(Context context, std::uint32_t serial)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("initializeFromSerialNumber");
  ContextState* s = state(context);
  // A scripted failure looks the same as an unknown context or serial number: all three give
  // kErrorNotFound.
  if (s == nullptr || findCamera(serial) == nullptr || failing("initializeFromSerialNumber"))
    return kErrorNotFound;
  s->serial = serial;
  s->opened = true;
  return kOk;
}

Result FakeCameraDriver::initializeFromSerialNumberPlus(Context context, std::uint32_t serial, unsigned int count,
                                                        unsigned char** buffers)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("initializeFromSerialNumberPlus");
  ContextState* s = state(context);
  if (s == nullptr || findCamera(serial) == nullptr || failing("initializeFromSerialNumberPlus"))
    return kErrorNotFound;
  s->serial = serial;
  s->opened = true;
  // Copies the pointers, not the memory. Each buffer must hold at least one natural row,
  // frameColumns times frameBytesPerPixel bytes, since lockNext writes that much.
  s->buffers.assign(buffers, buffers + count);
  s->locked.assign(count, false);
  s->nextBuffer = 0;
  // Reached only on success, so refused openings leave no entry in openedBufferCounts.
  _openedCounts.push_back(count);
  return kOk;
}

Result FakeCameraDriver::getDriverInfo(Context context, DriverInfoRecord* info)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("getDriverInfo");
  const Camera* camera = openCamera(context);
  if (camera == nullptr || camera->driverInfoFails || failing("getDriverInfo"))
    return kErrorFailed;
  *info = DriverInfoRecord();
  copyText(info->driverName, camera->driverName);
  copyText(info->driverVersion, camera->driverVersion);
  return kOk;
}

Result FakeCameraDriver::getColorTileFormat(Context context, int* format)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("getColorTileFormat");
  const Camera* camera = openCamera(context);
  if (camera == nullptr || !camera->tileFormatSucceeds)
    return kErrorFailed;
  *format = 1;
  return kOk;
}

Result FakeCameraDriver::checkVideoMode(Context context, int videoMode, int frameRate, bool* supported)
{
  std::lock_guard<std::mutex> lock(_mutex);
  const Camera* camera = openCamera(context);
  // This call is not logged, though it can still be made to fail. The mode and rate must match as
  // a pair: a camera listing (1, 3) and (2, 4) does not support (1, 4).
  if (camera == nullptr || failing("checkVideoMode"))
    return kErrorFailed;
  *supported = std::find(camera->modes.begin(), camera->modes.end(), std::make_pair(videoMode, frameRate)) !=
               camera->modes.end();
  return kOk;
}

Result FakeCameraDriver::setImageTimestamping(Context context, bool on)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log(on ? "setImageTimestamping on" : "setImageTimestamping off");
  return state(context) ? kOk : kErrorNotFound;
}

Result FakeCameraDriver::setGrabTimeoutEx(Context context, unsigned int milliseconds)
{
  std::lock_guard<std::mutex> lock(_mutex);
  // The value is only recorded. A scripted timeout in lockNext returns at once, without waiting
  // this long.
  log("setGrabTimeoutEx " + std::to_string(milliseconds));
  if (failing("setGrabTimeoutEx"))
    return kErrorFailed;
  return state(context) ? kOk : kErrorNotFound;
}

Result FakeCameraDriver::startLockNext(Context context, int videoMode, int frameRate)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("startLockNext " + std::to_string(videoMode) + " " + std::to_string(frameRate));
  ContextState* s = state(context);
  // A context opened without buffers cannot start, which lets lockNext count on having some. The
  // mode and rate are logged but not compared with the camera's list.
  if (s == nullptr || s->buffers.empty() || failing("startLockNext"))
    return kErrorFailed;
  s->running = true;
  return kOk;
}

Result FakeCameraDriver::lockNext(Context context, ImageRecord* image)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("lockNext");
  ContextState* s = state(context);
  // This test comes before the script is read, so a refused grab does not use up a step.
  if (s == nullptr || !s->running) {
    // A grab now would write into memory the caller may have freed.
    ++_writesAfterRelease;
    return kErrorFailed;
  }
  // With an empty script the step keeps its default values.
  LockStep step;
  if (!_locks.empty()) {
    step = _locks.front();
    _locks.pop_front();
  }
  // Timeouts and errors return before a buffer is chosen, so they change neither the locks nor the
  // sequence number.
  if (step.kind == LockStep::Timeout)
    return kErrorTimeout;
  if (step.kind == LockStep::Error)
    return kErrorFailed;
  // Not null here: running requires buffers, buffers are set only when a known camera is opened,
  // and no method removes a camera.
  const Camera* camera = cameraOf(*s);
  const unsigned int n = static_cast<unsigned int>(s->buffers.size());
  int index = step.bufferIndex;
  // A negative index means the fake picks a buffer itself. With four buffers, nextBuffer at 3 and
  // buffer 3 locked, it tries 3, then 0, takes 0 and sets nextBuffer to 1. A scripted index skips
  // this search and leaves nextBuffer alone.
  if (index < 0) {
    for (unsigned int tried = 0; tried < n && index < 0; ++tried) {
      const unsigned int candidate = (s->nextBuffer + tried) % n;
      if (!s->locked[candidate])
        index = static_cast<int>(candidate);
    }
    // Every buffer is still locked by the caller. The script step is already spent, but the
    // sequence number has not moved.
    if (index < 0)
      return kErrorFailed;
    s->nextBuffer = (static_cast<unsigned int>(index) + 1) % n;
  }
  // Negative rows or stride mean the camera's own values; 640 columns of 2 bytes give a stride of
  // 1280. Zero counts as scripted and is passed on.
  const int rows = step.rows >= 0 ? step.rows : camera->frameRows;
  const int stride = step.stride >= 0 ? step.stride : camera->frameColumns * camera->frameBytesPerPixel;
  std::uint32_t& sequence = _sequences[s->serial]; // the camera counts, whichever context reads it
  // A step above 1 imitates lost frames: from 7, a step of 3 gives 10, as if 8 and 9 had been
  // missed.
  sequence += step.sequenceStep;
  s->seconds += 1;
  image->rows = rows;
  image->columns = camera->frameColumns;
  image->stride = stride;
  image->pixelFormat = camera->framePixelFormat;
  image->bufferIndex = index;
  image->sequenceNumber = sequence;
  image->timeStamp = TimeStamp{s->seconds, 250000, 0, 0, 0};
  image->data = nullptr;
  // A scripted index past the end still returns kOk, with that index and null data, and locks
  // nothing, so a test can see how callers treat a bad record. For a valid one, sequence number
  // 258 fills the row with the byte 2.
  if (static_cast<unsigned int>(index) < n) {
    image->data = s->buffers[static_cast<std::size_t>(index)];
    s->locked[static_cast<std::size_t>(index)] = true;
    // The first row carries the sequence number's low byte; the fake stays within
    // the natural frame size, so scripted oversized records write nothing beyond it.
    std::memset(image->data, static_cast<int>(sequence & 0xFF),
                static_cast<std::size_t>(camera->frameColumns * camera->frameBytesPerPixel));
  }
  return kOk;
}

Result FakeCameraDriver::unlock(Context context, unsigned int bufferIndex)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("unlock " + std::to_string(bufferIndex));
  ContextState* s = state(context);
  // Only a locked buffer can be released, so a second unlock, or one after stop, is refused. The
  // range test must come before the lock is read.
  if (s == nullptr || bufferIndex >= s->locked.size() || !s->locked[bufferIndex] || failing("unlock"))
    return kErrorFailed;
  s->locked[bufferIndex] = false;
  return kOk;
}

Result FakeCameraDriver::stop(Context context)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("stop");
  ContextState* s = state(context);
  if (s == nullptr || failing("stop"))
    return kErrorFailed;
  s->running = false;
  // Stopping returns all buffers to the fake but keeps the list, so the context can be started
  // again without reopening. Stopping one that is not running also succeeds.
  std::fill(s->locked.begin(), s->locked.end(), false);
  return kOk;
}

Result FakeCameraDriver::convertImage(Context context, const ImageRecord& source, ConversionImage* destination)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("convertImage");
  if (state(context) == nullptr || _failConversion || destination->data == nullptr)
    return kErrorFailed;
  // Three bytes per source pixel, cut to the destination's row length so that no row spills into
  // the next: 640 columns give 1920 bytes, or 1024 if the increment is 1024. The source pixels are
  // not read.
  const int rowBytes = std::min(destination->rowIncrement, source.columns * 3);
  for (int row = 0; row < std::min(destination->rows, source.rows); ++row)
    std::memset(destination->data + static_cast<std::ptrdiff_t>(row) * destination->rowIncrement, 0x7F,
                static_cast<std::size_t>(rowBytes));
  destination->pixelFormat = 0x10000001;
  return kOk;
}

Result FakeCameraDriver::syncForLockNext(Context* contexts, unsigned int count)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("syncForLockNext " + std::to_string(count));
  // Stored before the failure test, so lastSyncedContexts shows the contexts of a refused call
  // too.
  _synced.assign(contexts, contexts + count);
  return failing("syncForLockNext") ? kErrorFailed : kOk;
}

Result FakeCameraDriver::getCameraRegister(Context context, std::uint32_t offset, std::uint32_t* value)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("getCameraRegister " + hex(offset));
  Camera* camera = openCamera(context);
  // A failure can be scripted for all offsets or for one, as in "getCameraRegister 0x1a04". The
  // general count is used first, and the one for the offset stays untouched meanwhile.
  if (camera == nullptr || failing("getCameraRegister") || failing("getCameraRegister " + hex(offset)))
    return kErrorFailed;
  // If 0x1A00 holds 5, reading 0x1A04 gives sensor register 5. A register not set before reads as
  // 0 and is created by the read. Without sensor registers, 0x1A04 is an ordinary register.
  if (offset == kSensorValueRegister && !camera->sensorRegisters.empty())
    *value = camera->sensorRegisters[camera->registers[kSensorSelectRegister]];
  else
    *value = camera->registers[offset];
  return kOk;
}

Result FakeCameraDriver::setCameraRegister(Context context, std::uint32_t offset, std::uint32_t value)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("setCameraRegister " + hex(offset) + "=" + hex(value));
  Camera* camera = openCamera(context);
  if (camera == nullptr || failing("setCameraRegister") || failing("setCameraRegister " + hex(offset)))
    return kErrorFailed;
  if (offset == kSensorValueRegister && !camera->sensorRegisters.empty())
    camera->sensorRegisters[camera->registers[kSensorSelectRegister]] = value;
  else
    camera->registers[offset] = value;
  // Records the offset as the caller gave it, so a sensor write appears as 0x1A04 and the
  // selecting write before it as its own entry. Refused writes are not recorded.
  _registerWrites[camera->serial].emplace_back(offset, value);
  return kOk;
}

Result FakeCameraDriver::getCameraPropertyRangeEx(Context context, int property, PropertyRange* range)
{
  std::lock_guard<std::mutex> lock(_mutex);
  Camera* camera = openCamera(context);
  if (camera == nullptr)
    return kErrorFailed;
  // An unknown property is not an error here: the call succeeds with a default range, whereas
  // reading its value fails.
  const auto found = camera->properties.find(property);
  *range = found == camera->properties.end() ? PropertyRange() : found->second.range;
  return kOk;
}

Result FakeCameraDriver::getCameraProperty(Context context, int property, long* valueA, long* valueB,
                                           bool* autoMode)
{
  std::lock_guard<std::mutex> lock(_mutex);
  Camera* camera = openCamera(context);
  // Testing the count first keeps the square brackets from creating an empty property for an
  // unknown number.
  if (camera == nullptr || !camera->properties.count(property) || !camera->properties[property].readable)
    return kErrorFailed;
  const Property& p = camera->properties[property];
  *valueA = p.valueA;
  *valueB = p.valueB;
  *autoMode = p.flags.autoMode;
  return kOk;
}

Result FakeCameraDriver::getCameraPropertyEx(Context context, int property, PropertyFlags* flags, int* valueA,
                                             int* valueB)
{
  std::lock_guard<std::mutex> lock(_mutex);
  Camera* camera = openCamera(context);
  if (camera == nullptr || !camera->properties.count(property) || !camera->properties[property].readable)
    return kErrorFailed;
  const Property& p = camera->properties[property];
  *flags = p.flags;
  *valueA = p.valueA;
  *valueB = p.valueB;
  return kOk;
}

Result FakeCameraDriver::setCameraPropertyEx(Context context, int property, const PropertyFlags& flags,
                                             int valueA, int valueB)
{
  std::lock_guard<std::mutex> lock(_mutex);
  // The entry names the property and valueA only; the flags and valueB must be checked through
  // property().
  log("setCameraPropertyEx " + std::to_string(property) + "=" + std::to_string(valueA));
  Camera* camera = openCamera(context);
  if (camera == nullptr || !camera->properties.count(property) || camera->properties[property].refuseWrites)
    return kErrorFailed;
  Property& p = camera->properties[property];
  // Values are stored without comparing them with the range, and absValue is not adjusted to
  // match.
  p.flags = flags;
  p.valueA = valueA;
  p.valueB = valueB;
  return kOk;
}

Result FakeCameraDriver::getCameraAbsPropertyRange(Context context, int property, AbsPropertyRange* range)
{
  std::lock_guard<std::mutex> lock(_mutex);
  Camera* camera = openCamera(context);
  if (camera == nullptr)
    return kErrorFailed;
  // A property without absolute values is treated like an unknown one: success with a default
  // range.
  const auto found = camera->properties.find(property);
  *range = found == camera->properties.end() || !found->second.hasAbsolute ? AbsPropertyRange()
                                                                             : found->second.absRange;
  return kOk;
}

Result FakeCameraDriver::getCameraAbsPropertyEx(Context context, int property, PropertyFlags* flags, float* value)
{
  std::lock_guard<std::mutex> lock(_mutex);
  Camera* camera = openCamera(context);
  if (camera == nullptr || !camera->properties.count(property) || !camera->properties[property].readable ||
      !camera->properties[property].hasAbsolute)
    return kErrorFailed;
  const Property& p = camera->properties[property];
  *flags = p.flags;
  *value = p.absValue;
  return kOk;
}

Result FakeCameraDriver::setCameraAbsPropertyEx(Context context, int property, const PropertyFlags& flags,
                                                float value)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("setCameraAbsPropertyEx " + std::to_string(property));
  Camera* camera = openCamera(context);
  if (camera == nullptr || !camera->properties.count(property) || camera->properties[property].refuseWrites)
    return kErrorFailed;
  Property& p = camera->properties[property];
  p.flags = flags;
  p.absValue = value;
  return kOk;
}

Result FakeCameraDriver::getMemoryChannel(Context context, unsigned int* current, unsigned int* count)
{
  std::lock_guard<std::mutex> lock(_mutex);
  Camera* camera = openCamera(context);
  if (camera == nullptr)
    return kErrorFailed;
  *current = 0;
  *count = camera->memoryChannels;
  return kOk;
}

Result FakeCameraDriver::restoreFromMemoryChannel(Context context, unsigned int channel)
{
  std::lock_guard<std::mutex> lock(_mutex);
  log("restoreFromMemoryChannel " + std::to_string(channel));
  Camera* camera = openCamera(context);
  // Valid channels run from 0 to memoryChannels - 1, so with 2 channels, 0 and 1 pass and 2 is
  // refused. Success changes no camera value, and getMemoryChannel goes on reporting 0 as current.
  if (camera == nullptr || channel >= camera->memoryChannels || failing("restoreFromMemoryChannel"))
    return kErrorFailed;
  return kOk;
}

// Needs no lock, as it reads no member, and the literals it returns stay valid for the whole run.
const char* FakeCameraDriver::errorToString(Result error)
{
  switch (error) {
  case kOk:
    return "ok";
  case kErrorTimeout:
    return "timeout";
  case kErrorNotFound:
    return "not found";
  default:
    return "failed";
  }
}

// The counter is raised before use, so a count of 1 gives handle 0x110 and 2 gives 0x120.
Result FakeDialogLibrary::createContext(DialogContext* dialog)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.push_back("createContext");
  *dialog = reinterpret_cast<DialogContext>(static_cast<std::uintptr_t>(0x100 + 0x10 * ++_contexts));
  return kOk;
}

Result FakeDialogLibrary::destroyContext(DialogContext)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.push_back("destroyContext");
  // There is one shown flag for all dialog contexts, so destroying any of them hides the window.
  _shown = false; // the settings window goes with its context
  return kOk;
}

Result FakeDialogLibrary::initializeSettingsDialog(DialogContext, Context)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.push_back("initializeSettingsDialog");
  return kOk;
}

Result FakeDialogLibrary::getSettingsWindowState(DialogContext, bool* shown)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.push_back("getSettingsWindowState");
  *shown = _shown;
  return kOk;
}

Result FakeDialogLibrary::toggleSettingsWindowState(DialogContext, std::uintptr_t parentWindow)
{
  std::lock_guard<std::mutex> lock(_mutex);
  _calls.push_back("toggleSettingsWindowState " + std::to_string(parentWindow));
  // Flips the state whatever the parent window is; a caller that wants the window open must ask
  // getSettingsWindowState first.
  _shown = !_shown;
  return kOk;
}

std::vector<std::string> FakeDialogLibrary::calls() const
{
  std::lock_guard<std::mutex> lock(_mutex);
  return _calls;
}

namespace {
// Opening a library that is already loaded yields the same instance, so the accessor reaches the
// very fake that the code under test is using. The handle is not closed, which keeps the library
// loaded, and the returned pointer usable, after other holders close theirs. Null means that the
// file did not open or has no such accessor.
template <class Fake> Fake* fakeOfLibrary(const std::string& path, const char* accessor)
{
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr)
    return nullptr;
  auto* get = reinterpret_cast<Fake* (*)()>(::dlsym(handle, accessor));
  return get != nullptr ? get() : nullptr;
}
} // namespace

FakeCameraDriver* fakeDriverOfLibrary(const std::string& path)
{
  return fakeOfLibrary<FakeCameraDriver>(path, "pkTestCameraDriver");
}

FakeDialogLibrary* fakeDialogsOfLibrary(const std::string& path)
{
  return fakeOfLibrary<FakeDialogLibrary>(path, "pkTestDialogLibrary");
}

} // namespace platform::cameradriver
