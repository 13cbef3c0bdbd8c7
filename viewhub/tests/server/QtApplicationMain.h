#pragma once
// The main of test programs that run the tracking server object: a Qt
// application made first, as the server program makes it before the
// tracking library starts.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include <cstdlib>

namespace viewhub::testing {

inline int runTestsWithQtApplication(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM"))
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  return RUN_ALL_TESTS();
}

} // namespace viewhub::testing
