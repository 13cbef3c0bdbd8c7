#pragma once
// What a call of the older library reports when it fails.

#include "posekit/diagnostics/ProgramError.h"

#include <string>

namespace posekit::test {

struct OlderFailure
{
  std::string title;
  std::string message = "(nothing thrown)";
  std::string details;
  bool fatal = false;
};

template <class F> OlderFailure olderFailureOf(F&& call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& e) {
    return OlderFailure{e.title(), e.message(), e.details(), e.isFatal()};
  }
  return {};
}

} // namespace posekit::test
