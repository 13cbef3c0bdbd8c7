#pragma once
// Helpers of the numerics tests.

#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/String.h"

#include <string>

namespace posekit::test {

// What a failing call reports: its code and message, or code -1 and
// "(nothing thrown)" when it returns normally.
struct Failure
{
  int code = -1;
  std::string message = "(nothing thrown)";
};

template <class F> Failure failureOf(F&& call)
{
  try {
    call();
  } catch (const ov::exception::InternalException& e) {
    return Failure{e.code(), e.message().toStdString()};
  }
  return {};
}

inline std::string preconditionText(const char* expr)
{
  return std::string("An internal error has occured: Precondition failed: ") + expr;
}
inline std::string postconditionText(const char* expr)
{
  return std::string("An internal error has occured: Postcondition failed: ") + expr;
}
inline std::string checkconditionText(const char* expr)
{
  return std::string("An internal error has occured: Checkcondition failed: ") + expr;
}

} // namespace posekit::test
