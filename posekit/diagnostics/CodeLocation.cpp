#include "posekit/diagnostics/CodeLocation.h"

#include "posekit/diagnostics/SingletonHolder.h"
#include "posekit/diagnostics/ThreadRegistry.h"
#include "platform/threadid/ThreadId.h"

#include <cstring>

namespace Debug {

namespace {

std::string callingThreadName()
{
  // Once made, the registry is asked without the creation mutex, so that a
  // line logged under the logger's lock never waits for that mutex (see
  // Debug::Private::availableLogger). A line never makes the registry either:
  // making it takes the creation mutex, and a thread that makes a singleton
  // whose constructor logs holds that mutex and then waits for the logger's
  // lock. Before the registry exists no thread has a registered name, so the
  // id is what the registry would give; so it is while the registry is being
  // made or after it went at exit.
  if (Thread::ThreadRegistryHolder::exists())
    if (Thread::ThreadRegistry* registry = Thread::ThreadRegistryHolder::availableInstance())
      return registry->currentThreadName();
  return std::to_string(::platform::threadid::currentThreadId());
}

} // namespace

CodeLocation::CodeLocation(int line, const char* file, const char* function)
    : _line(line), _file(file ? file : ""), _function(function ? function : ""),
      _threadName(callingThreadName())
{
}

std::string CodeLocation::threadAndFunction() const { return "<" + _threadName + ">" + _function; }

std::string CodeLocation::fileAndLine() const
{
  if (_line == -1)
    return std::string();
  return _file + "(" + std::to_string(_line) + ")";
}

std::string CodeLocation::toString() const { return fileAndLine() + " : " + threadAndFunction(); }

namespace Private {

std::string qualifiedFunctionName(const char* prettyFunction)
{
  if (!prettyFunction)
    return std::string();
  const std::string text(prettyFunction);

  // Where the parameter list opens: after an operator's symbol, or at the
  // first "(" outside template brackets that is not a declarator's.
  std::size_t open = std::string::npos;
  const std::size_t op = text.find("operator");
  if (op != std::string::npos) {
    std::size_t symbol = op + 8;
    if (text.compare(symbol, 2, "()") == 0)
      symbol += 2;
    open = text.find('(', symbol);
  } else {
    int angle = 0;
    for (std::size_t i = 0; i < text.size() && open == std::string::npos; ++i) {
      if (text[i] == '<')
        ++angle;
      else if (text[i] == '>' && angle > 0)
        --angle;
      else if (text[i] == '(' && angle == 0 && text.compare(i + 1, 1, "*") != 0)
        open = i; // "(*" opens the declarator of a returned function pointer
    }
  }
  if (open == std::string::npos)
    return text;

  // The name begins after the last blank, "*" or "&" outside template brackets
  // before it (and before an operator keyword, whose symbol may hold any of them).
  const std::size_t scanEnd = op != std::string::npos && op < open ? op : open;
  std::size_t start = 0;
  int angle = 0;
  for (std::size_t i = scanEnd; i > 0; --i) {
    const char c = text[i - 1];
    if (c == '>')
      ++angle;
    else if (c == '<' && angle > 0)
      --angle;
    else if ((c == ' ' || c == '*' || c == '&') && angle == 0) {
      start = i;
      break;
    }
  }
  return text.substr(start, open - start);
}

} // namespace Private

} // namespace Debug
