#pragma once
// Helpers of the OpenGL backend's tests: a display shown and painted, and its picture read
// back with displayedImage and kept as a PNG (display-pictures/<test name><suffix>.png).

#include "posekit/image/Image.h"
#include "posekit/videodisplay/VideoDisplayOGL.h"
#include "posekit/videodisplay/tests/DisplayPicture.h"
#include "posekit/videodisplay/tests/SettledWidget.h"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <string>

namespace display_testing {

/// What the display shows now, read back without painting, as RGB32.
inline QImage readBack(videoLib::VideoDisplayOGL& display, const std::string& suffix = std::string())
{
  const auto shown = display.displayedImage();
  if (!shown)
    return QImage();
  const QImage picture =
      QImage(shown->rowPointer(0), shown->cols(), shown->rows(), shown->stepBytes(), QImage::Format_RGB32).copy();
  overlay_testing::keepPictureIn("display-pictures", picture, suffix);
  return picture;
}

/// The display shown, painted and read back.
inline QImage showAndRead(videoLib::VideoDisplayOGL& display, const std::string& suffix = std::string())
{
  settle(display);
  display.repaint();
  QApplication::processEvents();
  return readBack(display, suffix);
}

/// Whether the picture shows colour at (x, y) or at one of its neighbours.
inline bool nearPixel(const QImage& picture, int x, int y, QRgb colour, int tolerance = 8)
{
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx) {
      const int px = x + dx;
      const int py = y + dy;
      if (px >= 0 && py >= 0 && px < picture.width() && py < picture.height() &&
          near(picture.pixel(px, py), colour, tolerance))
        return true;
    }
  return false;
}

} // namespace display_testing
