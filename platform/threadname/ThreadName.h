#pragma once
// The name the system shows for a thread (in debuggers, top -H, /proc), the
// stand-in for the debugger's thread-naming exception.
//
// The system keeps at most 15 bytes of a thread name; longer names are cut at
// a character boundary of their UTF-8 text.

#include <string>
#include <string_view>

namespace platform::threadname {

/// Names the calling thread; returns false when the system refused.
bool setCurrentThreadName(std::string_view utf8Name);

/// The calling thread's name as the system holds it; empty on failure.
std::string currentThreadName();

/// At most 15 bytes of utf8Name, never ending inside a multi-byte character.
std::string truncatedThreadName(std::string_view utf8Name);

} // namespace platform::threadname
