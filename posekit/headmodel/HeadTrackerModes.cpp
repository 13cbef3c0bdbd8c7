/*
 * Answers whether a move between two tracker states is allowed, from two 5 by 5 tables filled at
 * construction. Rows are the starting state, columns the target.
 */
#include "posekit/headmodel/HeadTrackerModes.h"

namespace HeadTrackerPack {

HeadTrackerModes::HeadTrackerModes()
    : _modeTable{
          1, 1, 1, 1, 0, // IDLE
          1, 1, 1, 1, 0, // BRIGHTNESS_CONTROL
          1, 1, 1, 0, 0, // AUTO_INIT
          1, 1, 0, 1, 0, // SEARCH
          1, 1, 0, 1, 1, // TRACK
      }
{
  _stateTable = _modeTable;
  _stateTable[2 * numModes + 3] = 1; // AUTO_INIT -> SEARCH: initialisation done
  _stateTable[3 * numModes + 4] = 1; // SEARCH -> TRACK: the head was found
}

void HeadTrackerModes::checkId(int id)
{
  if (id < 0 || id >= numModes)
    throw Exception(ov::string::String("Invalid ID"), OV_SOURCE_LOCATION());
}

bool HeadTrackerModes::isModeTransitionAllowed(int from, int to) const
{
  checkId(from);
  checkId(to);
  // Ids are checked first, as they form the index directly: TRACK to AUTO_INIT reads 4 * 5 + 2 =
  // 22, which is 0, so it is refused.
  return _modeTable[static_cast<std::size_t>(from * numModes + to)] != 0;
}

bool HeadTrackerModes::isStateTransitionAllowed(int from, int to) const
{
  checkId(from);
  checkId(to);
  return _stateTable[static_cast<std::size_t>(from * numModes + to)] != 0;
}

} // namespace HeadTrackerPack
