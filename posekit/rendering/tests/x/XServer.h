/*
 * Lets tests that need an X display skip themselves while `haveXServer` is false.
 */
#pragma once
// Whether the X test program's own Xvfb runs.

namespace x_test {
extern bool haveXServer;
}

// `GTEST_SKIP` returns from the enclosing function, so this goes first in a test body or `SetUp`.
#define X_TEST_REQUIRE_SERVER()                                                                    \
  do {                                                                                             \
    if (!::x_test::haveXServer)                                                                    \
      GTEST_SKIP() << "no Xvfb";                                                                   \
  } while (false)
