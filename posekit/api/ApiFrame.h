#pragma once
// The frame that every exported function of the C interface runs its body in.
//
//   ovReturnCode ovThingDoIt(ovThingHandle thing, int* out)
//   {
//     const ApiSite site = OV_API_SITE;
//     return ov::miravue::fullFrame(site, [&]() -> ovReturnCode {
//       if (ovReturnCode rc = checkPointer(site, out))
//         return rc;
//       ...
//       return OV_API_RC_OK;
//     });
//   }
//
// The full frame, in order: the interface lock apiMutex for the whole call; the
// not-initialised refusal (-18, its line on standard error, nothing logged); the
// calling thread's x87 precision at 53 bits; the body, whose argument checks log
// "WARNING: " + their message and return their code. The precision guard and the
// lock are local to the guarded block, so both are undone before the catch ladder
// turns an exception into a code and logs it:
//
//   ov::engine::EngineError          its own code
//   Debug::FatalProgramError         -13 (also ProgramError and every Error<Tag>)
//   ov::exception::InternalException -15
//   std::bad_alloc                   -5
//   std::exception                   -12
//   anything else                    -13, "Unknown error"
//
// Each family names its variant:
//   fullFrame          lock, initialised check, precision, ladder: the default
//   unlockedFrame      no lock: the body's state lives in registries with locks of their own
//   lockedFrame        lock and ladder only: no initialised check, no precision guard
//   initFrame          ovAPIInit's: lock and ladder, no initialised check, no precision guard
//   quitFrame          ovAPIQuit's: lock outside the ladder, silent 0 while not initialised,
//                      -1 inside a client callback
//   ladderFrame        ladder only; also the thin wrappers, whose routine runs a frame of its own
//   frameWithoutLadder full frame for a body that cannot throw
//   (none)             no frame at all
//
// Inside a client callback (a ClientCallbackScope on the thread) an export takes
// apiMutex only if it is free at once; otherwise it answers -1 with the warning
// "Interface is busy: function cannot wait for it inside a callback", since the
// thread holding the lock may be waiting for the very pipe that runs the callback.
// An export that gives the lock up while it waits takes it back the same way, and
// answers the same -1 when it cannot.
//
// Thread-safe: the frames serialise the locked calls on apiMutex; the precision
// guard touches only the calling thread.

#include "posekit/ov_api.h"
#include "posekit/foundation/FpuPrecisionScope.h"

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <type_traits>

namespace ov::miravue {

/// The process-wide recursive interface lock. Made on first use and never
/// destroyed, so a call from an exit handler still finds it.
std::recursive_mutex& apiMutex();

/// Set by interface initialisation, cleared as the last step of shut-down.
bool apiInitialized() noexcept;
void setApiInitialized(bool initialized) noexcept;

/// Where an export (or an internal routine with a frame of its own) logs from:
/// its line, file and function. The function is the export's own name, or the
/// qualified name of an internal routine.
class ApiSite
{
public:
  constexpr ApiSite(int line, const char* file, const char* prettyFunction) noexcept
      : _line(line), _file(file), _prettyFunction(prettyFunction)
  {
  }

  /// The function's name: "ovAPIInit", "ov::miravue::engineCreateWithCameraInternal".
  std::string function() const;
  /// Logs "WARNING: " + message. Never throws: a failure to log is dropped.
  void warn(const std::string& message) const noexcept;
  /// Logs the message without the prefix ("Ok", "Cleaning up"). Never throws.
  void note(const std::string& message) const noexcept;

  int line() const noexcept { return _line; }
  const char* file() const noexcept { return _file; }

private:
  int _line;
  const char* _file;
  const char* _prettyFunction;
};

/// The site of the function it is written in.
#define OV_API_SITE ::ov::miravue::ApiSite(__LINE__, __FILE__, __PRETTY_FUNCTION__)

// ---- Pieces of the frames ----

/// The code of the exception in flight, logged as the ladder says. Call only
/// inside a catch block.
ovReturnCode ladderCode(const ApiSite& site) noexcept;

/// Writes the not-initialised line to standard error.
void reportNotInitialized() noexcept;

/// Whether the calling thread runs a client callback (see ClientCallbackScope).
bool insideClientCallback() noexcept;

/// Marks the calling thread as running a client callback for its lifetime; the
/// callback adapters put one around each call of a client's function.
class ClientCallbackScope
{
public:
  ClientCallbackScope() noexcept;
  ~ClientCallbackScope();
  ClientCallbackScope(const ClientCallbackScope&) = delete;
  ClientCallbackScope& operator=(const ClientCallbackScope&) = delete;

private:
  bool _previous;
};

/// Scoped hold of apiMutex. Waits for it, except inside a client callback,
/// where it takes the lock only when that is free at once.
class ApiLock
{
public:
  ApiLock();
  ~ApiLock()
  {
    if (_owns)
      apiMutex().unlock();
  }
  ApiLock(const ApiLock&) = delete;
  ApiLock& operator=(const ApiLock&) = delete;

  bool owns() const noexcept { return _owns; }
  /// Gives up the level this lock holds while wait runs, then takes it back as the
  /// constructor did: inside a client callback only when it is free at once. False when it
  /// was not taken back; the lock then owns nothing, and the caller answers refuseBusy.
  template <class Wait>
  bool releasedDuring(Wait&& wait)
  {
    if (_owns) {
      apiMutex().unlock();
      _owns = false;
    }
    wait();
    take();
    return _owns;
  }
  /// Logs the busy warning and gives -1; for a lock that was not taken.
  static ovReturnCode refuseBusy(const ApiSite& site) noexcept;

private:
  void take();

  bool _owns = false;
};

// ---- The variants ----

template <class Body>
ovReturnCode ladderFrame(const ApiSite& site, Body&& body) noexcept
{
  try {
    return body();
  }
  catch (...) {
    return ladderCode(site);
  }
}

/// A body that takes an ApiLock& is given the frame's lock, to give up while it waits
/// (ApiLock::releasedDuring).
template <class Body>
ovReturnCode frameWithoutLadder(const ApiSite& site, Body&& body)
{
  ApiLock lock;
  if (!lock.owns())
    return ApiLock::refuseBusy(site);
  if (!apiInitialized()) {
    reportNotInitialized();
    return OV_API_RC_NOT_INITIALIZED;
  }
  ov::platform::FpuPrecisionScope precision(ov::platform::FPU_PRECISION_53);
  if constexpr (std::is_invocable_v<Body&, ApiLock&>)
    return body(lock);
  else
    return body();
}

template <class Body>
ovReturnCode fullFrame(const ApiSite& site, Body&& body) noexcept
{
  return ladderFrame(site, [&]() -> ovReturnCode { return frameWithoutLadder(site, body); });
}

template <class Body>
ovReturnCode unlockedFrame(const ApiSite& site, Body&& body) noexcept
{
  return ladderFrame(site, [&]() -> ovReturnCode {
    if (!apiInitialized()) {
      reportNotInitialized();
      return OV_API_RC_NOT_INITIALIZED;
    }
    ov::platform::FpuPrecisionScope precision(ov::platform::FPU_PRECISION_53);
    return body();
  });
}

template <class Body>
ovReturnCode lockedFrame(const ApiSite& site, Body&& body) noexcept
{
  return ladderFrame(site, [&]() -> ovReturnCode {
    ApiLock lock;
    if (!lock.owns())
      return ApiLock::refuseBusy(site);
    return body();
  });
}

template <class Body>
ovReturnCode initFrame(const ApiSite& site, Body&& body) noexcept
{
  return lockedFrame(site, body);
}

template <class Body>
ovReturnCode quitFrame(const ApiSite& site, Body&& body) noexcept
{
  // Shut-down destroys the engines and file trackers whose threads run the callbacks, and
  // the adapters and records a callback in progress stands on.
  if (insideClientCallback()) {
    site.warn("Function cannot be called from inside a callback");
    return OV_API_RC_NOT_POSSIBLE;
  }
  // The lock is outside the ladder: a clause runs with it held.
  ApiLock lock;
  if (!lock.owns())
    return ApiLock::refuseBusy(site);
  if (!apiInitialized())
    return OV_API_RC_OK;
  return ladderFrame(site, body);
}

// ---- Common argument checks: 0 when passed, else the logged refusal ----

/// "NULL pointer passed.", -2.
inline ovReturnCode checkPointer(const ApiSite& site, const void* pointer) noexcept
{
  if (pointer)
    return OV_API_RC_OK;
  site.warn("NULL pointer passed.");
  return OV_API_RC_INVALID_ARGUMENT;
}

/// The null checks of the pointers, in argument order: the first null one is refused.
inline ovReturnCode checkPointers(const ApiSite& site, std::initializer_list<const void*> pointers) noexcept
{
  for (const void* pointer : pointers)
    if (ovReturnCode rc = checkPointer(site, pointer))
      return rc;
  return OV_API_RC_OK;
}

/// "Precondition failure: " + condition, -2, unless it holds.
ovReturnCode requireCondition(const ApiSite& site, bool holds, const char* condition);

/// "Function can only be called by main thread", -1, on any thread but the
/// interface's main thread (the one that first initialised the diagnostics).
ovReturnCode checkMainThread(const ApiSite& site) noexcept;

/// The name of a handle type in the common messages.
template <class Handle>
struct HandleName;
#define OV_API_HANDLE_NAME(Handle)                                                                 \
  template <>                                                                                      \
  struct HandleName<Handle> {                                                                      \
    static constexpr const char* text = #Handle;                                                   \
  };
OV_API_HANDLE_NAME(ovEngineHandle)
OV_API_HANDLE_NAME(ovCameraHandle)
OV_API_HANDLE_NAME(ovImageHandle)
OV_API_HANDLE_NAME(ovStringHandle)
OV_API_HANDLE_NAME(ovVideoDisplayHandle)
OV_API_HANDLE_NAME(ovFileTrackerHandle)
#undef OV_API_HANDLE_NAME

/// "Invalid <handle type>.", -2, unless the registry holds the handle (a null
/// handle never is).
template <class Registry>
ovReturnCode checkHandle(const ApiSite& site, const Registry& registry,
                         typename Registry::HandleType handle)
{
  if (registry.exists(handle))
    return OV_API_RC_OK;
  site.warn(std::string("Invalid ") + HandleName<typename Registry::HandleType>::text + ".");
  return OV_API_RC_INVALID_ARGUMENT;
}

/// For a creating function's out-handle: "NULL pointer passed." for a null
/// pointer; "<handle type> already created.", -2, when the handle it points to
/// names a registered object. Any other value is the function's to overwrite.
template <class Registry>
ovReturnCode checkNewHandle(const ApiSite& site, const Registry& registry,
                            const typename Registry::HandleType* out)
{
  if (ovReturnCode rc = checkPointer(site, out))
    return rc;
  if (!registry.exists(*out))
    return OV_API_RC_OK;
  site.warn(std::string(HandleName<typename Registry::HandleType>::text) + " already created.");
  return OV_API_RC_INVALID_ARGUMENT;
}

} // namespace ov::miravue
