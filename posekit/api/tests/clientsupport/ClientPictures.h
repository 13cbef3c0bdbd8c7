#pragma once
// Windows as a person sees them: a picture kept as
// display-pictures/<test suite>.<test><suffix>.png in the test's working folder.
// Header only, for the test programs that link Qt's widgets.

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QString>
#include <QWidget>

#include <string>

namespace api_test {

/// Keeps the picture; gives it back.
inline QImage keepPicture(const QImage& picture, const std::string& suffix)
{
  QDir().mkpath(QStringLiteral("display-pictures"));
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  picture.save(QString::fromStdString("display-pictures/" + std::string(test->test_suite_name()) + "." +
                                      test->name() + suffix + ".png"));
  return picture;
}

/// The window grabbed off screen, kept.
inline QImage keepPictureOf(QWidget& window, const std::string& suffix)
{
  return keepPicture(window.grab().toImage().convertToFormat(QImage::Format_RGB32), suffix);
}

} // namespace api_test
