#pragma once
// Helpers of the face detection tests: the messages of contract failures and
// small records.

#include "posekit/foundation/ContractCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace ov::facedetection::test {

/// The message ("title: details") of the exception of type E that `f` throws; a test failure
/// (and "") when it throws nothing or something else.
template <class E, class F> std::string messageOf(F&& f)
{
  try {
    f();
  } catch (const E& e) {
    return e.message().toStdString();
  } catch (...) {
    ADD_FAILURE() << "an exception of another type";
    return {};
  }
  ADD_FAILURE() << "no exception";
  return {};
}

template <class F> std::string preconditionOf(F&& f)
{
  return messageOf<ov::debug::detail::PreconditionException>(f);
}
template <class F> std::string postconditionOf(F&& f)
{
  return messageOf<ov::debug::detail::PostconditionException>(f);
}
template <class F> std::string checkconditionOf(F&& f)
{
  return messageOf<ov::debug::detail::CheckconditionException>(f);
}

inline std::string preconditionFailed(const std::string& expression)
{
  return "An internal error has occured: Precondition failed: " + expression;
}
inline std::string postconditionFailed(const std::string& expression)
{
  return "An internal error has occured: Postcondition failed: " + expression;
}
inline std::string checkconditionFailed(const std::string& expression)
{
  return "An internal error has occured: Checkcondition failed: " + expression;
}

} // namespace ov::facedetection::test
