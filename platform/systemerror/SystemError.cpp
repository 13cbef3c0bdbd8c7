#include "platform/systemerror/SystemError.h"

#include <cerrno>
#include <cstring>

namespace platform::systemerror {

int lastErrorCode() { return errno; }

namespace {
// strerror_r comes in two forms; overloads pick whichever this C library has.
[[maybe_unused]] std::string fromResult(int result, const char* buffer, int code)
{
  if (result == 0)
    return buffer;
  return "Unknown error " + std::to_string(code);
}
[[maybe_unused]] std::string fromResult(const char* result, const char*, int) { return result; }
} // namespace

std::string errorText(int code)
{
  char buffer[256] = {};
  return fromResult(strerror_r(code, buffer, sizeof buffer), buffer, code);
}

} // namespace platform::systemerror
