#pragma once
// ov::exception::detail::Exception<Tag>: an internal error (code 1) whose tag,
// usually the class that throws it, makes it a catchable type of its own.
// The tag may be an incomplete type.

#include "posekit/foundation/InternalException.h"

#include <memory>

namespace ov::exception::detail {

inline constexpr std::int32_t internalErrorCode = 1;
/// The title of every tagged exception (spelled as users have always seen it).
const ov::string::String& internalErrorTitle();

template <class Tag> class Exception : public InternalException
{
public:
  /// Message becomes "An internal error has occured: " + message, code 1.
  Exception(const ov::string::String& message, const SourceLocation& location)
      : InternalException(message, location, internalErrorCode, internalErrorTitle())
  {
  }
  Exception(const Exception&) = default;

  std::shared_ptr<InternalException> clone() const override
  {
    return std::make_shared<Exception>(*this);
  }
  [[noreturn]] void rethrow() const override { throw Exception(*this); }
};

} // namespace ov::exception::detail
