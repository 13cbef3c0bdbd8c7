// pk-probepictures FOLDER PREFIX
//
// Draws the tuning dialogs' pictures into FOLDER (png/<id>.png for skins and
// page pictures, bitmap/<id>.png for the test patterns) and writes
// FOLDER/PresenceProbe.qrc, which lists them under the resource PREFIX.

#include "ProbePictures.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSaveFile>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::fprintf(stderr, "usage: pk-probepictures FOLDER PREFIX\n");
    return 2;
  }
  // Text needs the font database, which a GUI application brings; no display is needed.
  if (!std::getenv("QT_QPA_PLATFORM"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  int appArgc = 1;
  QGuiApplication application(appArgc, argv);

  const QString folder = QString::fromLocal8Bit(argv[1]);
  const QString prefix = QString::fromLocal8Bit(argv[2]);
  QString qrc = QStringLiteral("<!DOCTYPE RCC>\n<RCC version=\"1.0\">\n<qresource prefix=\"%1\">\n")
                    .arg(prefix);
  for (const probepictures::PictureId& picture : probepictures::allPictures()) {
    const QString name = probepictures::pictureFileName(picture);
    const QString path = folder + QStringLiteral("/") + name;
    if (!QDir().mkpath(QFileInfo(path).path())) {
      std::fprintf(stderr, "pk-probepictures: cannot make the folder of %s\n", qPrintable(path));
      return 1;
    }
    const QImage image = probepictures::drawPicture(picture.id);
    QSaveFile file(path);
    if (image.isNull() || !file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") ||
        !file.commit()) {
      std::fprintf(stderr, "pk-probepictures: cannot write %s\n", qPrintable(path));
      return 1;
    }
    qrc += QStringLiteral("  <file>%1</file>\n").arg(name);
  }
  qrc += QStringLiteral("</qresource>\n</RCC>\n");
  QSaveFile list(folder + QStringLiteral("/PresenceProbe.qrc"));
  if (!list.open(QIODevice::WriteOnly) || list.write(qrc.toUtf8()) < 0 || !list.commit()) {
    std::fprintf(stderr, "pk-probepictures: cannot write %s\n", qPrintable(list.fileName()));
    return 1;
  }
  return 0;
}
