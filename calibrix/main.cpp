// Calibrix: the x-offset tuning program. It prepares the user-interface
// environment and runs the whole tuning inside CallXOff, with the user's
// interface language; the program ends when the call returns.

#include "calibrix/LanguageIds.h"

#include "presenceprobe/PresenceProbe.h"

#include <QApplication>
#include <QLocale>

int main(int argc, char** argv)
{
  // The dialogs scale their skins by the screen's dots per inch themselves;
  // Qt's own scaling on top would scale them twice.
  QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Calibrix"));
  CallXOff(calibrix::windowsLanguageId(QLocale::system()), nullptr);
  return 0;
}
