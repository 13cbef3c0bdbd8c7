#pragma once
// Base of every exception of the tracking library's newer layers.
//
// Carries a message, an integer code, the trace of source locations it passed
// through (element 0 is where it was raised; each wrapping copy appends its own
// location) and optionally the exception that caused it. what() lays the trace
// out newest first, each older location indented three more blanks, followed
// by the message:
//
//   INTERNAL OV_EXCEPTION:
//   file(12) : outer::function :
//      file(34) : inner::function : Title: message
//
// Wrapping convention for catch handlers: build the exception to report with
// the wrapping constructor from the caught one and the handler's location,
// then setCause(caught), then throw it.
//
// Threading: used by one thread at a time; what() writes an internal buffer.

#include "posekit/foundation/SourceLocation.h"
#include "posekit/foundation/String.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace ov::exception {

class InternalException : public std::exception
{
public:
  /// Stores title + ": " + message.
  InternalException(const ov::string::String& message, const SourceLocation& location,
                    std::int32_t code, const ov::string::String& title);
  /// Stores the message unchanged, without a title.
  InternalException(const SourceLocation& location, std::int32_t code,
                    const ov::string::String& message);
  InternalException(const InternalException& other);
  /// Wrapping copy: message, code and trace of other with location appended;
  /// no cause (set it with setCause).
  InternalException(const InternalException& other, const SourceLocation& location);
  InternalException& operator=(const InternalException&) = default;
  ~InternalException() override;

  /// The trace and message as laid out above; valid until the next what() or
  /// the destruction of this exception. The cause does not appear in it.
  const char* what() const noexcept override;
  /// A heap copy of the exception.
  virtual std::shared_ptr<InternalException> clone() const;
  /// Throws a copy of the exception.
  [[noreturn]] virtual void rethrow() const;

  /// Stores cause.clone() as the cause, replacing any previous one.
  void setCause(const InternalException& cause);

  const ov::string::String& message() const noexcept { return _message; }
  std::int32_t code() const noexcept { return _code; }
  const std::vector<SourceLocation>& trace() const noexcept { return _trace; }
  /// Shared between copies; null when there is none.
  const std::shared_ptr<InternalException>& cause() const noexcept { return _cause; }

private:
  ov::string::String _message;
  std::int32_t _code;
  std::vector<SourceLocation> _trace;
  std::shared_ptr<InternalException> _cause;
  mutable std::string _whatText;
};

} // namespace ov::exception
