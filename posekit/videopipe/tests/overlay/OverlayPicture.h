#pragma once
// Pictures of the overlay tests: shapes and lists painted with a plain
// QPainter (no antialiasing) onto a black 32-bit image, through a chain whose
// 2-D list holds one scaling homography. Every picture is also written as a
// PNG into the test's binary folder (overlay-pictures/), for a person to look at.

#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayObject.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QString>

#include <gtest/gtest.h>

#include <string>

namespace overlay_testing {

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kYellow = 0xFFFFFF00;

/// Lens image to pixels: x' = scale x + tx, y' = scale y + ty.
inline ov::image::coords::ImageTransformChain scalingChain(double scale, double tx = 0.0, double ty = 0.0)
{
  ov::image::coords::ImageTransformChain chain;
  chain.appendTransform(
      ov::image::coords::HomographyTransform(ov::vector::dVector2(scale, scale), ov::vector::dVector2(tx, ty)),
      false);
  return chain;
}

inline QImage blackImage(int width = 200, int height = 200)
{
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(kBlack);
  return image;
}

/// Writes image as <subfolder>/<test name><suffix>.png in the test's binary folder.
inline void keepPictureIn(const char* subfolder, const QImage& image, const std::string& suffix)
{
  const QString folder = QStringLiteral(PK_TEST_BINARY_DIR "/") + QString::fromLatin1(subfolder);
  QDir().mkpath(folder);
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(test->test_suite_name()) + "." + test->name() + suffix;
  for (char& c : name)
    if (c == '/' || c == ' ')
      c = '_';
  image.save(folder + QStringLiteral("/") + QString::fromStdString(name) + QStringLiteral(".png"), "PNG");
}

/// Writes image as overlay-pictures/<test name><suffix>.png in the test's binary folder.
inline void keepPicture(const QImage& image, const std::string& suffix = std::string())
{
  keepPictureIn("overlay-pictures", image, suffix);
}

/// The object painted on a black image, the picture kept under suffix.
inline QImage paintObject(const videoLib::OverlayObject& object, const ov::image::coords::ImageTransformChain& chain,
                          float scale, const std::string& suffix = std::string(), int width = 200, int height = 200)
{
  QImage image = blackImage(width, height);
  {
    QPainter painter(&image);
    object.paint(&painter, chain, scale);
  }
  keepPicture(image, suffix);
  return image;
}

inline QImage paintList(const videoLib::OverlayData& list, const ov::image::coords::ImageTransformChain& chain,
                        float scale, const std::string& suffix = std::string(), int width = 200, int height = 200)
{
  QImage image = blackImage(width, height);
  list.paint(image, chain, scale);
  keepPicture(image, suffix);
  return image;
}

inline bool lit(const QImage& image, int x, int y)
{
  return image.valid(x, y) && image.pixel(x, y) != kBlack;
}

/// The bounding box of the pixels that are not black (empty when there are none).
inline QRect litBox(const QImage& image)
{
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixel(x, y) != kBlack)
        box |= QRect(x, y, 1, 1);
  return box;
}

inline int litCount(const QImage& image)
{
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      count += image.pixel(x, y) != kBlack ? 1 : 0;
  return count;
}

/// The lit rows of column x.
inline int litRowsAt(const QImage& image, int x)
{
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    count += lit(image, x, y) ? 1 : 0;
  return count;
}

} // namespace overlay_testing
