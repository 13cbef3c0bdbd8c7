/*
 * Turns a failed contract check into a thrown exception. The three public functions differ only in
 * message prefix and tag type; each forwards to one template that builds the source location and
 * throws, so a handler can catch one kind of failure by its own type.
 */
#include "posekit/foundation/ContractCheck.h"

namespace ov::debug::detail {

namespace {

template <class Tag>
[[noreturn]] void throwFailed(const char* prefix, const char* expression, int line,
                              const char* file, const char* function)
{
  const auto location = ov::exception::SourceLocation::fromSignature(line, file, function);
  // The tag carries no data; it only makes the exception types distinct.
  throw ov::exception::detail::Exception<Tag>(ov::string::String(prefix) + expression, location);
}

} // namespace

void throwPreconditionFailed(const char* expression, int line, const char* file,
                             const char* function)
{
  throwFailed<PreCondition>("Precondition failed: ", expression, line, file, function);
}

void throwPostconditionFailed(const char* expression, int line, const char* file,
                              const char* function)
{
  throwFailed<PostCondition>("Postcondition failed: ", expression, line, file, function);
}

void throwCheckconditionFailed(const char* expression, int line, const char* file,
                               const char* function)
{
  throwFailed<CheckCondition>("Checkcondition failed: ", expression, line, file, function);
}

} // namespace ov::debug::detail
