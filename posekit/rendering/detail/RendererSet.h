#pragma once
// Folder-private: the checks that objects and textures make before they register with
// a renderer or unregister from one, and the loop that leaves every renderer.

#include <set>
#include <string>

namespace RenderPack {
class Renderer;
}

namespace RenderPack::detail {

/// Logs "WARNING: renderer is null" or "WARNING: 0x<address> is already added" at the
/// caller's function (a qualified name) and returns false; true when the renderer may
/// register.
bool mayAdd(const std::set<Renderer*>& renderers, const Renderer* renderer, int line,
            const char* function);
/// The same with "is already removed" for a renderer not in the set.
bool mayRemove(const std::set<Renderer*>& renderers, const Renderer* renderer, int line,
               const char* function);

/// "0x" and the pointer's bits in upper-case hexadecimal, zero-padded to the pointer's
/// width (16 digits on this platform).
std::string addressText(const void* pointer);

/// Logs the exception in flight as a destructor's warning. Only inside a catch block.
void logLeaveFailure(int line, const char* function) noexcept;

/// Calls leave (renderer) for every renderer of a copy of the set, in order, each in
/// its own guard: a failure is logged as a destructor's and the others still run.
template <class Leave>
void leaveAll(const std::set<Renderer*>& renderers, Leave leave)
{
  // Every call takes its renderer out of the set, so walk a copy.
  const std::set<Renderer*> copy = renderers;
  for (Renderer* renderer : copy) {
    try {
      leave(*renderer);
    } catch (...) {
      logLeaveFailure(__LINE__, "RenderPack::detail::leaveAll");
    }
  }
}

} // namespace RenderPack::detail
