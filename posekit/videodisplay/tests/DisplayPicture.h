#pragma once
// Pictures of the display tests: test images with a known colour per quadrant
// (top left red, top right green, bottom left blue, bottom right white) and
// small markers, and the display as a person sees it, grabbed from the widget
// and kept as a PNG in the test's binary folder (display-pictures/).

#include "posekit/image/Image.h"
#include "posekit/videopipe/tests/overlay/OverlayPicture.h"

#include <QDir>
#include <QImage>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace display_testing {

using Bgr = ov::image::Image<ov::image::BGR_24U>;

constexpr QRgb kBlack = 0xFF000000;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kWhite = 0xFFFFFFFF;
constexpr QRgb kYellow = 0xFFFFFF00;

inline void setPixel(Bgr& image, int x, int y, QRgb colour)
{
  unsigned char* p = image.rowPointer(y) + 3 * x;
  p[0] = static_cast<unsigned char>(qBlue(colour));
  p[1] = static_cast<unsigned char>(qGreen(colour));
  p[2] = static_cast<unsigned char>(qRed(colour));
}

inline std::shared_ptr<Bgr> filledImage(int cols, int rows, QRgb colour)
{
  auto image = std::make_shared<Bgr>(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      setPixel(*image, x, y, colour);
  return image;
}

inline QRgb quadrantColour(int x, int y, int cols, int rows)
{
  const bool right = x >= cols / 2;
  const bool bottom = y >= rows / 2;
  return bottom ? (right ? kWhite : kBlue) : (right ? kGreen : kRed);
}

/// The quadrant image; a yellow marker column of 2 x 2 pixels at (marker_x, 10) when marker_x >= 0.
inline std::shared_ptr<Bgr> quadrantImage(int cols = 640, int rows = 480, int marker_x = -1)
{
  auto image = std::make_shared<Bgr>(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      setPixel(*image, x, y, quadrantColour(x, y, cols, rows));
  if (marker_x >= 0)
    for (int y = 10; y < 12; ++y)
      setPixel(*image, marker_x, y, kYellow);
  return image;
}

/// The widget as a person sees it, kept as display-pictures/<test name><suffix>.png.
inline QImage grabPicture(QWidget& widget, const std::string& suffix = std::string())
{
  const QImage picture = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
  overlay_testing::keepPictureIn("display-pictures", picture, suffix);
  return picture;
}

inline bool near(QRgb a, QRgb b, int tolerance = 0)
{
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

inline std::string rgbText(QRgb c)
{
  return "(" + std::to_string(qRed(c)) + ", " + std::to_string(qGreen(c)) + ", " + std::to_string(qBlue(c)) + ")";
}

} // namespace display_testing
