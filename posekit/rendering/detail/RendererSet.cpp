/*
 * Checks a renderer against a set before it is added or removed, and words the warnings. Neither
 * check changes the set: the caller does so after a true result. Null is tested first, so the
 * address text is made for real pointers.
 */
#include "posekit/rendering/detail/RendererSet.h"

#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"

#include <cstdint>
#include <cstdio>

namespace RenderPack::detail {

namespace {

void warn(const std::string& text, int line, const char* function)
{
  Debug::logMessage("WARNING: " + text, Debug::CodeLocation(line, __FILE__, function));
}

} // namespace

std::string addressText(const void* pointer)
{
  // Two digits per byte and the closing zero: 17 characters for an 8-byte pointer.
  char digits[2 * sizeof(std::uintptr_t) + 1];
  // The * takes its width as an int, hence the cast; shorter values are padded with zeros.
  std::snprintf(digits, sizeof digits, "%0*llX", int(2 * sizeof(std::uintptr_t)),
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer)));
  return std::string("0x") + digits;
}

bool mayAdd(const std::set<Renderer*>& renderers, const Renderer* renderer, int line,
            const char* function)
{
  if (renderer == nullptr) {
    warn("renderer is null", line, function);
    return false;
  }
  // The set's key type is a non-const pointer; the cast serves the lookup and nothing is written
  // through it.
  if (renderers.count(const_cast<Renderer*>(renderer)) != 0) {
    warn(addressText(renderer) + " is already added", line, function);
    return false;
  }
  return true;
}

bool mayRemove(const std::set<Renderer*>& renderers, const Renderer* renderer, int line,
               const char* function)
{
  if (renderer == nullptr) {
    warn("renderer is null", line, function);
    return false;
  }
  if (renderers.count(const_cast<Renderer*>(renderer)) == 0) {
    warn(addressText(renderer) + " is already removed", line, function);
    return false;
  }
  return true;
}

void logLeaveFailure(int line, const char* function) noexcept
{
  Debug::Private::logDestructorException(line, __FILE__, function);
}

} // namespace RenderPack::detail
