#pragma once
// Where an exception was thrown or wrapped: source line, file and function.

#include "posekit/foundation/String.h"

#include <cstdint>
#include <string>

namespace ov::exception {

struct SourceLocation
{
  /// Line -1 stands for "no line".
  SourceLocation(std::int32_t line, const ov::string::String& file,
                 const ov::string::String& function);

  /// file + "(" + line + ")"; empty when the line is -1.
  ov::string::String placeText() const;
  /// placeText() + " : " + function + " : ".
  ov::string::String traceLineText() const;

  /// The location of a throw site: the qualified function name is taken from
  /// the compiler's function signature text (see OV_SOURCE_LOCATION).
  static SourceLocation fromSignature(std::int32_t line, const char* file,
                                      const char* functionSignature);

  std::int32_t line;
  /// The source file path as the build names it.
  ov::string::String file;
  /// The qualified function name, e.g. "ov::thread::Lock::checkLockedOnce".
  ov::string::String function;
};

namespace detail {

/// The qualified name inside a function signature text such as
/// "void ov::io::detail::readNBytes(const std::vector<unsigned char>&, ...)":
/// return type, parameters and qualifiers dropped. A text that is not a
/// signature (already a plain name) comes back unchanged.
std::string qualifiedFunctionName(const char* functionSignature);

} // namespace detail

} // namespace ov::exception

/// The SourceLocation of the place where it is written.
#define OV_SOURCE_LOCATION()                                                                       \
  ::ov::exception::SourceLocation::fromSignature(__LINE__, __FILE__, __PRETTY_FUNCTION__)
