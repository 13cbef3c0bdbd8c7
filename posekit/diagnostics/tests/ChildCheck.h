#pragma once
// A check for code that runs in a death-test child: a failed check ends the
// child with its text on standard error (gtest's own checks do not end it).

#include <cstdio>
#include <cstdlib>

#define CHILD_CHECK(condition)                                                                     \
  do {                                                                                             \
    if (!(condition)) {                                                                            \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #condition);                 \
      std::_Exit(1);                                                                               \
    }                                                                                              \
  } while (false)
