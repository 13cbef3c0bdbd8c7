#pragma once
// Private to posekit/cameras: camfovs.txt, the approximate horizontal field
// of view per camera model, and the process-wide table read from it.
//
// The file: one entry per line, the model name (which may hold blanks), one
// blank, the field of view in degrees as a decimal number; a line is split at
// its last blank. Numbers are read and written without the locale. Lines end
// in "\n"; a "\r" before it is ignored. A line without a blank, with its only
// blank first, without a number after the blank, or with a value that is not
// strictly between 0 and 180 degrees is skipped; of two lines for one model
// the later one holds.

#include "posekit/foundation/String.h"

#include <map>
#include <string>
#include <string_view>

namespace CameraPack::detail {

using FovTable = std::map<ov::string::String, float>;

/// 0 < degrees < 180.
bool isValidFov(float degrees) noexcept;

/// The entries of a file's bytes (8-bit names taken as Latin-1).
FovTable parseFovTable(std::string_view text);
/// The file's bytes: one line per entry in table order, the value in general notation with
/// up to 6 significant digits (all that it needs when 6 would round it out of the range).
std::string formatFovTable(const FovTable& table);

// The process-wide table over camfovs.txt in the common maker folder. Each call
// runs under the table's lock. An empty table is read from the file at the next
// call (so a missing file is looked for again and never created by a lookup).

/// The model's field of view, or 55.0 when the table does not hold it.
float tableFov(const ov::string::String& model);
/// Records the model's field of view: added when the model is new, replaced when it differs
/// from the stored value by more than 0.1 degrees, and the file rewritten in either case;
/// otherwise nothing changes. A value outside (0, 180) is not recorded, and nothing is
/// without the common data folder.
void recordFov(const ov::string::String& model, float degrees);
/// Empties the table, so that the next call reads the file again.
void forgetFovTable();

} // namespace CameraPack::detail
