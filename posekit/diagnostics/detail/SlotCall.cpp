/*
 * Runs a callable inside a noexcept boundary and turns whatever it throws into one warning line
 * sent through Debug::logMessage.
 */
#include "posekit/diagnostics/detail/SlotCall.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <exception>
#include <string>

namespace Pattern::detail {

void runSlotCall(const std::function<void()>& call, const char* connectionName, int line,
                 const char* file, const char* prettyFunction) noexcept
{
  // A call that succeeds returns from inside the try, so the logging below is reached only after a
  // catch has set family. For an unknown exception text stays empty.
  const char* family = nullptr;
  std::string text;
  try {
    call();
    return;
  } catch (const Debug::ProgramError& error) {
    family = "NonFatalProgramError";
    text = error.what();
  } catch (const Debug::FatalProgramError& error) {
    family = "FatalProgramError";
    text = error.what();
  } catch (const std::exception& error) {
    family = "std::exception";
    text = error.what();
  } catch (...) {
    family = "unknown exception";
  }
  // Building the strings can throw as well, and an error leaving this noexcept function would end
  // the process.
  try {
    const Debug::CodeLocation location(
        line, file, Debug::Private::qualifiedFunctionName(prettyFunction).c_str());
    Debug::logMessage(std::string("WARNING: ") + family + " caught in signal/slot " +
                          connectionName + ": " + text,
                      location);
  } catch (...) {
  }
}

} // namespace Pattern::detail
