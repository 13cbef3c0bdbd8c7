#pragma once
// Private to posekit/diagnostics: running one slot call where no error may
// pass on, such as a queued call on the thread that serves the queue, or a
// call from inside Qt.

#include <functional>

namespace Pattern::detail {

/// Runs the call. An error escaping it is logged as "WARNING: " + family +
/// " caught in signal/slot " + connectionName + ": " + its text (families
/// "NonFatalProgramError", "FatalProgramError", "std::exception", "unknown
/// exception"), with the code location of the caller's function; an error
/// while logging is swallowed. The caller goes on (a serving thread with its next call).
void runSlotCall(const std::function<void()>& call, const char* connectionName, int line,
                 const char* file, const char* prettyFunction) noexcept;

} // namespace Pattern::detail

#define PATTERN_RUN_SLOT_CALL(call, connectionName)                                                \
  ::Pattern::detail::runSlotCall((call), (connectionName), __LINE__, __FILE__, __PRETTY_FUNCTION__)
