/*
 * Enters the apartment whose mode follows from whether the calling thread is the registered main
 * thread, so the main thread must be registered before it constructs its object.
 */
#include "posekit/diagnostics/WinComInitializer.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "platform/apartment/Apartment.h"

namespace Platform::Private {

WinComInitializer::WinComInitializer()
{
  namespace apartment = ::platform::apartment;
  const apartment::Mode mode = Thread::ThreadRegistry::callingThreadIsMain()
                                   ? apartment::Mode::SingleThreaded
                                   : apartment::Mode::MultiThreaded;
  // Every result except ChangedMode counts as success; on ChangedMode the object stays
  // uninitialized and the constructor still returns normally.
  if (apartment::enter(mode) != apartment::Result::ChangedMode) {
    _initialized = true;
    return;
  }
  Debug::logMessage(std::string("WARNING: Cannot change the COM thread mode after it is set. Tried to intialize it to ") +
                        apartment::modeName(mode),
                    DEBUG_CODE_LOCATION);
}

} // namespace Platform::Private
