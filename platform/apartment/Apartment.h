#pragma once
// Stand-in for the per-thread COM apartment. Nothing on Linux needs one: the
// apartment is only recorded, so the first entry of a thread succeeds, a second
// entry in the same mode is told that it is already there, and an entry in the
// other mode is refused the way COM refuses a change of mode.
//
// Thread-safe; every thread has its own record, which lives as long as the thread.

namespace platform::apartment {

enum class Mode { None, SingleThreaded, MultiThreaded };

enum class Result {
  Entered,        ///< first entry of the thread (S_OK)
  AlreadyEntered, ///< the thread was already in this mode (S_FALSE)
  ChangedMode     ///< the thread is in the other mode and stays there
};

/// Enters the calling thread into an apartment of the given mode.
/// Requires: mode is not Mode::None.
Result enter(Mode mode);

/// The mode the calling thread has entered, Mode::None when it has not.
Mode currentMode();

/// "STA", "MTA" or "NONE".
const char* modeName(Mode mode);

} // namespace platform::apartment
