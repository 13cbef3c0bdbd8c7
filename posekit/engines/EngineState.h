#pragma once
// The public state of an engine (ov::engine::engine_state) as a function of
// its run state and, for the head tracking engine, the head tracker's current
// state id (0 idle, 1 brightness control, 2 auto-initialisation, 3 search,
// 4 tracking). Note the crossing: search gives 6, tracking 5.

namespace ov::engine {

/// - run state 0 gives 1, run state 2 gives 3; run state 1 gives 2 for tracker state
///   0 or 1, 4 for 2, 6 for 3 and 5 for 4.
/// - throws EngineError -11 "Engine is in an invalid state" for a run state outside 0
///   to 2, and in run state 1 for a tracker state outside 0 to 4.
int headTrackerEngineState(int run_state, int head_tracker_state);

/// The shared definitions of EngineInterface::isValid and isRunning.
constexpr bool isValidEngineState(int state) noexcept { return state > 1; }
constexpr bool isRunningEngineState(int state) noexcept { return state > 2; }

} // namespace ov::engine
