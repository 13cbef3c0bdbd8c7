#pragma once
// The head tracker tests' check of a fatal program error and its text.

#include "posekit/diagnostics/ProgramError.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace headtracker_testing {

inline void expectFatal(const std::function<void()>& call, const std::string& message)
{
  try {
    call();
    ADD_FAILURE() << "no failure: " << message;
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.title(), "Fatal Error");
    EXPECT_EQ(error.message(), message);
  }
}

} // namespace headtracker_testing
