#pragma once
// A LAPACK routine reported a non-zero info value (code 2000, title
// "Lapack error"). Its clone() and rethrow() both give a plain InternalException.

#include "posekit/foundation/InternalException.h"

namespace ov::lapack {

class LapackException : public ov::exception::InternalException
{
public:
  static constexpr std::int32_t errorCode = 2000;
  LapackException(const ov::string::String& message, const ov::exception::SourceLocation& location,
                  std::int32_t code = errorCode, const ov::string::String& title = "Lapack error");
  LapackException(const LapackException&) = default;
};

} // namespace ov::lapack
