#pragma once
// Puts the calling thread into its apartment: the registered main thread into
// the single-threaded one, every other thread into the multi-threaded one. A
// thread that is already in the other kind keeps it and a warning is logged.
//
// One object per thread that needs it (worker threads keep one on their stack);
// the main thread's is process-wide. There is no leaving an apartment.

#include "posekit/diagnostics/SingletonHolder.h"

namespace Platform::Private {

class WinComInitializer {
public:
  WinComInitializer();
  WinComInitializer(const WinComInitializer&) = delete;
  WinComInitializer& operator=(const WinComInitializer&) = delete;

  /// Whether this object's entry into the apartment succeeded.
  bool isInitialized() const { return _initialized; }

private:
  bool _initialized = false;
};

using WinComInitializerHolder =
    Pattern::Singleton::SingletonHolder<WinComInitializer, Pattern::Singleton::AfterCritical>;

} // namespace Platform::Private
