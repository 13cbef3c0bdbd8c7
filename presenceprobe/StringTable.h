#pragma once
// The dialog library's own string table: the texts the tuning dialogs show
// when no language of the language table is current.

#include <QString>

namespace presenceprobe {

/// Ids of the string table.
enum StringId : int {
  IDS_START = 6010,
  IDS_NEXT = 6011,
  IDS_SET = 6012,
  IDS_FINISH = 6013,
  IDS_MODE_INTRODUCTION = 6014,
  IDS_WIZARD_INTRODUCTION = 6015,
  IDS_SIT_BEFORE_COMPUTER = 6016,
  IDS_FACE_TRACKED = 6017,
  IDS_CLOSE_RIGHT_EYE = 6018,
  IDS_CLOSE_LEFT_EYE = 6019,
  IDS_BASIC_ADJUSTMENT = 6020,
  IDS_ADJUST_RED_ONE = 6021,
  IDS_ADJUST_GREEN_TWO = 6022,
  IDS_ADJUST_RED_SCREEN = 6023,
  IDS_ADJUST_GREEN_SCREEN = 6024,
  IDS_DONE = 6025,
  IDS_OK = 6026,
  IDS_TRACKING_TIMEOUT = 6027,
  IDS_ANOTHER_INSTANCE = 6028,
};

/// The built-in text of id; the empty string for an id the table lacks.
QString builtInString(int id);

} // namespace presenceprobe
