// Test program of the tuning dialogs: a QApplication on Qt's offscreen
// platform at 96 dots per inch unless the environment names another platform
// or density (QT_FONT_DPI), in the Fusion style with DejaVu Sans, so that the
// windows look the same on every machine.

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

#include <gtest/gtest.h>

#include <cstdlib>

namespace test_main {

QtMessageHandler g_defaultHandler = nullptr;

// The offscreen platform has no window masks and no raising; its notes on
// that say nothing about the dialogs.
void quietPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
  if (message.startsWith(QStringLiteral("This plugin does not support")))
    return;
  g_defaultHandler(type, context, message);
}

} // namespace test_main

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!std::getenv("QT_FONT_DPI"))
    qputenv("QT_FONT_DPI", "96");
  test_main::g_defaultHandler = qInstallMessageHandler(test_main::quietPlatformNotes);
  QApplication application(argc, argv);
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
  return RUN_ALL_TESTS();
}
