#pragma once
// Eye ids of the output records. Every per-eye quantity is stored right eye
// first.

#include <string>

namespace ov::eod {

inline constexpr int RIGHT_EYE = 0;
inline constexpr int LEFT_EYE = 1;
inline constexpr int BOTH_EYES = 2;

/// Whether the id names one eye (RIGHT_EYE or LEFT_EYE), the index of the
/// per-eye arrays.
constexpr bool isSingleEye(int eye_id)
{
  return eye_id == RIGHT_EYE || eye_id == LEFT_EYE;
}

/// "RIGHT EYE", "LEFT EYE" or "BOTH EYES", for text output.
/// Any other value throws std::invalid_argument.
std::string eyeIdName(int eye_id);

} // namespace ov::eod
