#pragma once
// What a call that must fail threw, as text, for the facial feature tests.

#include "posekit/foundation/InternalException.h"

#include <gtest/gtest.h>

#include <string>

namespace posekit::test {

/// The message (title ": " details) of the library exception that `f` throws.
template <class F> std::string libraryFailure(F&& f)
{
  try {
    f();
  } catch (const ov::exception::InternalException& e) {
    return e.message().toStdString();
  }
  ADD_FAILURE() << "no library exception";
  return {};
}

/// The message of a failed precondition on `expression`.
inline std::string preconditionFailed(const std::string& expression)
{
  return "An internal error has occured: Precondition failed: " + expression;
}

/// The what() text of the standard exception E that `f` throws.
template <class E, class F> std::string standardFailure(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  ADD_FAILURE() << "nothing thrown";
  return {};
}

} // namespace posekit::test
