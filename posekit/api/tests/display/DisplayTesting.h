#pragma once
// What the video display tests share: a head tracking engine on an image-push camera
// of coloured 320 x 240 frames, the window of a handle as Qt knows it, and its picture
// as a person sees it, kept with the test's output (ClientPictures.h).

#include "ClientPictures.h"
#include "UtilityTestSupport.h"

#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace display_test {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
/// The colour of the pushed frames: clearly not grey.
const QColor kFrameColour(220, 80, 40);

/// The adapter's widget behind a handle, found by its native window as a client would.
inline QWidget* windowOf(ovVideoDisplayHandle display)
{
  ovNativeWindow window = 0;
  if (ovVideoDisplayGetWindowHandle(display, &window) != OV_API_RC_OK || window == 0)
    return nullptr;
  return QWidget::find(static_cast<WId>(window));
}

using api_test::keepPicture;

/// The window grabbed off screen, kept as a PNG.
inline QImage pictureOf(ovVideoDisplayHandle display, const std::string& suffix)
{
  QWidget* window = windowOf(display);
  return window ? api_test::keepPictureOf(*window, suffix) : QImage();
}

inline bool isGrey(QColor colour) { return colour.red() == colour.green() && colour.green() == colour.blue(); }

/// Within a few levels of the frame's colour in each channel.
inline bool isFrameColour(QColor colour)
{
  return std::abs(colour.red() - kFrameColour.red()) <= 6 && std::abs(colour.green() - kFrameColour.green()) <= 6 &&
         std::abs(colour.blue() - kFrameColour.blue()) <= 6;
}

/// An initialised interface, the QPainter back end, and a head tracking engine on an
/// image-push camera of BGR frames.
class DisplayTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
    ASSERT_EQ(ovVideoDisplaySetBackEnd(OV_API_VIDEO_DISPLAY_BACKEND_QPAINTER), OV_API_RC_OK);
    ovCameraVideoFormat format{};
    format.res = {kWidth, kHeight};
    format.format = OV_API_IMAGECODE_BGR_24U;
    format.frame_rate = 30.0f;
    ASSERT_EQ(ovCameraCreateImagePush(&format, 2, nullptr, &camera), OV_API_RC_OK);
    ASSERT_EQ(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine), OV_API_RC_OK);
    _pixels.assign(static_cast<std::size_t>(kWidth * kHeight * 3), 0);
    for (std::size_t i = 0; i < _pixels.size(); i += 3) {
      _pixels[i] = static_cast<std::uint8_t>(kFrameColour.blue());
      _pixels[i + 1] = static_cast<std::uint8_t>(kFrameColour.green());
      _pixels[i + 2] = static_cast<std::uint8_t>(kFrameColour.red());
    }
  }
  void TearDown() override
  {
    for (ovVideoDisplayHandle& display : displays)
      ovVideoDisplayDestroy(&display);
    if (engine)
      ovEngineDestroy(&engine);
    if (camera)
      ovCameraDestroy(&camera);
    ovAPIProcessEvents();
  }

  /// A window for the engine, destroyed at the end of the test.
  ovVideoDisplayHandle createDisplay(int32_t visible = 1)
  {
    ovVideoDisplayHandle display = nullptr;
    EXPECT_EQ(ovVideoDisplayCreate(engine, &display, 0, visible), OV_API_RC_OK);
    displays.push_back(display);
    return display;
  }

  /// Pushes one coloured frame.
  void pushFrame()
  {
    ovImageInfo info{};
    info.format = OV_API_IMAGECODE_BGR_24U;
    info.res = {kWidth, kHeight};
    info.step_bytes[0] = kWidth * 3;
    info.plane_addr[0] = _pixels.data();
    ovImageMemoryCopyMode mode = OV_API_IMAGE_MEMORY_COPY;
    ovImageHandle image = nullptr;
    ASSERT_EQ(ovImageCreateFromInfo(&info, &mode, &image), OV_API_RC_OK);
    ovCameraVideoFrame frame{};
    frame.image = image;
    frame.frame_num = ++_frameNumber;
    ovTimeSetFromUTC(&frame.time);
    EXPECT_EQ(ovCameraImagePushBlock(camera, 5000, &frame, nullptr, nullptr), OV_API_RC_OK);
    ovImageDestroy(&image);
  }

  /// Pushes frames and runs the events until the middle pixel of the picture passes the
  /// test, for at most 30 s; that pixel.
  QColor middleOnceItShows(const std::function<QImage()>& picture, const std::function<bool(QColor)>& test)
  {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QColor middle;
    do {
      pushFrame();
      ovAPIProcessEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ovAPIProcessEvents();
      middle = QColor(picture().pixel(kWidth / 2, kHeight / 2));
    } while (!test(middle) && std::chrono::steady_clock::now() < limit);
    return middle;
  }
  /// The same for the window grabbed off screen.
  QColor middleOnceItShows(ovVideoDisplayHandle display, const std::function<bool(QColor)>& test,
                           const std::string& suffix)
  {
    return middleOnceItShows([&] { return pictureOf(display, suffix); }, test);
  }

  ovCameraHandle camera = nullptr;
  ovEngineHandle engine = nullptr;
  std::vector<ovVideoDisplayHandle> displays;

private:
  std::vector<std::uint8_t> _pixels;
  int32_t _frameNumber = 0;
};

} // namespace display_test
