/*
 * Keeps one mode per thread: enter() stores it only while it is still None and afterwards merely
 * compares, so the first mode a thread enters holds until the thread ends.
 */
#include "platform/apartment/Apartment.h"

#include <cassert>

namespace platform::apartment {

namespace {
thread_local Mode threadMode = Mode::None;
}

Result enter(Mode mode)
{
  assert(mode != Mode::None);
  if (threadMode == Mode::None) {
    threadMode = mode;
    return Result::Entered;
  }
  return threadMode == mode ? Result::AlreadyEntered : Result::ChangedMode;
}

Mode currentMode() { return threadMode; }

const char* modeName(Mode mode)
{
  switch (mode) {
  case Mode::SingleThreaded: return "STA";
  case Mode::MultiThreaded: return "MTA";
  case Mode::None: break;
  }
  return "NONE";
}

} // namespace platform::apartment
