/*
 * Builds errors that carry a title, a message, details and a trace of locations, and turns them
 * into log text and message boxes. The constructors with a title end in one that fills the fields
 * and may stop in a debugger; raising an error again copies the fields and adds a location.
 * Contract failures enter as fatal errors, while exceptions caught in destructors are only logged.
 */
#include "posekit/diagnostics/ProgramError.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "platform/debugoutput/DebugOutput.h"

#include <QCoreApplication>
#include <QString>

#include <cstring>

namespace Debug {

namespace {

// Characters outside Latin-1 are lost here; showProgramError reads the bytes back with fromLatin1.
std::string latin1(const QString& text) { return text.toLatin1().toStdString(); }

// Tests the title's text, not the fatal flag, so a ProgramError titled "Fatal Error" stops here
// too: its flag is cleared only after the base constructor has run.
void breakWhenFatal(const char* title)
{
  if (title && std::strcmp(title, "Fatal Error") == 0)
    ::platform::debugoutput::breakIfDebuggerAttached();
}

} // namespace

FatalProgramError::FatalProgramError(const char* title, const char* message, const std::string& details,
                                     const CodeLocation& location)
    : _title(title ? title : ""), _message(message ? message : ""), _details(details), _trace{location}
{
  breakWhenFatal(title);
}

FatalProgramError::FatalProgramError(const char* title, const char* message, const QString& details,
                                     const CodeLocation& location)
    : FatalProgramError(title, message, latin1(details), location)
{
}

FatalProgramError::FatalProgramError(const char* title, const char* message, const char* details,
                                     const CodeLocation& location)
    : FatalProgramError(title, message, std::string(details ? details : ""), location)
{
}

FatalProgramError::FatalProgramError(const char* title, const char* message, const CodeLocation& location)
    : FatalProgramError(title, message, std::string(), location)
{
}

FatalProgramError::FatalProgramError(const std::string& details, const CodeLocation& location)
    : _details(details), _trace{location}
{
}

FatalProgramError::FatalProgramError(const FatalProgramError& error, const CodeLocation& location)
    : _fatal(error._fatal), _title(error._title), _message(error._message), _details(error._details),
      _trace(error._trace)
{
  // The newest location goes last and traceText walks backwards: an error raised at A and again at
  // B reads B, A, then the message.
  _trace.push_back(location);
}

FatalProgramError::~FatalProgramError() = default;

std::string FatalProgramError::messageText() const { return _message + _details; }

std::string FatalProgramError::traceText() const
{
  std::string text;
  for (auto location = _trace.rbegin(); location != _trace.rend(); ++location)
    text += location->toString() + "\n";
  return text + messageText();
}

// The pointer leads into _whatText, so it holds only until the next call or the end of the error.
// Building the text can run out of memory, and an exception leaving a noexcept function would end
// the program, hence the fixed fallback.
const char* FatalProgramError::what() const noexcept
{
  try {
    _whatText = traceText();
  } catch (...) {
    return "FatalProgramError";
  }
  return _whatText.c_str();
}

void FatalProgramError::showProgramError(QWidget* parent)
{
  // Logged before the translation and the box, so the trace is on record even if those throw.
  logMessage(traceText(), CodeLocation(__LINE__, __FILE__, "Debug::FatalProgramError::showProgramError"));
  const char* caption = _fatal ? "Fatal Error" : "Error";
  QString text;
  QString captionText;
  try {
    // The title is the translation context and the message the key, so both must be non-empty; the
    // details are appended untranslated. Otherwise the text and caption stay as they are.
    if (!_title.empty() && !_message.empty() && Private::guiThreadAvailable()) {
      text = QCoreApplication::translate(_title.c_str(), _message.c_str()) + QString::fromLatin1(_details.c_str());
      captionText = QCoreApplication::translate("Error", caption);
    } else {
      const std::string plain = messageText();
      text = QString::fromLatin1(plain.data(), static_cast<int>(plain.size()));
      captionText = QString::fromLatin1(caption);
    }
  } catch (...) {
    logMessage("WARNING: Exception occured when trying to translate error message",
               CodeLocation(__LINE__, __FILE__, "Debug::FatalProgramError::showProgramError"));
    throw;
  }
  if (_fatal)
    UserMessage::critical(parent, captionText, text, QString(), QString(), QString(), 0, -1, -1);
  else
    UserMessage::information(parent, captionText, text, QString(), QString(), QString(), 0, -1, -1);
  // Reached only after the box call returns; an exception above leaves the mark unchanged.
  _shown = true;
}

ProgramError::ProgramError(const char* title, const char* message, const std::string& details,
                           const CodeLocation& location)
    : FatalProgramError(title, message, details, location)
{
  // The base class starts out fatal, so each ProgramError constructor clears the flag in its body.
  setFatal(false);
}

ProgramError::ProgramError(const char* title, const char* message, const QString& details,
                           const CodeLocation& location)
    : FatalProgramError(title, message, details, location)
{
  setFatal(false);
}

ProgramError::ProgramError(const char* title, const char* message, const char* details,
                           const CodeLocation& location)
    : FatalProgramError(title, message, details, location)
{
  setFatal(false);
}

ProgramError::ProgramError(const char* title, const char* message, const CodeLocation& location)
    : FatalProgramError(title, message, location)
{
  setFatal(false);
}

ProgramError::ProgramError(const std::string& details, const CodeLocation& location)
    : FatalProgramError(details, location)
{
  setFatal(false);
}

ProgramError::ProgramError(const ProgramError& error, const CodeLocation& location)
    : FatalProgramError(error, location)
{
  setFatal(false);
}

namespace Private {

void raiseContractFailure(const char* kind, const char* expression, const CodeLocation& location)
{
  throw FatalProgramError("Fatal Error", (std::string(kind) + expression).c_str(), expression, location);
}

void logDestructorException(int line, const char* file, const char* prettyFunction) noexcept
{
  // The outer try swallows both a failure while logging and an exception not derived from
  // std::exception, which goes unlogged.
  try {
    const CodeLocation location(line, file, qualifiedFunctionName(prettyFunction).c_str());
    try {
      // Raises the exception in flight again to find its type; with none in flight this would call
      // std::terminate.
      throw;
    } catch (const ProgramError& error) {
      // Must come before FatalProgramError, whose handler would otherwise take this subclass too.
      logMessage(std::string("WARNING: NonFatalProgramError caught in destructor: ") + error.what(), location);
    } catch (const FatalProgramError& error) {
      logMessage(std::string("WARNING: FatalProgramError caught in destructor: ") + error.what(), location);
    } catch (const std::exception& error) {
      logMessage(std::string("WARNING: std::exception caught in destructor: ") + error.what(), location);
    }
  } catch (...) {
  }
}

} // namespace Private

} // namespace Debug
