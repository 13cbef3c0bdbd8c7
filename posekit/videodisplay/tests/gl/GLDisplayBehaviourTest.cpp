// The OpenGL backend's view, mouse zoom, threads, window choice and recording window, on a
// live context.

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/foundation/tests/DebugOutputCapture.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/rendering/tests/x/XServer.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videodisplay/VideoDisplayOGL.h"
#include "posekit/videodisplay/tests/DisplayEvents.h"
#include "posekit/videodisplay/tests/PaintCounter.h"
#include "posekit/videodisplay/tests/RecordingGLCalls.h"
#include "posekit/videodisplay/tests/gl/GLDisplayTesting.h"
#include "posekit/videopipe/recording/SequenceRecorderInterface.h"

#include <QMouseEvent>
#include <QTemporaryDir>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace gl_display_behaviour_test {

using namespace display_testing;
using ov::vector::fVector2;
using videoLib::VideoDisplayOGL;
using videoLib::Private::PixelRect;
using Overlays = videoLib::VideoDisplayInterface::OverlayVector;

// A display of 640 x 480 showing the quadrant image, initialised.
struct Shown
{
  // The image is given before the window settles, so a test starts with a display that is
  // initialised and already showing it.
  explicit Shown(int width = 640, int height = 480, bool mirrored = false) : display(width, height)
  {
    display.setImage(quadrantImage(), Overlays(), mirrored);
    settle(display);
  }
  VideoDisplayOGL display;
};

TEST(GLDisplayViewTest, zoomIsRaisedToOneOnlyWhereItApplies)
{
  X_TEST_REQUIRE_SERVER();
  Shown shown;
  VideoDisplayOGL& display = shown.display;
  // The value is stored as given. Only when the next image has the view worked out again is it
  // raised to 1, and then only if zooming applies.
  display.setZoom(0.5f);
  display.setImage(quadrantImage(), Overlays(), false);
  EXPECT_EQ(display.zoom(), 0.5f) << "zoom does not apply";
  EXPECT_EQ(display.imageRegion(), (PixelRect{0, 0, 639, 479}));

  display.setZoomEnabled(true);
  display.setZoom(0.5f);
  display.setImage(quadrantImage(), Overlays(), false);
  EXPECT_EQ(display.zoom(), 1.0f);
}

TEST(GLDisplayViewTest, keepZoomKeepsTheViewZoomedWithMouseZoomOff)
{
  X_TEST_REQUIRE_SERVER();
  Shown shown;
  VideoDisplayOGL& display = shown.display;
  // Mouse zoom stays off here; this setting alone has to make the zoom and its centre count.
  display.setKeepZoom(true);
  display.setZoom(2.0f);
  display.setZoomCentre(fVector2(10.0f, 10.0f));
  display.setImage(quadrantImage(), Overlays(), false);
  // Zoom 2 leaves a window of 320 x 240 pixels. The centre asked for lies too near the corner, so
  // it is pulled to half a window from both edges.
  EXPECT_EQ(display.imageRegion(), (PixelRect{0, 0, 319, 239}));
  EXPECT_EQ(display.zoomCentre(), fVector2(160.0f, 120.0f));
  EXPECT_EQ(display.displayRect(), (PixelRect{0, 0, 639, 479}));
  // The picture agrees: the top-left quadrant fills the widget.
  const QImage picture = showAndRead(display);
  // At zoom 2 widget pixel (630, 470) shows about image pixel (315, 235), still inside the red
  // quadrant that ends at (319, 239).
  EXPECT_TRUE(nearPixel(picture, 630, 470, kRed));
  // The last pixel of the region has to land on the last pixel of the display rectangle, not one
  // beyond it.
  const auto p = display.displayTransform().p_from_l(ov::vector::dVector2(319.0, 239.0));
  EXPECT_NEAR(p[0], 639.0, 1e-3);
  EXPECT_NEAR(p[1], 479.0, 1e-3);
}

TEST(GLDisplayViewTest, theMirroredTransformPutsTheRegionsFirstColumnOnTheRightEdge)
{
  X_TEST_REQUIRE_SERVER();
  Shown shown(800, 480, true);
  VideoDisplayOGL& display = shown.display;
  display.setZoomEnabled(true);
  display.setZoom(2.0f);
  display.setImage(quadrantImage(), Overlays(), true);
  const PixelRect r = display.imageRegion();
  const PixelRect d = display.displayRect();
  const auto chain = display.displayTransform();
  // The region's left column goes to the right edge of the rectangle and its right column to the
  // left edge, while rows keep their order. The edges are taken from the display itself, so the
  // check holds for whatever window the zoom chose.
  EXPECT_NEAR(chain.p_from_l(ov::vector::dVector2(r.x1, r.y1))[0], d.x2, 1e-3);
  EXPECT_NEAR(chain.p_from_l(ov::vector::dVector2(r.x2, r.y1))[0], d.x1, 1e-3);
  EXPECT_NEAR(chain.p_from_l(ov::vector::dVector2(r.x1, r.y1))[1], d.y1, 1e-3);
}

TEST(GLDisplayViewTest, theMouseZoomsOnlyWhileMouseZoomIsOn)
{
  X_TEST_REQUIRE_SERVER();
  struct Case
  {
    const char* name;
    Qt::MouseButton button;
    Qt::KeyboardModifiers modifiers;
    int wheel;
    double factor;
  };
  // The factor is what one event multiplies the zoom by while mouse zoom is on; 1.0 marks input
  // that must change nothing, such as a wheel turn of less than a whole notch.
  const std::vector<Case> cases{
      {"Ctrl + right", Qt::RightButton, Qt::ControlModifier, 0, 1.15},
      {"Ctrl + middle", Qt::MiddleButton, Qt::ControlModifier, 0, 0.85},
      {"left", Qt::LeftButton, Qt::ControlModifier, 0, 1.0},
      {"right alone", Qt::RightButton, Qt::NoModifier, 0, 1.0},
      {"a notch", Qt::NoButton, Qt::NoModifier, 120, 1.05},
      {"a notch back", Qt::NoButton, Qt::NoModifier, -120, 0.95},
      {"half a notch", Qt::NoButton, Qt::NoModifier, 60, 1.0},
  };
  Shown shown;
  VideoDisplayOGL& display = shown.display;
  for (bool enabled : {true, false}) {
    display.setZoomEnabled(enabled);
    for (const Case& c : cases) {
      // Set anew for each case so that factors do not build up. Starting at 4 also keeps the
      // reductions, such as 4 * 0.85 = 3.4, well above the lower limit of 1.
      display.setZoom(4.0f);
      // A case without a button is a wheel case; the others send a press at a fixed place.
      if (c.wheel != 0 || c.button == Qt::NoButton)
        sendWheel(display, c.wheel);
      else
        sendMouse(display, QEvent::MouseButtonPress, c.button, c.button, c.modifiers, QPoint(100, 100));
      EXPECT_NEAR(display.zoom(), enabled ? 4.0 * c.factor : 4.0, 1e-5) << c.name << (enabled ? "" : " (off)");
    }
  }
}

TEST(GLDisplayViewTest, aDragMovesTheCentreAgainstTheMouseAndTheOtherWayInXWhenMirrored)
{
  X_TEST_REQUIRE_SERVER();
  for (bool mirrored : {false, true}) {
    Shown shown(640, 480, mirrored);
    VideoDisplayOGL& display = shown.display;
    display.setZoomEnabled(true);
    // At zoom 1 the window is the whole image and its centre is held in the middle; zoom 2 gives
    // the drag room to move it.
    display.setZoom(2.0f);
    display.setImage(quadrantImage(), Overlays(), mirrored);
    const fVector2 before = display.zoomCentre();
    sendMouse(display, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, QPoint(300, 200));
    // The mouse goes 64 pixels left and 48 up with the left button held. As is usual for a move,
    // the event names no changed button, only the held one.
    sendMouse(display, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, Qt::NoModifier, QPoint(236, 152));
    const fVector2 after = display.zoomCentre();
    // 64 of 640 widget pixels of a 320-pixel region: 32 image pixels; 48 of 480 of 240: 24.
    EXPECT_FLOAT_EQ(after[0] - before[0], mirrored ? -32.0f : 32.0f) << mirrored;
    EXPECT_FLOAT_EQ(after[1] - before[1], 24.0f) << mirrored;
  }
}


TEST(GLDisplayThreadTest, tenFramesFromAWorkerPostOnePaintThatUploadsTheLast)
{
  X_TEST_REQUIRE_SERVER();
  Shown shown;
  VideoDisplayOGL& display = shown.display;
  std::unique_ptr<videoLib::Private::GLUploadCalls> real(new videoLib::Private::RealGLUploadCalls());
  // The recorder notes each GL call and passes it on to the real ones. The display is declared
  // earlier and so outlives both objects, which is why each test sets the calls back to null
  // before it ends.
  RecordingGLCalls recording(real.get());
  display.setUploadCalls(&recording);
  // Runs any paint still pending, so that the counter created next sees only paints caused by the
  // worker's frames.
  settle(display);
  display_testing::PaintCounter paints(display);
  // Holding all ten frames keeps their addresses distinct, which the comparison of the uploaded
  // pointer relies on.
  std::vector<std::shared_ptr<Bgr>> frames;
  for (int i = 0; i < 10; ++i)
    frames.push_back(quadrantImage());
  std::thread worker([&] {
    for (const auto& frame : frames)
      display.setImage(frame, Overlays(), false);
  });
  // The GUI thread waits here without running its loop, so the paints asked for by the worker
  // cannot run before the settle below.
  worker.join();
  EXPECT_EQ(paints.count(), 0) << "nothing painted before the GUI loop runs";
  settle(display);
  EXPECT_EQ(paints.count(), 1);
  const auto uploads = recording.calls("glTexSubImage2D");
  ASSERT_EQ(uploads.size(), 1u);
  // The pixels come straight from the last frame; the nine before it are never uploaded. The call
  // must also come from this thread, the one that paints.
  EXPECT_EQ(uploads[0].data, frames.back()->rowPointer(0));
  EXPECT_EQ(uploads[0].thread, std::this_thread::get_id());
  display.setUploadCalls(nullptr);
}

TEST(GLDisplayThreadTest, colourModeAndDetachOnAWorkerLeaveTheUploadToTheNextPaint)
{
  X_TEST_REQUIRE_SERVER();
  Shown shown;
  VideoDisplayOGL& display = shown.display;
  std::unique_ptr<videoLib::Private::GLUploadCalls> real(new videoLib::Private::RealGLUploadCalls());
  RecordingGLCalls recording(real.get());
  display.setUploadCalls(&recording);
  // Keeping the old image alive rules out a copy that happens to sit at the same address.
  const auto before = display.image();
  std::thread::id worker_id;
  std::thread worker([&] {
    // Written by the worker and read only after the join, so it needs no lock.
    worker_id = std::this_thread::get_id();
    display.setColorMode(1);
    display.detachImage();
  });
  worker.join();
  EXPECT_TRUE(recording.calls().empty()) << "no GL call on the worker";
  EXPECT_NE(display.image(), before) << "a copy of its own";
  // The changes made on the worker only take effect here: this paint specifies the texture once,
  // as luminance.
  display.repaint();
  const auto images = recording.calls("glTexImage2D");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].b, GL_LUMINANCE);
  for (const GLCall& call : recording.calls())
    EXPECT_NE(call.thread, worker_id);
  const QImage picture = readBack(display);
  // The point lies in the red quadrant. Equal red and green show that the colour is gone, and a
  // value above 40 that the picture has not simply turned black.
  const int grey = qRed(picture.pixel(100, 100));
  EXPECT_EQ(grey, qGreen(picture.pixel(100, 100)));
  EXPECT_GT(grey, 40);
  // On the GUI thread the upload happens at once.
  recording.clear();
  // No repaint follows, so the one upload counted next was made within this call.
  display.setColorMode(0);
  EXPECT_EQ(recording.calls("glTexImage2D").size(), 1u);
  display.setUploadCalls(nullptr);
}

TEST(GLDisplayThreadTest, aWorkersReadBackIsDoneByTheGuiThreadOrTimesOut)
{
  X_TEST_REQUIRE_SERVER();
  Shown shown;
  VideoDisplayOGL& display = shown.display;
  display.repaint();
  std::shared_ptr<ov::image::ImageBase> answer;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    answer = display.displayedImage();
    done = true;
  });
  // The read-back is carried out by the GUI thread, so its loop must run while the reader waits.
  // Joining the reader straight away would block that loop and end in the timeout tested below.
  while (!done)
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  reader.join();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->size(), ov::vector::iVector2(640, 480));

  testing_support::LogCapture log;
  // The answer still holds the first picture, so finding it empty afterwards shows that the
  // timed-out call returned null.
  std::thread waiting([&] { answer = display.displayedImage(); });
  waiting.join(); // the GUI thread runs no loop meanwhile
  EXPECT_FALSE(answer);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARNING: "), std::string::npos);
  QApplication::processEvents(); // the late request finds nobody waiting
}

TEST(GLDisplayWindowTest, theWindowBuildsThisBackendOnTheLocalDisplayAndSaysSo)
{
  X_TEST_REQUIRE_SERVER();
  // Both are set up before the displays, because the lines naming the backend are written during
  // construction.
  const ov::debug::log::testing::ScopedLoggingLevel level(2);
  posekit::test::DebugOutputCapture output;
  EXPECT_FALSE(videoLib::Private::isRemoteDisplay());
  videoLib::VideoDisplay standalone(64, 48, nullptr, "display");
  // The leading flag forces the backend, false for OpenGL and true for QPainter. The display
  // without it chooses by whether the screen is local, so here it takes OpenGL.
  videoLib::VideoDisplay explicit_opengl(false, 64, 48);
  videoLib::VideoDisplay explicit_qpainter(true, 64, 48);
  for (videoLib::VideoDisplay* display : {&standalone, &explicit_opengl}) {
    EXPECT_TRUE(display->usesOpenGL());
    EXPECT_TRUE(dynamic_cast<VideoDisplayOGL*>(display->backendWidget()));
  }
  EXPECT_FALSE(explicit_qpainter.usesOpenGL());
  int gl = 0;
  int qt = 0;
  for (const std::string& text : output.writes()) {
    gl += text.find("VideoDisplay using QGL backend") != std::string::npos ? 1 : 0;
    qt += text.find("VideoDisplay using Qt backend") != std::string::npos ? 1 : 0;
  }
  // Two displays draw with OpenGL and one with QPainter, each naming its backend once.
  EXPECT_EQ(gl, 2);
  EXPECT_EQ(qt, 1);
  // The window shows what its OpenGL backend draws.
  standalone.resize(320, 240);
  standalone.setImage(quadrantImage(), Overlays(), false);
  settle(standalone);
  const auto picture = standalone.displayedImage();
  ASSERT_TRUE(picture);
  // The picture has the size of the resized window, neither the 64 x 48 it was built with nor the
  // size of the image.
  EXPECT_EQ(picture->size(), ov::vector::iVector2(320, 240));
}

TEST(GLDisplayWindowTest, destroyingAPaintedDisplayLogsNothing)
{
  X_TEST_REQUIRE_SERVER();
  testing_support::LogCapture log;
  posekit::test::DebugOutputCapture output;
  {
    // The block ends the display's life before the checks, while both captures are still
    // listening, so messages from its destruction would be seen.
    Shown shown;
    showAndRead(shown.display);
  }
  EXPECT_TRUE(log.lines().empty());
  EXPECT_TRUE(output.writes().empty());
}

// Shown and fed on the GUI thread, a recording display paints each frame within setImage, on
// screen in an exposed window: each is recorded and no wait runs out. (The update the backend
// asked for still paints once more when the loop runs: Qt paints a whole OpenGL window for
// it, and that paint is recorded as any other is.)
TEST(GLDisplayWindowTest, aShownRecordingWindowFedOnTheGuiThreadRecordsEveryFrameWithoutWaiting)
{
  X_TEST_REQUIRE_SERVER();
  videoLib::VideoDisplay display(false, 64, 48);
  ASSERT_TRUE(display.usesOpenGL());
  // Any paint still due runs before recording starts; otherwise it would be recorded too and upset
  // the exact count.
  settle(display);
  display.setRecordingEnabled(true);
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  QStringList files;
  ASSERT_GT(display.sequenceRecorder().startRecording(folder.filePath(QStringLiteral("shown.avi")), files, 100, false, false, false),
            0);
  testing_support::LogCapture log;
  constexpr int kFrames = 4;
  for (int k = 0; k < kFrames; ++k)
    display.setImage(quadrantImage(64, 48), Overlays(), false);
  EXPECT_FALSE(log.contains("Display recording timeout"));
  // Read before the event loop runs again, since the paint still pending would add a frame to the
  // four.
  EXPECT_EQ(display.sequenceRecorder().numFramesRecorded(), kFrames);
  EXPECT_TRUE(display.sequenceRecorder().stopRecording(2147483647));
  display.setRecordingEnabled(false);
}

} // namespace gl_display_behaviour_test
