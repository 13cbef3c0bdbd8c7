/*
 * Builds exceptions that carry a growing trace and renders them as text on demand. Each wrapping
 * copy adds its location at the end, and what walks the trace backwards so that the outermost
 * handler comes first. Plain copies share the cause pointer, while setCause stores a fresh clone.
 */
#include "posekit/foundation/InternalException.h"

#include <utility>

namespace ov::exception {

using ov::string::String;

InternalException::InternalException(const String& message, const SourceLocation& location,
                                     std::int32_t code, const String& title)
    : _message(title + ": " + message), _code(code), _trace{location}
{
}

InternalException::InternalException(const SourceLocation& location, std::int32_t code,
                                     const String& message)
    : _message(message), _code(code), _trace{location}
{
}

InternalException::InternalException(const InternalException& other)
    : std::exception(other), _message(other._message), _code(other._code), _trace(other._trace),
      _cause(other._cause)
{
}

InternalException::InternalException(const InternalException& other, const SourceLocation& location)
    : std::exception(other), _message(other._message), _code(other._code), _trace(other._trace)
{
  _trace.push_back(location);
}

InternalException::~InternalException() = default;

const char* InternalException::what() const noexcept
{
  try {
    String text("INTERNAL OV_EXCEPTION:\n");
    std::size_t k = 0;
    for (auto it = _trace.rbegin(); it != _trace.rend(); ++it, ++k) {
      if (k > 0)
        text += u'\n';
      // With three locations the indents are 0, 3 and 6 blanks.
      text += String(static_cast<int>(3 * k), ' ');
      text += it->traceLineText();
    }
    text += _message;
    // An unchanged text keeps its buffer, so pointers from earlier calls stay valid.
    std::string built = text.toStdString();
    if (built != _whatText)
      _whatText = std::move(built);
  } catch (...) {
    // what() cannot throw: out of memory leaves at least the header.
    _whatText.clear();
    return "INTERNAL OV_EXCEPTION:\n";
  }
  return _whatText.c_str();
}

std::shared_ptr<InternalException> InternalException::clone() const
{
  // Names the base type, so a derived object is reduced to InternalException unless its class
  // overrides this; rethrow does the same.
  return std::make_shared<InternalException>(*this);
}

void InternalException::rethrow() const
{
  throw InternalException(*this);
}

void InternalException::setCause(const InternalException& cause)
{
  // The clone is complete before the assignment, so passing this exception itself stores a copy
  // holding the old cause, not a cycle.
  _cause = cause.clone();
}

} // namespace ov::exception
