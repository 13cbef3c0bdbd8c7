// The contact sheet's tests draw with Qt's fonts, off screen. The programs they start get a
// runtime folder, so that Qt's warning of a missing one adds no line to their messages.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>

#include <cstdlib>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  const QTemporaryDir runtime;
  if (!std::getenv("XDG_RUNTIME_DIR") && runtime.isValid())
    setenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit().constData(), 1);
  QGuiApplication application(argc, argv);
  return RUN_ALL_TESTS();
}
