#pragma once
// The failure of a call: a fatal program error's message, details and function.

#include "posekit/diagnostics/ProgramError.h"

#include <string>

namespace posekit::test {

struct Fatal
{
  std::string message = "(nothing thrown)";
  std::string details;
  std::string function;
};

template <class F> Fatal fatalOf(F&& call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& e) {
    return Fatal{e.message(), e.details(),
                 e.trace().empty() ? std::string() : e.trace().back().function()};
  }
  return {};
}

} // namespace posekit::test
