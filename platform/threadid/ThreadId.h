#pragma once
// The kernel's id of the calling thread, the stand-in for the Win32 thread id.
// Unique among the live threads of the system; reused after a thread ends.

#include <cstdint>

namespace platform::threadid {

std::uint32_t currentThreadId();

} // namespace platform::threadid
