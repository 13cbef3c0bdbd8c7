#pragma once
// The diagnostics layer's errors: Debug::FatalProgramError (ends the operation
// and normally the program), its non-fatal subclass Debug::ProgramError, and
// Debug::Error<Tag>, one catchable type per tag class. Each carries a title, a
// message, details and a trace of code locations that grows as the error is
// caught and raised again.
//
// Errors are values, not shared between threads: `what` writes into the error.

#include "posekit/diagnostics/CodeLocation.h"

#include <exception>
#include <string>
#include <vector>

class QString;
class QWidget;

namespace Debug {

class FatalProgramError : public std::exception {
public:
  // Constructors with the title "Fatal Error" stop in an attached debugger.
  FatalProgramError(const char* title, const char* message, const std::string& details,
                    const CodeLocation& location);
  FatalProgramError(const char* title, const char* message, const QString& details,
                    const CodeLocation& location);
  FatalProgramError(const char* title, const char* message, const char* details,
                    const CodeLocation& location);
  FatalProgramError(const char* title, const char* message, const CodeLocation& location);
  /// Details alone; never stops in the debugger.
  FatalProgramError(const std::string& details, const CodeLocation& location);
  /// Re-raise at a new location: the copy's trace gains the location and it
  /// counts as not shown.
  FatalProgramError(const FatalProgramError& error, const CodeLocation& location);
  FatalProgramError(const FatalProgramError&) = default;
  FatalProgramError& operator=(const FatalProgramError&) = default;
  ~FatalProgramError() override;

  /// The trace text: every location from the newest to the raise site, each
  /// followed by a line feed, then message + details.
  const char* what() const noexcept override;

  bool isFatal() const { return _fatal; }
  const std::string& title() const { return _title; }
  const std::string& message() const { return _message; }
  const std::string& details() const { return _details; }
  const std::vector<CodeLocation>& trace() const { return _trace; }

  /// message + details.
  std::string messageText() const;
  std::string traceText() const;
  bool wasShown() const { return _shown; }

  /// Logs the trace, shows the error to the user (or logs the auto-pressed
  /// answer where no box can be shown) and marks it shown.
  void showProgramError(QWidget* parent);

protected:
  void setFatal(bool fatal) { _fatal = fatal; }

private:
  bool _fatal = true;
  std::string _title;
  std::string _message;
  std::string _details;
  std::vector<CodeLocation> _trace;
  mutable std::string _whatText;
  bool _shown = false;
};

class ProgramError : public FatalProgramError {
public:
  ProgramError(const char* title, const char* message, const std::string& details,
               const CodeLocation& location);
  ProgramError(const char* title, const char* message, const CodeLocation& location);
  ProgramError(const std::string& details, const CodeLocation& location);
  ProgramError(const ProgramError& error, const CodeLocation& location);
  ProgramError(const ProgramError&) = default;
  ProgramError& operator=(const ProgramError&) = default;

protected:
  // The tagged errors' forms with other kinds of details.
  ProgramError(const char* title, const char* message, const QString& details,
               const CodeLocation& location);
  ProgramError(const char* title, const char* message, const char* details,
               const CodeLocation& location);
};

/// A module's own error type; the tag only makes the type distinct (a forward
/// declaration is enough). The title is the raise site's.
template <class Tag>
class Error : public ProgramError {
public:
  Error(const char* title, const char* message, const std::string& details, const CodeLocation& location)
      : ProgramError(title, message, details, location)
  {
  }
  Error(const char* title, const char* message, const QString& details, const CodeLocation& location)
      : ProgramError(title, message, details, location)
  {
  }
  Error(const char* title, const char* message, const char* details, const CodeLocation& location)
      : ProgramError(title, message, details, location)
  {
  }
  Error(const char* title, const char* message, const CodeLocation& location)
      : ProgramError(title, message, location)
  {
  }
  Error(const std::string& details, const CodeLocation& location) : ProgramError(details, location) {}
  Error(const Error& error, const CodeLocation& location) : ProgramError(error, location) {}
  /// Another module's error raised again as this one: its title, message, details and
  /// trace, with the location added.
  Error(const ProgramError& error, const CodeLocation& location) : ProgramError(error, location) {}
  Error(const Error&) = default;
  Error& operator=(const Error&) = default;
};

namespace Private {
/// Raises the contract failure: FatalProgramError "Fatal Error", message
/// kind + expression, details the expression.
[[noreturn]] void raiseContractFailure(const char* kind, const char* expression, const CodeLocation& location);
/// Logs the exception in flight as a destructor's warning; an exception while
/// logging is swallowed. Call only inside a catch block.
void logDestructorException(int line, const char* file, const char* prettyFunction) noexcept;
} // namespace Private

} // namespace Debug

// Contract checks of the diagnostics layer, active in every build. A failure
// raises Debug::FatalProgramError titled "Fatal Error" with the message
// "Precondition failure: " (or "Postcondition failure: ", "Condition failure: ")
// + the expression's source text.
#define DEBUG_PRECONDITION(expression)                                                             \
  ((expression) ? void(0)                                                                          \
                : ::Debug::Private::raiseContractFailure("Precondition failure: ", #expression,    \
                                                         DEBUG_CODE_LOCATION))
#define DEBUG_POSTCONDITION(expression)                                                            \
  ((expression) ? void(0)                                                                          \
                : ::Debug::Private::raiseContractFailure("Postcondition failure: ", #expression,   \
                                                         DEBUG_CODE_LOCATION))
#define DEBUG_CONDITION(expression)                                                                \
  ((expression) ? void(0)                                                                          \
                : ::Debug::Private::raiseContractFailure("Condition failure: ", #expression,       \
                                                         DEBUG_CODE_LOCATION))

// Destructor guard: the body between the two never lets an exception out; what
// it catches is logged as a warning naming the family ("NonFatalProgramError",
// "FatalProgramError" or "std::exception" caught in destructor).
#define DEBUG_DESTRUCTOR_GUARD_BEGIN try {
#define DEBUG_DESTRUCTOR_GUARD_END                                                                 \
  }                                                                                                \
  catch (...)                                                                                      \
  {                                                                                                \
    ::Debug::Private::logDestructorException(__LINE__, __FILE__, __PRETTY_FUNCTION__);             \
  }
