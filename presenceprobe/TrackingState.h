#pragma once
// The tracking state the wizard and the test pattern share. Process-wide;
// bound to the user-interface thread.

namespace presenceprobe {

enum TrackState : int {
  /// Not waiting: before the start, after the end or the time-out.
  TS_UNTRACKED = 0,
  /// Waiting for the first tracked head.
  TS_START_TRACKING = 1,
  /// Head tracked, 3D output on, pattern shown.
  TS_TRACKED = 2,
  /// Head lost while the pattern is shown.
  TS_LOST = 3,
  /// The user pressed Enter in the pattern.
  TS_SAVE = 4,
  /// The user pressed Escape in the pattern (also entered after saving).
  TS_CLOSE = 5,
};

int trackingState();
void setTrackingState(int state);

} // namespace presenceprobe
