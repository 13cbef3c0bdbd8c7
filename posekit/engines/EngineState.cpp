/*
 * Turns a run state and a head tracker state id into the public engine state by two nested
 * switches, and throws for a pair they don't list.
 */
#include "posekit/engines/EngineState.h"

#include "posekit/engines/EngineCodes.h"
#include "posekit/engines/EngineError.h"

namespace ov::engine {

namespace {

// Never returns, so the switch branches that call it need no return value after them.
[[noreturn]] void raiseInvalidState()
{
  throw EngineError("Engine is in an invalid state", code::kInvalidState,
                    Debug::CodeLocation(__LINE__, __FILE__, "ov::engine::HeadTrackerEngineV2::state"));
}

} // namespace

int headTrackerEngineState(int run_state, int head_tracker_state)
{
  switch (run_state) {
  case run_state::kNotInitialized:
    return engine_state::kUninitialized;
  case run_state::kRawRecording:
    return engine_state::kRawRecording;
  case run_state::kInitialized:
    // Only this run state looks at the tracker id; run states 0 and 2 have returned by now.
    switch (head_tracker_state) {
    case 0: // idle
    case 1: // brightness control
      return engine_state::kIdle;
    case 2: // auto-initialisation
      return engine_state::kInitializing;
    case 3: // search
      return engine_state::kSearching;
    case 4: // tracking
      return engine_state::kTracking;
    default:
      raiseInvalidState();
    }
  default:
    raiseInvalidState();
  }
}

} // namespace ov::engine
