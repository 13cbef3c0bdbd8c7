/*
 * Exercises the display window from outside: which backend it builds, how images reach the screen,
 * how mouse events come back as signals, and how a display processor paces it. The plain tests
 * build a display, hand it an image and then compare the stored image by pointer or read pixels
 * from a grabbed picture. The pacing tests attach the display to a processor on a fake pipe, where
 * an accepted frame blocks later ones until a paint has happened. Precondition failures are
 * checked by their message text, caught through one small helper.
 */
#include "posekit/videodisplay/VideoDisplay.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/image/legacy/SImage.h"
#include "posekit/foundation/tests/DebugOutputCapture.h"
#include "posekit/videodisplay/VideoDisplayQt.h"
#include "posekit/videodisplay/tests/DisplayPicture.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace video_display_test {

using namespace display_testing;
using videoLib::VideoDisplay;
using ImagePtr = videoLib::VideoDisplayInterface::ImagePtr;
using OverlayVector = videoLib::VideoDisplayInterface::OverlayVector;
using VideoPipePack::DisplayProcessor;

// Runs f and turns a fatal program error into its message, so that a test can compare it as a
// string. A normal return gives "no error", which makes a missing failure show up as a readable
// mismatch. An exception of another type is not caught and fails the test.
template <class F> std::string fatalMessage(F&& f)
{
  try {
    f();
  } catch (const Debug::FatalProgramError& error) {
    return error.message();
  }
  return "no error";
}

TEST(VideoDisplayTest, displaysAreNumberedInOrderOfConstruction)
{
  VideoDisplay first(64, 48);
  VideoDisplay second(true, 64, 48);
  // Compared relative to the first display, because earlier tests in the same process may already
  // have used up numbers. The two displays use different constructors, so both must draw from the
  // same count.
  EXPECT_EQ(second.displayNumber(), first.displayNumber() + 1);
  // Run alone (as ctest runs each test), this test makes the process's first display.
  if (::testing::GTEST_FLAG(filter) == "VideoDisplayTest.displaysAreNumberedInOrderOfConstruction") {
    EXPECT_EQ(first.displayNumber(), 0);
  }
}

// The OpenGL choices are tested under X, by the OpenGL backend's test program.
TEST(VideoDisplayTest, awayFromTheConsoleBuildsTheQPainterBackendAndSaysSo)
{
  // The level and the capture have to be in place before the displays are built, since the lines
  // counted at the end are written during construction.
  const ov::debug::log::testing::ScopedLoggingLevel level(2);
  posekit::test::DebugOutputCapture output;
  EXPECT_TRUE(videoLib::Private::isRemoteDisplay()) << "the offscreen platform is no local console";
  VideoDisplay standalone(64, 48, nullptr, "display");
  VideoDisplay explicit_qpainter(true, 64, 48);
  for (VideoDisplay* display : {&standalone, &explicit_qpainter}) {
    EXPECT_FALSE(display->usesOpenGL());
    // The flag checked above only reports a choice; the cast proves which widget class was really
    // built.
    EXPECT_TRUE(dynamic_cast<videoLib::VideoDisplayQt*>(display->backendWidget()));
  }
  EXPECT_EQ(standalone.objectName(), QStringLiteral("display"));
  int lines = 0;
  for (const std::string& text : output.writes())
    lines += text.find("VideoDisplay using Qt backend") != std::string::npos ? 1 : 0;
  // One line for each of the two displays, whether the backend was chosen by the environment or by
  // the argument.
  EXPECT_EQ(lines, 2);
}

TEST(VideoDisplayTest, showsWhatItsBackendPaints)
{
  VideoDisplay display(800, 480);
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  const QImage picture = grabPicture(display);
  // A 640 x 480 image in an 800 x 480 widget leaves 160 columns, 80 on each side. Column 80 is
  // therefore the image's first and 719 its last, while column 40 lies in the left bar.
  EXPECT_EQ(picture.pixel(80, 0), kRed);
  EXPECT_EQ(picture.pixel(719, 479), kWhite);
  EXPECT_EQ(picture.pixel(40, 240), kBlack);
  EXPECT_EQ(display.sizeHint(), display.backendWidget()->sizeHint());
}

// Records the display's mouse signals.
struct MouseLog : QObject
{
  // Each connection has this object as its context, so Qt drops it when the log is destroyed. The
  // event pointers are ignored, because only the kind of signal and the display number are
  // compared.
  explicit MouseLog(VideoDisplay& display)
  {
    connect(&display, &VideoDisplay::mousePressed, this, [this](int n, QMouseEvent*) { add("press", n); });
    connect(&display, &VideoDisplay::mouseReleased, this, [this](int n, QMouseEvent*) { add("release", n); });
    connect(&display, &VideoDisplay::mouseMoved, this, [this](int n, QMouseEvent*) { add("move", n); });
    connect(&display, &VideoDisplay::mouseWheeled, this, [this](int n, QWheelEvent*) { add("wheel", n); });
    connect(&display, &VideoDisplay::mouseLeft, this, [this](int n, QEvent*) { add("leave", n); });
  }
  void add(const char* what, int number) { events.push_back(std::string(what) + " " + std::to_string(number)); }
  std::vector<std::string> events;
};

TEST(VideoDisplayTest, aLegacyGreyImageShowsOverItsOwnPixelsOrACopyOfThem)
{
  VideoDisplay display(640, 480);
  struct Case
  {
    const char* name;
    int offset; // of the first pixel from a 32-byte boundary
    bool shared;
  };
  for (const Case& c : {Case{"aligned", 0, true}, Case{"unaligned", 4, false}}) {
    // The image needs 48 rows of 64 bytes, 3072 in all. Aligning skips at most 31 bytes and the
    // offset adds at most 4, so 3107 bytes fit in the 3200 allocated.
    std::vector<unsigned char> memory(64 * 49 + 64);
    // Rounds the address up to a multiple of 32 and then adds the offset. An address with
    // remainder 20 moves on by 12; the outer % 32 keeps one with remainder 0 from moving by 32.
    unsigned char* first = memory.data() + (32 - reinterpret_cast<std::uintptr_t>(memory.data()) % 32) % 32 + c.offset;
    for (int y = 0; y < 48; ++y)
      for (int x = 0; x < 64; ++x)
        first[y * 64 + x] = static_cast<unsigned char>(x < 32 ? 40 : 200);
    imageLib::SImage legacy;
    // The legacy image only points into the vector, with 64 bytes from row to row, so the vector
    // must outlive each use of these pixels.
    legacy.share(first, 64, 48, 64, imageLib::SImage::U8);
    display.setImage(legacy, videoLib::VideoDisplayInterface::ModifiableOverlayVector(), false);
    const ImagePtr shown = display.image();
    ASSERT_TRUE(shown) << c.name;
    EXPECT_EQ(shown->imageCode(), ov::image::GRAY_8U) << c.name;
    EXPECT_EQ(shown->size(), ov::vector::iVector2(64, 48)) << c.name;
    // Equal addresses mean that the display shows the caller's own pixels. From the unaligned
    // start it has to hold a copy instead.
    EXPECT_EQ(shown->rowPointer(0) == first, c.shared) << c.name;
    // The last pixel of the last row lies in the bright half, so a wrong row step would be noticed
    // here.
    EXPECT_EQ(shown->rowPointer(47)[63], 200) << c.name;
    const QImage picture = grabPicture(display, std::string("-") + c.name);
    // The 64 columns are stretched tenfold over 640, so widget column 100 shows image column 10,
    // value 40, and column 540 shows column 54, value 200.
    EXPECT_TRUE(near(picture.pixel(100, 240), qRgb(40, 40, 40), 2)) << c.name << " " << rgbText(picture.pixel(100, 240));
    EXPECT_TRUE(near(picture.pixel(540, 240), qRgb(200, 200, 200), 2)) << c.name;
    // Lets go of the image before the vector behind its pixels is freed at the end of this pass.
    display.clearImage();
  }
  imageLib::SImage wide;
  wide.allocate(8, 8, imageLib::SImage::U16);
  // Any type other than U8 is refused before the image is used. The message repeats the condition
  // word for word, so rewording that condition breaks this line.
  EXPECT_EQ(fatalMessage([&] {
              display.setImage(wide, videoLib::VideoDisplayInterface::ModifiableOverlayVector(), false);
            }),
            "Precondition failure: img.type() == imageLib::SImage::U8");
  // A legacy image with nothing allocated is accepted without an error and leaves the display with
  // no image.
  imageLib::SImage empty;
  display.setImage(empty, videoLib::VideoDisplayInterface::ModifiableOverlayVector(), false);
  EXPECT_FALSE(display.image());
}

TEST(VideoDisplayTest, mouseEventsReachTheBackendAndThenTheSignals)
{
  VideoDisplay display(640, 480);
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  // With mouse zoom on, the zoom factor shows whether the backend itself handled an event, apart
  // from the signal that follows.
  display.setZoomEnabled(true);
  MouseLog log(display);
  QWidget& backend = *display.backendWidget();
  backend.setMouseTracking(true); // moves without a button reach it
  const std::string n = std::to_string(display.displayNumber());
  const QPoint at(20, 20);
  const QPoint global = backend.mapToGlobal(at);

  QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::RightButton, Qt::RightButton, Qt::ControlModifier);
  QApplication::sendEvent(&backend, &press);
  EXPECT_FLOAT_EQ(display.zoom(), 1.15f) << "the backend zoomed";
  QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::RightButton, Qt::NoButton, Qt::ControlModifier);
  QApplication::sendEvent(&backend, &release);
  QMouseEvent move(QEvent::MouseMove, at, global, Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(&backend, &move);
  // An angle of 120 is one wheel notch in Qt's eighths of a degree. It multiplies the zoom by
  // 1.05, giving 1.15 * 1.05 = 1.2075.
  QWheelEvent wheel(at, global, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&backend, &wheel);
  EXPECT_FLOAT_EQ(display.zoom(), 1.15f * 1.05f);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&backend, &leave);
  // Qt delivers the second press of a double click as this separate event type. It has to zoom
  // like a press, to about 1.3886, and is logged as a press too.
  QMouseEvent twice(QEvent::MouseButtonDblClick, at, global, Qt::RightButton, Qt::RightButton, Qt::ControlModifier);
  QApplication::sendEvent(&backend, &twice);
  EXPECT_FLOAT_EQ(display.zoom(), 1.15f * 1.05f * 1.15f) << "a double click zooms as a press";

  // The whole sequence is compared, so a signal that is missing, doubled or out of order fails, as
  // does one carrying another display's number.
  const std::vector<std::string> expected{"press " + n, "release " + n, "move " + n,
                                          "wheel " + n, "leave " + n,   "press " + n};
  EXPECT_EQ(log.events, expected);
}

// The pipe is declared first because both processors are built on it; members are destroyed in
// reverse, so it also outlives them. A display local to a test body dies before the fixture, while
// its processor still exists.
class VideoDisplayPacingTest : public ::testing::Test
{
protected:
  testing_support::FakeVideoPipe pipe;
  DisplayProcessor processor{pipe};
  // Never given a display: it serves as the wrong processor in the attachment checks.
  DisplayProcessor other{pipe};
};

TEST_F(VideoDisplayPacingTest, aDisplayNotAttachedTakesEveryFrame)
{
  VideoDisplay display(64, 48);
  // No paint happens between the passes, so taking each new frame shows that the display is not
  // waiting for one.
  for (int i = 0; i < 3; ++i) {
    const auto frame = quadrantImage(64, 48);
    display.setImage(frame, OverlayVector(), false);
    EXPECT_EQ(display.image(), frame);
  }
  EXPECT_EQ(display.frameRateDivisor(), 1);
}

TEST_F(VideoDisplayPacingTest, anAttachedDisplayDropsFramesUntilThePaint)
{
  VideoDisplay display(64, 48);
  VideoPipePack::RawImageDisplayTraits traits;
  // Differs from the 1 that an unattached display reports, so reading 3 back shows that the value
  // came from these traits.
  traits.frameDivisor = 3;
  processor.addDisplay(&display, traits);
  EXPECT_EQ(display.frameRateDivisor(), 3);
  const auto first = quadrantImage(64, 48);
  // The first frame is taken and the display then waits for a paint, which grabPicture brings
  // about further down.
  display.setImage(first, OverlayVector(), false);
  display.setImage(quadrantImage(64, 48), OverlayVector(), false);
  display.setImage(quadrantImage(64, 48), OverlayVector(), false);
  EXPECT_EQ(display.image(), first) << "the next two were dropped";
  grabPicture(display);
  const auto after = quadrantImage(64, 48);
  display.setImage(after, OverlayVector(), false);
  EXPECT_EQ(display.image(), after) << "after the paint the next one passes";
  processor.removeDisplay(&display);
}

TEST_F(VideoDisplayPacingTest, attachmentIsCheckedAndUndoneAtDestruction)
{
  auto display = std::make_unique<VideoDisplay>(64, 48);
  processor.addDisplay(display.get(), VideoPipePack::RawImageDisplayTraits());
  // A display belongs to one processor at a time. Adding it again fails because one is already
  // set, and removal by a processor other than its own fails as well.
  EXPECT_EQ(fatalMessage([&] { display->addedToDisplayProcessor(&other); }),
            "Precondition failure: !_dp_info.display_processor");
  EXPECT_EQ(fatalMessage([&] { display->removedFromDisplayProcessor(&other); }),
            "Precondition failure: _dp_info.display_processor == &p");

  // The display leaves its processor when destroyed: the processor no longer knows it.
  VideoPipePack::DisplayInterface* const address = display.get();
  // The address was taken, and converted to the interface type, while the object was alive; after
  // the reset it serves only as a key to look up.
  display.reset();
  EXPECT_EQ(fatalMessage([&] { processor.frameDivisor(address); }), "VideoDisplay not registered with DisplayProcessor");
}

TEST_F(VideoDisplayPacingTest, leavingTheProcessorDetachesTheImage)
{
  VideoDisplay display(64, 48);
  processor.addDisplay(&display, VideoPipePack::RawImageDisplayTraits());
  // The test keeps its own reference to the frame, so a different pointer afterwards can only mean
  // a different image, not a reused address.
  const auto frame = quadrantImage(64, 48);
  display.setImage(frame, OverlayVector(), false);
  processor.removeDisplay(&display);
  ASSERT_TRUE(display.image());
  EXPECT_NE(display.image(), frame) << "a copy of its own";
  EXPECT_EQ(display.imageSize(), frame->size());
}

} // namespace video_display_test
