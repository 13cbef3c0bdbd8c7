#pragma once
// Exceptions of the thread layer. Their clone() and rethrow() both give a plain
// InternalException; handlers that see them after a clone test code().

#include "posekit/foundation/InternalException.h"

namespace ov::thread {

/// A thread could not be created (code 1002, title "Thread Resource Error").
class ThreadResourceException : public ov::exception::InternalException
{
public:
  static constexpr std::int32_t errorCode = 1002;
  ThreadResourceException(const ov::string::String& message,
                          const ov::exception::SourceLocation& location);
  ThreadResourceException(const ThreadResourceException&) = default;
};

/// The calling thread was interrupted at a wait point (code 1003, message
/// "Thread Interrupted Error", no title).
class ThreadInterruptedException : public ov::exception::InternalException
{
public:
  static constexpr std::int32_t errorCode = 1003;
  explicit ThreadInterruptedException(const ov::exception::SourceLocation& location);
  ThreadInterruptedException(const ThreadInterruptedException&) = default;
};

} // namespace ov::thread
