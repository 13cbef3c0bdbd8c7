#pragma once
// The tuning run behind CallXOff, with what it talks to made replaceable for
// tests: the tracking client, message boxes, system events and the name of
// the single-instance guard.
//
// Bound to the user-interface thread.

#include "presenceprobe/XOffDlg.h"

#include <cstdint>
#include <string>

namespace presenceprobe {

struct TuningEnvironment
{
  WizardServices wizard;
  /// The single-instance guard's semaphore.
  std::string guardName = "/Vantex Calibrix";
};

/// The libParallaxa.so client, message boxes, the desktop's events and the
/// program's own guard.
TuningEnvironment defaultTuningEnvironment();

/// The language id the table is asked for: 0x404 and 0x1404 become 0xC04.
std::uint16_t tuningLanguage(std::uint16_t language);

/// Which wizard ran, for the caller's records.
enum class TuningOutcome {
  /// Another run holds the guard: message 6028 was shown, no dialog opened.
  AnotherRunActive,
  /// The mode dialog was cancelled or closed.
  ModeCancelled,
  BasicWizard,
  IntermediateWizard,
  AdvancedWizard,
};

/// The tuning run of CallXOff, with a QApplication in place.
TuningOutcome runTuning(std::uint16_t language, const char16_t* suffix,
                        const TuningEnvironment& environment);

} // namespace presenceprobe
