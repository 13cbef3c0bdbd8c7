#pragma once
// The kernel's id of the calling thread, the stand-in for the Win32 thread id.
// Unique among the live threads of the system; reused after a thread ends.

#include <cstdint>

namespace platform::threadid {

std::uint32_t currentThreadId();

/// Whether no thread of this process has the id: true once that thread has ended
/// completely, including the thread-local and thread-specific destructors that the C
/// library runs after the thread's function has returned. The kernel hands an id out
/// again only after going round the others, so ask about a thread that ran just now.
bool hasEnded(std::uint32_t id);

} // namespace platform::threadid
