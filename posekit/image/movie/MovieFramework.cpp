/*
 * Counts the start-up calls made in the process and answers from that count whether the movie
 * framework runs. isMovieFrameworkAvailable goes through attemptInitializeMovieFramework and
 * initialize down to the counter, and keeps the first boolean that comes back. Both states are
 * atomics, so they can be read without a lock. bestImageCode stands apart from the start-up and
 * depends on its arguments alone.
 */
#include "posekit/image/movie/MovieFramework.h"

#include "posekit/diagnostics/CodeLocation.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/foundation/TaggedException.h"

#include <atomic>

namespace ov::image::io::movie {

namespace {
std::atomic<int> g_initializationCount{0};
// -1 while no attempt has returned, else its result.
std::atomic<int> g_available{-1};
} // namespace

void initializeQuickTimeMainThread()
{
  // The media layer has nothing to start: the count alone says the framework runs.
  g_initializationCount.fetch_add(1, std::memory_order_acq_rel);
}

bool isQuickTimeInitialized() noexcept
{
  return initializationCount() > 0;
}

void initialize()
{
  try {
    initializeQuickTimeMainThread();
  } catch (const ov::exception::detail::Exception<QuickTimeException>& e) {
    ov::exception::IOException wrapped(e.message(), OV_SOURCE_LOCATION());
    wrapped.setCause(e);
    throw wrapped;
  }
}

bool isInitialized() noexcept
{
  return isQuickTimeInitialized();
}

int initializationCount() noexcept
{
  return g_initializationCount.load(std::memory_order_acquire);
}

bool attemptInitializeMovieFramework()
{
  // Asked before the thread test, so that another thread gets true once the framework runs instead
  // of a FatalProgramError.
  if (isInitialized())
    return true;
  if (!Thread::ThreadRegistryHolder::instance().isMainThread())
    throw Debug::FatalProgramError("Fatal Error",
                                   "Precondition failure: TheThreadRegistry.isMainThread()",
                                   "Thread::ThreadRegistrySingleton::instance().isMainThread()",
                                   DEBUG_CODE_LOCATION);
  try {
    initialize();
    return isInitialized();
  } catch (const ov::exception::IOException& e) {
    Debug::logMessage(e.message(), DEBUG_CODE_LOCATION);
    return false;
  }
}

bool isMovieFrameworkAvailable()
{
  const int known = g_available.load(std::memory_order_acquire);
  if (known >= 0)
    return known == 1;
  // A throwing attempt stores nothing: the next call tries again.
  const bool available = attemptInitializeMovieFramework();
  // Not reached when the attempt throws: a first call from a thread other than the main one leaves
  // -1 here, and a later call on the main thread can still store 1.
  g_available.store(available ? 1 : 0, std::memory_order_release);
  return available;
}

ImageCode bestImageCode(std::uint32_t codec, std::int16_t depth) noexcept
{
  if (codec != RAW_CODEC)
    return RGB_24U;
  // Depth 24 takes the default, as does a negative depth such as 0x8021, which arrives as -32735.
  switch (depth) {
  case 1:
  case 33: return BIT;
  case 32: return ARGB_32U;
  case 40: return GRAY_8U;
  default: return RGB_24U;
  }
}

} // namespace ov::image::io::movie
