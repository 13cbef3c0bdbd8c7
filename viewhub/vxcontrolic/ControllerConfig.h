#pragma once
// The display controller stand-in's constants and the reader of its
// configuration text.

#include <cstddef>
#include <string>
#include <string_view>

namespace viewhub::vxcontrolic {

/// The constants the controller answers, at their defaults.
struct ControllerConstants
{
  float f = 3000.0f;
  float a = 10.0f;
  float cot = 0.0f;
  float t0 = 0.1f;
  float xoff = 0.0f;
  float pitch = 0.0f;
  float xoffAdd = 0.0f;
  int viewNum = 2;
  double rangeMin = 0.4;
  double rangeMax = 1.0;
  double prediction = 20.0;
  double fx = 600.0;
  double fy = 600.0;
  double px = 320.0;
  double py = 240.0;
  double skew = 0.0;
  double k1 = 0.0;
  double resw = 640.0;
  double resh = 480.0;
  int version = 1;
  /// One line per refresh on standard error.
  bool log = false;
};

/// How much of the configuration file is read.
inline constexpr std::size_t kMaxConfigBytes = 64 * 1024;

/// Applies each "name=value" line of text to constants. Names are matched
/// exactly; spaces and tabs around the name and the value are ignored, as is
/// a carriage return before the line's end. A line whose name is unknown, or
/// whose value is not wholly a finite number of the member's kind (integers
/// for ViewNum, Version and log), changes nothing. Numbers are read in the C
/// locale whatever the process's locale. Reentrant.
void applyConfigText(std::string_view text, ControllerConstants& constants);

/// The configuration file's path: $XDG_CONFIG_HOME/Vantex/vxcontrolic.conf,
/// else $HOME/.config/Vantex/vxcontrolic.conf; empty when neither is set.
std::string configFilePath();

/// The defaults with the file at configFilePath() applied; only its first
/// kMaxConfigBytes are read, and a line cut there is left out.
ControllerConstants readControllerConstants();

} // namespace viewhub::vxcontrolic
