#pragma once
// What a failing call of the head tracking pieces threw, for the tests.

#include "posekit/diagnostics/ProgramError.h"

#include <string>

namespace headtracking_test {

struct Fatal
{
  bool thrown = false;
  std::string title;
  std::string message;
  std::string function;
};

/// The Debug::FatalProgramError (or subclass) the call raised, with the
/// function of its raise site.
template <class F> Fatal fatalOf(F&& call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& e) {
    return {true, e.title(), e.message(), e.trace().empty() ? std::string() : e.trace().front().function()};
  }
  return {};
}

} // namespace headtracking_test
