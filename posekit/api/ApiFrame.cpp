#include "posekit/api/ApiFrame.h"

#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"
#include "posekit/foundation/InternalException.h"

#include <cstdio>
#include <exception>
#include <new>

// The codes that engine errors carry are the interface's own.
static_assert(ov::engine::code::kNotPossible == OV_API_RC_NOT_POSSIBLE);
static_assert(ov::engine::code::kInvalidArgument == OV_API_RC_INVALID_ARGUMENT);
static_assert(ov::engine::code::kCpuInadequate == OV_API_RC_CPU_INADEQUATE);
static_assert(ov::engine::code::kCameraNotFound == OV_API_RC_CAMERA_NOT_FOUND);
static_assert(ov::engine::code::kInvalidState == OV_API_RC_INVALID_STATE);
static_assert(ov::engine::code::kUnknownError == OV_API_RC_UNKNOWN_ERROR);

namespace ov::miravue {

namespace {

std::atomic<bool> g_initialized{false};
thread_local bool t_insideClientCallback = false;

void logLine(const ApiSite& site, const std::string& text) noexcept
{
  try {
    const std::string function = site.function();
    Debug::logMessage(text, Debug::CodeLocation(site.line(), site.file(), function.c_str()));
  }
  catch (...) {
    // Nothing to tell it with: the call's code stands on its own.
  }
}

} // namespace

std::recursive_mutex& apiMutex()
{
  // Never destroyed: an exported function called from an exit handler or from
  // a destructor that runs after this unit's statics still finds it.
  static std::recursive_mutex* const mutex = new std::recursive_mutex;
  return *mutex;
}

bool apiInitialized() noexcept { return g_initialized.load(std::memory_order_acquire); }

void setApiInitialized(bool initialized) noexcept
{
  g_initialized.store(initialized, std::memory_order_release);
}

std::string ApiSite::function() const
{
  return Debug::Private::qualifiedFunctionName(_prettyFunction);
}

void ApiSite::warn(const std::string& message) const noexcept
{
  try {
    logLine(*this, "WARNING: " + message);
  }
  catch (...) {
  }
}

void ApiSite::note(const std::string& message) const noexcept { logLine(*this, message); }

ovReturnCode ladderCode(const ApiSite& site) noexcept
{
  // The first matching clause wins: every type below derives from std::exception,
  // and the fatal program error is the base of the older family's other errors,
  // the engine error among them.
  try {
    throw;
  }
  catch (const ov::engine::EngineError& error) {
    site.warn(error.what());
    return error.code();
  }
  catch (const Debug::FatalProgramError& error) {
    site.warn(error.what());
    return OV_API_RC_UNKNOWN_ERROR;
  }
  catch (const ov::exception::InternalException& error) {
    site.warn(error.what());
    return OV_API_RC_INTERNAL_EXCEPTION;
  }
  catch (const std::bad_alloc& error) {
    site.warn(error.what());
    return OV_API_RC_OUT_OF_MEMORY;
  }
  catch (const std::exception& error) {
    site.warn(error.what());
    return OV_API_RC_STD_EXCEPTION;
  }
  catch (...) {
    site.warn("Unknown error");
    return OV_API_RC_UNKNOWN_ERROR;
  }
}

void reportNotInitialized() noexcept
{
  std::fputs("WARNING - API is not initialized.\n", stderr);
}

bool insideClientCallback() noexcept { return t_insideClientCallback; }

ClientCallbackScope::ClientCallbackScope() noexcept : _previous(t_insideClientCallback)
{
  t_insideClientCallback = true;
}

ClientCallbackScope::~ClientCallbackScope() { t_insideClientCallback = _previous; }

ApiLock::ApiLock() { take(); }

void ApiLock::take()
{
  std::recursive_mutex& mutex = apiMutex();
  if (t_insideClientCallback) {
    _owns = mutex.try_lock();
  }
  else {
    mutex.lock();
    _owns = true;
  }
}

ovReturnCode ApiLock::refuseBusy(const ApiSite& site) noexcept
{
  site.warn("Interface is busy: function cannot wait for it inside a callback");
  return OV_API_RC_NOT_POSSIBLE;
}

ovReturnCode requireCondition(const ApiSite& site, bool holds, const char* condition)
{
  if (holds)
    return OV_API_RC_OK;
  site.warn(std::string("Precondition failure: ") + condition);
  return OV_API_RC_INVALID_ARGUMENT;
}

ovReturnCode checkMainThread(const ApiSite& site) noexcept
{
  if (Thread::ThreadRegistry::callingThreadIsMain())
    return OV_API_RC_OK;
  site.warn("Function can only be called by main thread");
  return OV_API_RC_NOT_POSSIBLE;
}

} // namespace ov::miravue
