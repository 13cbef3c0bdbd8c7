#pragma once
// The errors of the media stages: a failed result becomes
// Debug::Error<DirectShow::Private::DirectShowError> with the code's text as
// details, or Debug::Error<IO::PathNotFound> when the code says a path was
// not found. Reentrant.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/videopipe/media/HResult.h"

#include <string>

class QString;

namespace IO {
struct PathNotFound;
}

namespace DirectShow::Private {

struct DirectShowError;
using DirectShowException = Debug::Error<DirectShowError>;
using PathNotFoundException = Debug::Error<IO::PathNotFound>;

/// "HRESULT 0x" + the code's unsigned value in upper-case hexadecimal + " (" + its text +
/// ")", or " (unknown)" for a code without a text. The text is ours for the codes of
/// HResult.h, else the system's (Debug::Private::win32ErrorString).
QString directShowErrorText(HRESULT hr);

/// Always throws: PathNotFoundException titled "IO::PathNotFound" for 0x80070003, else
/// DirectShowException titled "DirectShowError"; message as given, details the code's text.
[[noreturn]] void checkDirectShowError(HRESULT hr, const char* message,
                                       const Debug::CodeLocation& location);
/// The same with details valueText + " " + the code's text.
[[noreturn]] void checkDirectShowError(HRESULT hr, const char* message,
                                       const std::string& valueText,
                                       const Debug::CodeLocation& location);
/// A failure without a result: DirectShowException "DirectShowError", no details.
[[noreturn]] void throwDirectShowError(const char* message, const Debug::CodeLocation& location);
/// The same with details.
[[noreturn]] void throwDirectShowError(const char* message, const std::string& details,
                                       const Debug::CodeLocation& location);

} // namespace DirectShow::Private

/// Throws through checkDirectShowError when hr is a failure.
#define DIRECTSHOW_CHECK(hr, message)                                                              \
  do {                                                                                             \
    const ::DirectShow::HRESULT directshow_check_hr = (hr);                                        \
    if (::DirectShow::FAILED(directshow_check_hr)) [[unlikely]]                                    \
      ::DirectShow::Private::checkDirectShowError(directshow_check_hr, message,                    \
                                                  DEBUG_CODE_LOCATION);                            \
  } while (false)
