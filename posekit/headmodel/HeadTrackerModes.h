#pragma once
// HeadTrackerPack::HeadTrackerModes: the two fixed transition tables of the
// head tracker's five states. Modes and states share one id space (0 IDLE,
// 1 BRIGHTNESS_CONTROL, 2 AUTO_INIT, 3 SEARCH, 4 TRACK): the mode table says
// which mode a client may request from the current one, the state table which
// state the tracker may enter by itself. The state table is the mode table
// with AUTO_INIT -> SEARCH and SEARCH -> TRACK allowed too, so the tracker
// reaches SEARCH and TRACK only by its own progress.
//
// A small value without shared state; built where it is asked.

#include "posekit/foundation/TaggedException.h"

#include <array>
#include <cstdint>

namespace HeadTrackerPack {

class HeadTrackerModes
{
public:
  /// Thrown for an id outside 0 to 4: "An internal error has occured: Invalid ID".
  using Exception = ov::exception::detail::Exception<HeadTrackerModes>;

  static constexpr int numModes = 5;

  HeadTrackerModes();

  /// Whether a client may request mode `to` while in mode `from`.
  /// - throws: Exception "Invalid ID" for either id outside 0 to 4.
  bool isModeTransitionAllowed(int from, int to) const;
  /// Whether the tracker may go from state `from` to state `to` by itself.
  /// - throws: as isModeTransitionAllowed.
  bool isStateTransitionAllowed(int from, int to) const;

  /// - throws: Exception "Invalid ID" for an id outside 0 to 4.
  static void checkId(int id);

private:
  std::array<std::uint8_t, numModes * numModes> _modeTable{};
  std::array<std::uint8_t, numModes * numModes> _stateTable{};
};

} // namespace HeadTrackerPack
