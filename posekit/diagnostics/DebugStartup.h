#pragma once
// Start-up of the diagnostics of both layers, made once by the library's
// initialisation: the foundation, the OpenMP defaults, the run log, the
// listeners of the debug logger, the newer layers' log messages redirected
// into the debug logger, the main thread, message boxes, the run-log folder of
// the product and the crash-report folder.
//
// Call from the thread that initialises the library; it becomes the main
// thread. No lock of its own: not for concurrent calls.

#include "posekit/foundation/Signal.h"
#include "posekit/foundation/String.h"

#include <string>

class QString;

namespace Debug {

using LineSlot = ov::pattern::signalslot::Slot<void(const std::string&)>;
using QtLineSlot = ov::pattern::signalslot::Slot<void(const QString&)>;

/// Brings the diagnostics up; true at once when that was done before.
/// - productName names the folder of the run logs and of the crash reports:
///   <XDG data home>/Orvane/<productName>/Run Logs.
/// - interactive: whether message boxes may be shown.
/// - disableFileLogging: switches logging to file off, else on.
/// - lineSlot, qtLineSlot: connected (directly) to the debug logger's line
///   signals when given; they must outlive the connection.
/// Messages of the newer layers logged meanwhile reach the slots afterwards,
/// in order. False when another thread is the registered main thread, when
/// the product's run-log folder cannot be made or the crash-report folder
/// cannot be written; a later call may try again.
/// Raises Debug::FatalProgramError when logging to file is on and the run log
/// cannot be opened.
bool initialize(const ov::string::String& productName, bool interactive, bool disableFileLogging,
                const LineSlot* lineSlot = nullptr, const QtLineSlot* qtLineSlot = nullptr);

/// Whether initialize has succeeded.
bool isInitialized();

/// The product name given to initialize (empty before).
ov::string::String productName();

/// Sets the run log's folder, file-name prefix and time-stamp format (see
/// Private::DebugLogger::setLogfilePath), then chooses the crash-report
/// folder there. Returns whether that folder could take crash reports; false
/// when the run-log folder could not be set.
bool setLogFileDirectory(const QString& folder, const QString& prefix, int format);

} // namespace Debug
