/*
 * Runs a call and logs an exception that leaves it before passing on the same exception object;
 * the fatal kind has its own branch because it may also have to be shown.
 */
#include "posekit/diagnostics/RunInsideHandler.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <exception>

namespace Debug {

void runInsideHandler(const std::function<void()>& body)
{
  try {
    body();
  } catch (FatalProgramError& error) {
    logMessage(error.what(), DEBUG_CODE_LOCATION);
    // An error already shown further in is not shown again.
    if (!error.wasShown())
      error.showProgramError(nullptr);
    throw;
  } catch (const std::exception& error) {
    // The library's internal exceptions are standard exceptions too.
    logMessage(error.what(), DEBUG_CODE_LOCATION);
    throw;
  } catch (...) {
    logMessage("Unknown exception caught", DEBUG_CODE_LOCATION);
    throw;
  }
}

} // namespace Debug
