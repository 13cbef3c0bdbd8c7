/*
 * Turns result codes and errno values into exceptions and readable text. An errno value is first
 * mapped to an HRESULT; directShowErrorText then describes a code, from the table here or else
 * from the system. The checkDirectShowError functions add that text to the details and throw
 * through raise, which picks the exception type by code. The throwDirectShowError functions serve
 * failures that have no code.
 */
#include "posekit/videopipe/media/DirectShowError.h"

#include "posekit/diagnostics/LogMessage.h"

#include <QString>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace DirectShow::Private {

namespace {

// Null for a code that is not in the table, which makes directShowErrorText ask the system.
const char* ownText(HRESULT hr)
{
  switch (hr) {
  case S_OK: return "The operation completed successfully.";
  case S_FALSE: return "The operation completed with a false result.";
  case E_NOTIMPL: return "Not implemented.";
  case E_NOINTERFACE: return "No such interface supported.";
  case E_POINTER: return "Invalid pointer.";
  case E_FAIL: return "Unspecified error.";
  case E_UNEXPECTED: return "Catastrophic failure.";
  case E_OUTOFMEMORY: return "Not enough memory is available to complete this operation.";
  case E_INVALIDARG: return "One or more arguments are invalid.";
  case REGDB_E_CLASSNOTREG: return "Class not registered.";
  case VFW_S_PARTIAL_RENDER: return "Some of the streams in this movie are in an unsupported format.";
  case VFW_S_STATE_INTERMEDIATE: return "The state transition has not completed.";
  case VFW_E_ALREADY_CONNECTED: return "The operation cannot be performed because the pins are already connected.";
  case VFW_E_NO_ACCEPTABLE_TYPES: return "No combination of media types was found with which the pins can connect.";
  case HRESULT_PATH_NOT_FOUND: return "The system cannot find the path specified.";
  case HRESULT_NOT_FOUND: return "Element not found.";
  case HRESULT_SET_NOT_FOUND: return "The property set specified does not exist on the object.";
  default: return nullptr;
  }
}

QString errorLatin1(const char* text)
{
  return QString::fromLatin1(text);
}

std::string errorLatin1(const QString& text)
{
  return text.toLatin1().toStdString();
}

// A missing path gets its own exception type, so that a handler can single it out without looking
// at the code.
[[noreturn]] void raise(HRESULT hr, const char* message, const std::string& details,
                        const Debug::CodeLocation& location)
{
  if (hr == HRESULT_PATH_NOT_FOUND)
    throw PathNotFoundException("IO::PathNotFound", message, details, location);
  throw DirectShowException("DirectShowError", message, details, location);
}

} // namespace

HRESULT hresultFromErrno(int error, const char* path)
{
  switch (error) {
  case ENOENT: {
    // ENOENT does not say which part is missing. For /a/b.avi the result is "path not found" when
    // /a is no folder and "file not found" when it is. Without a path the latter is assumed.
    if (path) {
      // A missing folder on the way is "path not found", a missing last name "file not found".
      std::filesystem::path folder = std::filesystem::path(path).parent_path();
      // A bare file name has no parent part; it is looked up in the current folder.
      if (folder.empty())
        folder = ".";
      // With an error code argument the test does not throw; a folder that cannot be examined
      // counts as missing.
      std::error_code error;
      if (!std::filesystem::is_directory(folder, error))
        return HRESULT_PATH_NOT_FOUND;
    }
    return HRESULT_FILE_NOT_FOUND;
  }
  case ENOTDIR: return HRESULT_PATH_NOT_FOUND;
  case EACCES: return HRESULT_ACCESS_DENIED;
  case EBUSY: return HRESULT_BUSY;
  case ENOMEM: return E_OUTOFMEMORY;
  case EINVAL: return E_INVALIDARG;
  // Other values are or-ed into a common base, in unsigned arithmetic, and so still yield a result
  // code of their own kind.
  default: return static_cast<HRESULT>(kErrnoResultBase | static_cast<std::uint32_t>(error));
  }
}

QString directShowErrorText(HRESULT hr)
{
  const char* own = ownText(hr);
  const QString text =
      own ? errorLatin1(own) : Debug::Private::win32ErrorString(static_cast<std::uint32_t>(hr));
  // Eight digits and the terminator fit. There is no padding: E_FAIL gives "HRESULT 0x80004005
  // (Unspecified error.)", S_FALSE starts with "HRESULT 0x1".
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(static_cast<std::uint32_t>(hr)));
  QString result = QStringLiteral("HRESULT 0x") + errorLatin1(hex);
  if (text.isEmpty())
    return result + QStringLiteral(" (unknown)");
  return result + QStringLiteral(" (") + text + QStringLiteral(")");
}

// Does not test hr and throws for a success code too. The test is made by DIRECTSHOW_CHECK or by
// the caller.
void checkDirectShowError(HRESULT hr, const char* message, const Debug::CodeLocation& location)
{
  raise(hr, message, errorLatin1(directShowErrorText(hr)), location);
}

void checkDirectShowError(HRESULT hr, const char* message, const std::string& valueText,
                          const Debug::CodeLocation& location)
{
  // The value comes first in the details, for example "movie.avi HRESULT 0x80004005 (Unspecified
  // error.)".
  raise(hr, message, valueText + " " + errorLatin1(directShowErrorText(hr)), location);
}

void throwDirectShowError(const char* message, const Debug::CodeLocation& location)
{
  throw DirectShowException("DirectShowError", message, location);
}

void throwDirectShowError(const char* message, const std::string& details,
                          const Debug::CodeLocation& location)
{
  throw DirectShowException("DirectShowError", message, details, location);
}

} // namespace DirectShow::Private
