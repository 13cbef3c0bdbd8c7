#pragma once
// Contract checks of the tracking library, active in every build.
//
//   OV_PRECONDITION(cond)    a broken caller contract
//   OV_POSTCONDITION(cond)   a broken promise of the function itself
//   OV_CHECKCONDITION(cond)  any other condition the code relies on
//
// A false condition throws ov::exception::detail::Exception<Tag> (code 1,
// title "An internal error has occured") whose message is "Precondition
// failed: ", "Postcondition failed: " or "Checkcondition failed: " followed by
// the condition's source text, located at the check's line, file and
// qualified function. The checks neither log nor break into a debugger. The
// failure path is out of line, so a passing check costs one comparison.

#include "posekit/foundation/TaggedException.h"

namespace ov::debug::detail {

struct PreCondition
{
};
struct PostCondition
{
};
struct CheckCondition
{
};

using PreconditionException = ov::exception::detail::Exception<PreCondition>;
using PostconditionException = ov::exception::detail::Exception<PostCondition>;
using CheckconditionException = ov::exception::detail::Exception<CheckCondition>;

/// function may be a compiler signature text or a plain qualified name.
[[noreturn]] void throwPreconditionFailed(const char* expression, int line, const char* file,
                                          const char* function);
[[noreturn]] void throwPostconditionFailed(const char* expression, int line, const char* file,
                                           const char* function);
[[noreturn]] void throwCheckconditionFailed(const char* expression, int line, const char* file,
                                            const char* function);

} // namespace ov::debug::detail

#define OV_DETAIL_CONTRACT_CHECK(thrower, ...)                                                     \
  do {                                                                                             \
    if (!(__VA_ARGS__)) [[unlikely]]                                                               \
      ::ov::debug::detail::thrower(#__VA_ARGS__, __LINE__, __FILE__, __PRETTY_FUNCTION__);         \
  } while (false)

#define OV_PRECONDITION(...) OV_DETAIL_CONTRACT_CHECK(throwPreconditionFailed, __VA_ARGS__)
#define OV_POSTCONDITION(...) OV_DETAIL_CONTRACT_CHECK(throwPostconditionFailed, __VA_ARGS__)
#define OV_CHECKCONDITION(...) OV_DETAIL_CONTRACT_CHECK(throwCheckconditionFailed, __VA_ARGS__)
