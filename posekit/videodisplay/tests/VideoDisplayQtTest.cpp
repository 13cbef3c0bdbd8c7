/*
 * Checks a video display widget by what it paints: the tests feed it images made in memory, grab
 * the result as a QImage and compare pixels, view state or paint counts. Frames and overlays come
 * in through setImage, and the setters change the view; much of this takes effect at the next
 * paint, so many tests grab a picture or turn the event loop before they check. Tests of
 * repainting count the display's painted signal instead. Parameterised suites run one check over
 * several positions, image codes and views.
 */
#include "posekit/videodisplay/VideoDisplayQt.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/videodisplay/detail/DisplayRequests.h"
#include "posekit/videodisplay/tests/DisplayEvents.h"
#include "posekit/videodisplay/tests/DisplayPicture.h"
#include "posekit/videopipe/OverlayData.h"

#include <QApplication>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace video_display_qt_test {

using namespace display_testing;
using ov::vector::fVector2;
using ov::vector::iVector2;
using videoLib::OverlayData;
using videoLib::VideoDisplayQt;
using ImagePtr = videoLib::VideoDisplayInterface::ImagePtr;
using OverlayVector = videoLib::VideoDisplayInterface::OverlayVector;

// Counts the display's paints.
struct PaintCounter
{
  // A direct connection counts a paint within the call that emits the signal, so a count read
  // after processEvents is not behind.
  explicit PaintCounter(videoLib::VideoDisplayInterface& display)
  {
    display.paintedSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
  }
  void onPainted() { ++paints; }
  std::atomic<int> paints{0};
  ov::pattern::signalslot::Slot<void()> slot{this, &PaintCounter::onPainted};
};

// Takes several passes, because showing a window posts further events, such as the first paint,
// that a single pass may leave behind. The tests that count paints call this first, so that the
// first paint is not counted.
void show(QWidget& widget)
{
  widget.show();
  for (int i = 0; i < 5; ++i)
    QApplication::processEvents();
}

std::shared_ptr<OverlayData> crossAt(float x, float y, QRgb colour = kRed, float width = 1.0f)
{
  auto list = std::make_shared<OverlayData>();
  list->addCross(fVector2(x, y), 20.0f, colour, width);
  return list;
}

// Maps an image point to the nearest widget pixel with the display's own transform. The callers
// grab a picture first, so the transform belongs to a frame that was painted.
iVector2 widgetPoint(VideoDisplayQt& display, double x, double y)
{
  const auto p = display.displayTransform().p_from_l(ov::vector::dVector2(x, y));
  return iVector2(static_cast<int>(std::lround(p[0])), static_cast<int>(std::lround(p[1])));
}

// Placement: position 0 centres, 1 puts left, 2 right; the rest is background.
struct PlacementCase
{
  int position;
  // First widget column of the image. The 800 wide widget leaves 800 - 640 = 160 columns over:
  // centred the image starts at 80, at the left at 0 and at the right at 160.
  int dx1;
};

class DisplayPlacementTest : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(DisplayPlacementTest, imageFillsItsRectangleAndTheBackgroundTheRest)
{
  const auto [position, dx1] = GetParam();
  VideoDisplayQt display(800, 480);
  display.setDisplayPosition(position);
  // The last argument puts a yellow marker in image column 300. It is looked for at dx1 + 300
  // below and would be missed if the image were scaled or shifted.
  display.setImage(quadrantImage(640, 480, 300), OverlayVector(), false);
  QImage picture = grabPicture(display, "_" + std::to_string(position));
  // The samples are the image's four corners and the two pixels on either side of its centre,
  // where the quadrants meet, so a shift by a single column or row changes a colour.
  for (const auto& [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {319, 239}, {320, 240}})
    EXPECT_EQ(picture.pixel(dx1 + x, y), quadrantColour(x, y, 640, 480)) << x << ", " << y;
  EXPECT_EQ(picture.pixel(dx1 + 300, 10), kYellow);
  for (int x = 0; x < 800; ++x) {
    if (x < dx1 || x > dx1 + 639) {
      ASSERT_EQ(picture.pixel(x, 240), kBlack) << x;
    }
  }

  display.setBackgroundColor(QColor(0, 0, 128));
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  picture = grabPicture(display, "_" + std::to_string(position) + "_background");
  // At the left position there is no background before the image, and at the right position none
  // after it (160 + 640 = 800), so each side is checked where it exists.
  if (dx1 > 0) {
    EXPECT_EQ(picture.pixel(dx1 - 1, 100), qRgb(0, 0, 128));
  }
  if (dx1 + 640 < 800) {
    EXPECT_EQ(picture.pixel(dx1 + 640, 100), qRgb(0, 0, 128));
  }
}

INSTANTIATE_TEST_SUITE_P(Positions, DisplayPlacementTest,
                         ::testing::Values(PlacementCase{0, 80}, PlacementCase{1, 0}, PlacementCase{2, 160}));

TEST(VideoDisplayQtTest, invalidPositionIsRefusedAtOnceAndNotStored)
{
  VideoDisplayQt display(64, 48);
  // Position 2 is set first so that a refused call can be told from a reset: the getter must still
  // answer 2, and not 0 or 3.
  display.setDisplayPosition(2);
  try {
    display.setDisplayPosition(3);
    FAIL() << "position 3 was taken";
  } catch (const Debug::FatalProgramError& error) {
    EXPECT_EQ(error.message(), "Invalid display position");
    EXPECT_EQ(error.title(), "Fatal Error");
  }
  EXPECT_EQ(display.displayPosition(), 2);
}

TEST(VideoDisplayQtTest, mirroredImageShowsColumnsRightToLeft)
{
  VideoDisplayQt display(800, 480);
  display.setImage(quadrantImage(640, 480, 100), OverlayVector(), true);
  const QImage picture = grabPicture(display);
  // Image column c shows at 80 + 639 - c: the marker of column 100 is at 619, and widget column 90
  // shows image column 629 from the right half.
  EXPECT_EQ(picture.pixel(80 + (640 - 1 - 100), 10), kYellow);
  EXPECT_EQ(picture.pixel(80 + 10, 10), kGreen) << "the right of the image is at the left";
  // Overlays follow the drawing: image column 100 maps onto the marker's widget column.
  EXPECT_EQ(widgetPoint(display, 100.0, 10.0), iVector2(80 + 539, 10));
  EXPECT_EQ(widgetPoint(display, 0.0, 10.0), iVector2(80 + 639, 10));

  // Zoomed to the top left quarter: mirrored, the view shows the top right quarter.
  VideoDisplayQt zoomed(640, 480);
  zoomed.setZoomEnabled(true);
  zoomed.setImage(quadrantImage(640, 480), OverlayVector(), true);
  zoomed.setZoom(2.0f);
  // The centre (10, 10) is pulled in until a region of 320 x 240 fits at the view's top left. The
  // region is counted in the mirrored view, so its columns 0 to 319 come from image columns 639
  // down to 320, the green top right quarter.
  zoomed.setZoomCentre(fVector2(10.0f, 10.0f));
  const QImage view = grabPicture(zoomed, "_zoomed");
  EXPECT_EQ(view.pixel(0, 0), kGreen);
  EXPECT_EQ(view.pixel(639, 479), kGreen);
}

// Every code the conversions take is shown: a uniform image of each code shows its colour.
struct CodeCase
{
  ov::image::ImageCode code;
  int tolerance;
};

class DisplayCodeTest : public ::testing::TestWithParam<CodeCase>
{
};

TEST_P(DisplayCodeTest, showsTheImageColour)
{
  using namespace ov::image;
  const auto [code, tolerance] = GetParam();
  const QRgb colour = qRgb(200, 140, 60);
  const auto source = filledImage(64, 48, colour);
  // The BGRA case keeps this 1 x 1 image; the other codes listed swap in an empty one of their
  // own. The conversion below then fills whichever it is from source, so the size given here does
  // not matter.
  std::shared_ptr<ImageBase> image = Image<BGRA_32U>(iVector2(1, 1)).clone();
  switch (code) {
  case BGRA_32U: break;
  case GRAY_8U: image = std::make_shared<Image<GRAY_8U>>(); break;
  case ARGB_32U: image = std::make_shared<Image<ARGB_32U>>(); break;
  case BGR_24U: image = std::make_shared<Image<BGR_24U>>(); break;
  case RGB_24U: image = std::make_shared<Image<RGB_24U>>(); break;
  case GRAY_16U: image = std::make_shared<Image<GRAY_16U>>(); break;
  case GRAY_8S: image = std::make_shared<Image<GRAY_8S>>(); break;
  case GRAY_16S: image = std::make_shared<Image<GRAY_16S>>(); break;
  case GRAY_32S: image = std::make_shared<Image<GRAY_32S>>(); break;
  case GRAY_64U: image = std::make_shared<Image<GRAY_64U>>(); break;
  case I420: image = std::make_shared<Image<I420>>(); break;
  case YUY2: image = std::make_shared<Image<YUY2>>(); break;
  case BIT: image = std::make_shared<Image<BIT>>(); break;
  default: FAIL();
  }
  ops::convert::convertImageBase(*source, *image, ops::convert::SCALE);
  const bool grey = attr::isGray(code);
  Image<GRAY_8U> luma;
  ops::convert::convertImageBase(*source, luma, ops::convert::SCALE);
  const int y = luma.rowPointer(0)[0];
  // Colour codes must give the source colour back. Grey codes have lost it, so they are held
  // against the source's grey from the same conversion, and BIT against black or white, split at
  // 127.
  const QRgb expected = code == BIT ? (y >= 127 ? kWhite : kBlack) : grey ? qRgb(y, y, y) : colour;

  for (const bool scaled : {false, true}) {
    VideoDisplayQt display(scaled ? 128 : 64, scaled ? 96 : 48);
    display.setImage(image, OverlayVector(), false);
    const QImage picture = grabPicture(display, std::string("_") + imageCodeName(code).toStdString() + (scaled ? "_scaled" : ""));
    for (const auto& [px, py] : {std::pair{0, 0}, {10, 20}, {40, 30}})
      EXPECT_TRUE(near(picture.pixel(px, py), expected, tolerance))
          << rgbText(picture.pixel(px, py)) << " against " << rgbText(expected) << (scaled ? " scaled" : "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codes, DisplayCodeTest,
    ::testing::Values(CodeCase{ov::image::BGRA_32U, 0}, CodeCase{ov::image::ARGB_32U, 0},
                      CodeCase{ov::image::BGR_24U, 0}, CodeCase{ov::image::RGB_24U, 0},
                      CodeCase{ov::image::GRAY_8U, 0}, CodeCase{ov::image::GRAY_16U, 1},
                      CodeCase{ov::image::GRAY_8S, 1}, CodeCase{ov::image::GRAY_16S, 1},
                      CodeCase{ov::image::GRAY_32S, 1}, CodeCase{ov::image::GRAY_64U, 1},
                      CodeCase{ov::image::I420, 4}, CodeCase{ov::image::YUY2, 4}, CodeCase{ov::image::BIT, 0}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(ov::image::imageCodeName(info.param.code).toStdString()); });

TEST(VideoDisplayQtTest, floatImageShowsItsOwnRange)
{
  using namespace ov::image;
  // Three bands of 20 columns hold -2, 2 and 6. The display stretches the image's own range of 8
  // from black to white: -2 gives 0, 2 lies half way at (2 + 2) / 8 = 0.5, about 128, and 6 gives
  // 255.
  auto image = std::make_shared<Image<GRAY_32F>>(iVector2(60, 40));
  for (int y = 0; y < 40; ++y) {
    auto* row = reinterpret_cast<float*>(image->rowPointer(y));
    for (int x = 0; x < 60; ++x)
      row[x] = x < 20 ? -2.0f : x < 40 ? 2.0f : 6.0f;
  }
  for (const bool scaled : {false, true}) {
    VideoDisplayQt display(scaled ? 120 : 60, scaled ? 80 : 40);
    display.setImage(image, OverlayVector(), false);
    const QImage picture = grabPicture(display, scaled ? "_scaled" : "");
    // Columns 5, 30 and 55 lie well inside their bands, and times k they still do, so blending at
    // the band edges of the enlarged picture does not reach them.
    const int k = scaled ? 2 : 1;
    EXPECT_EQ(picture.pixel(5 * k, 5), kBlack);
    EXPECT_TRUE(near(picture.pixel(30 * k, 5), qRgb(128, 128, 128), 1)) << rgbText(picture.pixel(30 * k, 5));
    EXPECT_EQ(picture.pixel(55 * k, 5), kWhite);
  }
}

TEST(VideoDisplayQtTest, greyModeConvertsColourKeepsGreyAndReusesItsBuffer)
{
  using namespace ov::image;
  VideoDisplayQt display(64, 48);
  display.setColorMode(1);
  display.setImage(quadrantImage(64, 48), OverlayVector(), false);
  const QImage picture = grabPicture(display);
  const QRgb p = picture.pixel(5, 5);
  EXPECT_TRUE(qRed(p) == qGreen(p) && qGreen(p) == qBlue(p) && qRed(p) > 0) << rgbText(p);
  // The bare address is kept, not a handle, so the test does not itself hold on to the buffer when
  // the second frame arrives.
  const ImageBase* converted = display.image().get();
  ASSERT_EQ(display.image()->imageCode(), GRAY_8U);

  display.setImage(quadrantImage(64, 48), OverlayVector(), false);
  EXPECT_EQ(display.image().get(), converted) << "a second frame of the size reuses the buffer";

  // A frame that is grey already is shown as it is, without a copy, so display.image() is then the
  // caller's own. The next colour frame must not be converted into it, even though its size and
  // code would fit.
  auto grey = std::make_shared<Image<GRAY_8U>>(iVector2(64, 48));
  display.setImage(grey, OverlayVector(), false);
  EXPECT_EQ(display.image().get(), grey.get());
  display.setImage(quadrantImage(64, 48), OverlayVector(), false);
  EXPECT_NE(display.image().get(), grey.get()) << "a caller's grey image is never written";
}

TEST(VideoDisplayQtTest, filterModeZeroShrinksByNearestNeighboursAndEnlargesLinearly)
{
  // One-pixel columns of black and white.
  auto stripes = filledImage(640, 480, kBlack);
  for (int y = 0; y < 480; ++y)
    for (int x = 1; x < 640; x += 2)
      setPixel(*stripes, x, y, kWhite);
  // Halving the width with nearest neighbours picks whole columns, so each pixel stays black or
  // white. Averaging two neighbours would give a mid grey.
  VideoDisplayQt small(320, 240);
  small.setImage(stripes, OverlayVector(), false);
  const QImage shrunk = grabPicture(small, "_small");
  for (int x = 0; x < 320; ++x)
    ASSERT_TRUE(shrunk.pixel(x, 100) == kBlack || shrunk.pixel(x, 100) == kWhite) << x;

  // Enlarging linearly puts blended columns between the stripes. Red values between 20 and 235
  // count as blended; copied neighbours would leave none.
  VideoDisplayQt large(1280, 960);
  large.setImage(stripes, OverlayVector(), false);
  const QImage enlarged = grabPicture(large, "_large");
  int between = 0;
  for (int x = 0; x < 1280; ++x)
    between += qRed(enlarged.pixel(x, 100)) > 20 && qRed(enlarged.pixel(x, 100)) < 235 ? 1 : 0;
  EXPECT_GT(between, 100);
}

TEST(VideoDisplayQtTest, zoomShowsTheRegionAroundTheCentreKeptInside)
{
  VideoDisplayQt display(640, 480);
  display.setZoomEnabled(true);
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  display.setZoom(2.0f);
  display.setZoomCentre(fVector2(10.0f, 10.0f));
  const QImage picture = grabPicture(display);
  // At zoom 2 the region is 320 x 240, so its centre must stay 160 and 120 away from the edges:
  // (10, 10) is moved to (160, 120).
  EXPECT_EQ(display.zoomCentre(), fVector2(160.0f, 120.0f));
  EXPECT_EQ(picture.pixel(0, 0), kRed);
  EXPECT_EQ(picture.pixel(639, 479), kRed) << "the region is (0, 0, 319, 239)";

  display.setZoom(0.5f);
  grabPicture(display, "_half");
  EXPECT_EQ(display.zoom(), 1.0f) << "raised to 1 at the paint";

  VideoDisplayQt plain(640, 480);
  plain.setImage(quadrantImage(640, 480), OverlayVector(), false);
  plain.setZoom(3.0f);
  const QImage whole = grabPicture(plain, "_plain");
  EXPECT_EQ(whole.pixel(0, 0), kRed);
  EXPECT_EQ(whole.pixel(639, 479), kWhite) << "zoom off shows the whole image";
}

TEST(VideoDisplayQtTest, zoomChangedBetweenFramesShowsAtTheNextPaint)
{
  // No new frame comes: the changed view alone must be drawn anew.
  VideoDisplayQt display(640, 480);
  display.setZoomEnabled(true);
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  EXPECT_EQ(grabPicture(display, "_whole").pixel(639, 479), kWhite);

  display.setZoom(2.0f);
  display.setZoomCentre(fVector2(10.0f, 10.0f));
  EXPECT_EQ(grabPicture(display, "_zoomed").pixel(639, 479), kRed) << "setZoom and setZoomCentre";

  display.resetZoom();
  EXPECT_EQ(grabPicture(display, "_reset").pixel(639, 479), kWhite) << "resetZoom";
}

TEST(VideoDisplayQtTest, imagesOfOneSizeKeepTheViewAndAnotherSizeResetsIt)
{
  VideoDisplayQt display(640, 480);
  display.setZoomEnabled(true);
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  display.setZoom(2.0f);
  // This centre is far enough from the edges (160 and 120 at zoom 2) not to be moved, so a
  // different value after the next frame would mean that the frame reset it.
  display.setZoomCentre(fVector2(200.0f, 150.0f));
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  EXPECT_EQ(display.zoom(), 2.0f);
  EXPECT_EQ(display.zoomCentre(), fVector2(200.0f, 150.0f));
  display.setImage(quadrantImage(320, 240), OverlayVector(), false);
  EXPECT_EQ(display.zoom(), 1.0f);
  EXPECT_EQ(display.zoomCentre(), fVector2(160.0f, 120.0f));
}

TEST(VideoDisplayQtTest, mouseZoomsAndPans)
{
  VideoDisplayQt display(640, 480);
  display.setImage(quadrantImage(640, 480), OverlayVector(), false);
  sendMouse(display, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, Qt::ControlModifier, {5, 5});
  EXPECT_EQ(display.zoom(), 1.0f) << "zoom off: the mouse does nothing";

  display.setZoomEnabled(true);
  show(display);
  PaintCounter counter(display);
  struct Step
  {
    const char* what;
    std::function<void()> act;
    float factor;
  };
  const std::vector<Step> steps{
      {"ctrl + right", [&] { sendMouse(display, QEvent::MouseButtonPress, Qt::RightButton, Qt::RightButton, Qt::ControlModifier, {5, 5}); }, 1.15f},
      {"ctrl + middle", [&] { sendMouse(display, QEvent::MouseButtonPress, Qt::MiddleButton, Qt::MiddleButton, Qt::ControlModifier, {5, 5}); }, 0.85f},
      {"left", [&] { sendMouse(display, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::ControlModifier, {5, 5}); }, 1.0f},
      {"wheel 120", [&] { sendWheel(display, 120); }, 1.05f},
      {"wheel 60", [&] { sendWheel(display, 60); }, 1.0f},
  };
  for (const Step& step : steps) {
    // Each step starts again from zoom 2 with the waiting events handled, so neither the factor
    // nor the paint of an earlier step gets into the next one.
    display.setZoom(2.0f);
    QApplication::processEvents();
    const int paints = counter.paints;
    step.act();
    QApplication::processEvents();
    EXPECT_FLOAT_EQ(display.zoom(), 2.0f * step.factor) << step.what;
    // The left button does not zoom, so no repaint is asked of it. The wheel step of 60 is still
    // held to repaint, although it leaves the zoom at 2.
    if (std::string(step.what) != "left") {
      EXPECT_GT(counter.paints, paints) << step.what << " repaints";
    }
  }

  // A left drag by 50 pixels moves the centre by 50 / 640 of the region's width.
  display.setZoom(2.0f);
  display.setZoomCentre(fVector2(320.0f, 240.0f));
  grabPicture(display);
  // The region at zoom 2 is 640 / 2 = 320 wide. Dragging from x = 100 to 50 moves the centre by 50
  // / 640 * 320 = 25 to 345: the image follows the pointer, so the centre goes the other way.
  const float region_width = 320.0f;
  sendMouse(display, QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier, {100, 100});
  sendMouse(display, QEvent::MouseMove, Qt::NoButton, Qt::LeftButton, Qt::NoModifier, {50, 100});
  EXPECT_FLOAT_EQ(display.zoomCentre()[0], 320.0f + 50.0f / 640.0f * region_width);
  EXPECT_FLOAT_EQ(display.zoomCentre()[1], 240.0f);
}

// Overlays land where displayTransform maps them: plain, mirrored and zoomed.
struct OverlayCase
{
  const char* name;
  bool mirrored;
  float zoom;
};

class DisplayOverlayTest : public ::testing::TestWithParam<OverlayCase>
{
};

TEST_P(DisplayOverlayTest, crossShowsWhereTheTransformMapsIt)
{
  const auto [name, mirrored, zoom] = GetParam();
  VideoDisplayQt display(800, 480);
  if (zoom != 1.0f) {
    display.setZoomEnabled(true);
    display.setZoom(zoom);
    display.setZoomCentre(fVector2(120.0f, 120.0f));
  }
  display.setImage(filledImage(640, 480, kBlack), OverlayVector{crossAt(100.0f, 100.0f)}, mirrored);
  const QImage picture = grabPicture(display, std::string("_") + name);
  const iVector2 at = widgetPoint(display, 100.0, 100.0);
  bool found = false;
  // One pixel of leeway each way covers the rounding in widgetPoint and in the line drawing.
  for (int dy = -1; dy <= 1; ++dy)
    for (int dx = -1; dx <= 1; ++dx)
      found = found || picture.pixel(at[0] + dx, at[1] + dy) == kRed;
  EXPECT_TRUE(found) << "cross centre at " << at[0] << ", " << at[1];
}

INSTANTIATE_TEST_SUITE_P(Views, DisplayOverlayTest,
                         ::testing::Values(OverlayCase{"plain", false, 1.0f}, OverlayCase{"mirrored", true, 1.0f},
                                           OverlayCase{"zoomed", false, 2.0f}, OverlayCase{"mirroredZoomed", true, 2.0f}),
                         [](const ::testing::TestParamInfo<OverlayCase>& info) { return std::string(info.param.name); });

int redCount(const QImage& picture)
{
  int count = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      count += picture.pixel(x, y) == kRed ? 1 : 0;
  return count;
}

TEST(VideoDisplayQtTest, penWidthScalesLinesAndShowsAtTheNextPaint)
{
  VideoDisplayQt display(320, 240);
  display.setImage(filledImage(320, 240, kBlack), OverlayVector{crossAt(100.0f, 100.0f)}, false);
  const int thin = redCount(grabPicture(display, "_thin"));
  display.setPenWidth(5.0f);
  // A cross five times as thick covers about five times the pixels, less the overlap in the
  // middle. Asking for more than three times leaves room for that and for the line ends.
  display.setOverlays(OverlayVector{crossAt(100.0f, 100.0f)});
  EXPECT_GT(redCount(grabPicture(display, "_thick")), 3 * thin);
}

TEST(VideoDisplayQtTest, transformOfARegionWithoutExtentIsTheImageChain)
{
  VideoDisplayQt display(64, 48);
  // The region runs from its first to its last column, so a single column has an extent of 0,
  // which cannot be scaled to the widget. The transform then leaves out the step to the widget,
  // and (0.5, 7) comes back unchanged although the widget is 64 wide.
  display.setImage(filledImage(1, 48, kWhite), OverlayVector(), false);
  grabPicture(display);
  const auto p = display.displayTransform().p_from_l(ov::vector::dVector2(0.5, 7.0));
  EXPECT_DOUBLE_EQ(p[0], 0.5);
  EXPECT_DOUBLE_EQ(p[1], 7.0);
}

bool hasGreyInMiddle(const QImage& picture)
{
  // Looks at the middle third each way, for 320 x 240 the columns 106 to 212 and rows 80 to 159,
  // so a message drawn at an edge does not count.
  for (int y = picture.height() / 3; y < 2 * picture.height() / 3; ++y)
    for (int x = picture.width() / 3; x < 2 * picture.width() / 3; ++x)
      if (picture.pixel(x, y) != kBlack)
        return true;
  return false;
}

TEST(VideoDisplayQtTest, messageIsDrawnInTheMiddleOnlyWhenShownAndNotEmpty)
{
  struct Case
  {
    bool show;
    const char* text;
    bool drawn;
  };
  for (const Case& c : {Case{true, "Calibrating", true}, Case{true, "", false}, Case{false, "Calibrating", false}}) {
    VideoDisplayQt display(320, 240);
    display.setMessageText(c.show, QString::fromLatin1(c.text));
    display.setImage(filledImage(320, 240, kBlack), OverlayVector(), false);
    const QImage picture = grabPicture(display, c.drawn ? "_drawn" : "_none");
    EXPECT_EQ(hasGreyInMiddle(picture), c.drawn) << c.show << " '" << c.text << "'";
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) {
        // A grey pixel has equal channels. A spread of up to 16 lets slightly tinted edges of the
        // letters pass, but not strongly coloured text.
        const QRgb p = picture.pixel(x, y);
        ASSERT_LE(std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)}), 16)
            << "grey only";
      }
  }
}

// The box of the picture's pixels that are not black, and the brightest red among them.
std::pair<QRect, int> litBox(const QImage& picture)
{
  QRect box;
  int brightest = 0;
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (picture.pixel(x, y) != kBlack) {
        box |= QRect(x, y, 1, 1);
        brightest = std::max(brightest, qRed(picture.pixel(x, y)));
      }
  return {box, brightest};
}

TEST(VideoDisplayQtTest, logoSitsAtTheBottomRightAtHalfAlpha)
{
  VideoDisplayQt display(800, 480);
  display.setLogo(true, 0.5f, 0.33f, 0.05f, 0.05f);
  display.setImage(filledImage(640, 480, kBlack), OverlayVector(), false);
  const auto [box, brightest] = litBox(grabPicture(display));
  const QRect logo(80 + 450, 306, 167, 158);
  EXPECT_TRUE(logo.contains(box)) << box.x() << ", " << box.y() << " " << box.width() << " x " << box.height();
  // contains() alone would also accept a logo that is far too small, so the lit box must fill most
  // of the rectangle as well.
  EXPECT_GT(box.width(), 140);
  EXPECT_GT(box.height(), 130);
  EXPECT_NEAR(brightest, 128, 3) << "white at alpha 0.5 over black";

  // Clamped: alpha 2 is 1, size -1 is 0 (no logo).
  display.setLogo(true, 2.0f, 0.33f, 0.05f, 0.05f);
  display.setImage(filledImage(640, 480, kBlack), OverlayVector(), false);
  EXPECT_GE(litBox(grabPicture(display, "_opaque")).second, 253);
  display.setLogo(true, 1.0f, -1.0f, 0.5f, 0.5f);
  display.setImage(filledImage(640, 480, kBlack), OverlayVector(), false);
  EXPECT_TRUE(litBox(grabPicture(display, "_none")).first.isEmpty());
}

TEST(VideoDisplayQtTest, displayedImageIsWhatThePaintShowed)
{
  VideoDisplayQt display(320, 240);
  EXPECT_FALSE(display.displayedImage()) << "null before the first paint";
  display.setImage(quadrantImage(320, 240, 50), OverlayVector{crossAt(200.0f, 60.0f, kYellow)}, false);
  const QImage picture = grabPicture(display);
  const auto shown = display.displayedImage();
  ASSERT_TRUE(shown);
  ASSERT_EQ(shown->imageCode(), ov::image::BGRA_32U);
  ASSERT_EQ(shown->size(), iVector2(320, 240));
  for (int y = 0; y < 240; ++y) {
    // Four bytes in the order B, G, R, A read as one QRgb on a little-endian machine. The alpha
    // byte is set to 255 before the comparison, so the colour alone decides.
    const auto* row = reinterpret_cast<const QRgb*>(shown->rowPointer(y));
    for (int x = 0; x < 320; ++x)
      ASSERT_EQ(row[x] | 0xFF000000, picture.pixel(x, y)) << x << ", " << y;
  }
  EXPECT_EQ(display.displayedImage(), shown) << "the same between paints";
  display.setImage(quadrantImage(320, 240), OverlayVector(), false);
  grabPicture(display, "_next");
  // shown still holds the old picture, so its memory cannot have been given to the new one, and
  // differing pointers do mean differing pictures.
  EXPECT_NE(display.displayedImage(), shown);
}

// The picture is handed out without a copy: a paint while a handle of it lives paints into a
// new picture, and once no handle lives the next paint goes into the same memory again.
TEST(VideoDisplayQtTest, aPictureHandedOutKeepsItsPixelsAndOneLetGoIsPaintedInPlace)
{
  // Copies row by row, 4 bytes a pixel, so that padding at the end of a row stays out of the
  // comparison.
  const auto pixelsOf = [](const ov::image::ImageBase& picture) {
    std::vector<unsigned char> bytes;
    for (int y = 0; y < picture.rows(); ++y)
      bytes.insert(bytes.end(), picture.rowPointer(y), picture.rowPointer(y) + picture.cols() * 4);
    return bytes;
  };
  VideoDisplayQt display(320, 240);
  display.setImage(quadrantImage(320, 240, 50), OverlayVector(), false);
  grabPicture(display);
  auto kept = display.displayedImage();
  ASSERT_TRUE(kept);
  const std::vector<unsigned char> first = pixelsOf(*kept);

  display.setImage(quadrantImage(320, 240), OverlayVector(), false);
  grabPicture(display, "_second");
  EXPECT_EQ(pixelsOf(*kept), first) << "a later paint left the handed-out picture alone";
  auto second = display.displayedImage();
  ASSERT_TRUE(second);
  EXPECT_NE(pixelsOf(*second), first);

  // The plain pointer remembers the place without holding the picture. Both handles are let go
  // before the next paint, since a living handle on the current picture would send that paint into
  // a new one.
  const ov::image::ImageBase* place = second.get();
  kept.reset();
  second.reset();
  display.setImage(quadrantImage(320, 240, 50), OverlayVector(), false);
  grabPicture(display, "_third");
  const auto third = display.displayedImage();
  EXPECT_EQ(third.get(), place) << "a picture nobody holds is painted over, not copied";
  EXPECT_EQ(pixelsOf(*third), first);
}

TEST(VideoDisplayQtTest, clearImageLeavesOnlyTheBackground)
{
  VideoDisplayQt display(320, 240);
  display.setImage(quadrantImage(320, 240), OverlayVector{crossAt(100.0f, 100.0f)}, false);
  grabPicture(display, "_before");
  display.clearImage();
  const QImage picture = grabPicture(display);
  EXPECT_FALSE(display.image());
  EXPECT_EQ(display.imageSize(), iVector2(0, 0));
  for (int y = 0; y < 240; y += 7)
    for (int x = 0; x < 320; x += 7)
      ASSERT_EQ(picture.pixel(x, y), kBlack) << x << ", " << y;
}

// Catches the layout requests a geometry request sends to the parent.
struct LayoutRequests : QObject
{
  bool eventFilter(QObject*, QEvent* event) override
  {
    requests += event->type() == QEvent::LayoutRequest ? 1 : 0;
    return false;
  }
  int requests = 0;
};

TEST(VideoDisplayQtTest, noImageResetsTheViewAndAsksForGeometry)
{
  QWidget parent;
  auto* layout = new QVBoxLayout(&parent);
  auto* display = new VideoDisplayQt(320, 240);
  layout->addWidget(display);
  show(parent);
  display->setZoomEnabled(true);
  display->setImage(quadrantImage(320, 240), OverlayVector(), false);
  display->setZoom(2.0f);
  display->setZoomCentre(fVector2(30.0f, 40.0f));
  // The layout requests of the set-up are used up before the filter goes in, so what it counts
  // comes from the empty image.
  QApplication::processEvents();
  LayoutRequests requests;
  parent.installEventFilter(&requests);
  display->setImage(ImagePtr(), OverlayVector(), false);
  QApplication::processEvents();
  EXPECT_EQ(display->zoom(), 1.0f);
  EXPECT_EQ(display->zoomCentre(), fVector2(0.0f, 0.0f));
  EXPECT_GT(requests.requests, 0);
}

TEST(VideoDisplayQtTest, settersThatDoNotRepaint)
{
  VideoDisplayQt display(160, 120);
  display.setImage(quadrantImage(160, 120), OverlayVector(), false);
  show(display);
  PaintCounter counter(display);
  const std::vector<std::pair<const char*, std::function<void()>>> setters{
      {"setZoom", [&] { display.setZoom(2.0f); }},
      {"setZoomCentre", [&] { display.setZoomCentre(fVector2(5.0f, 5.0f)); }},
      {"resetZoom", [&] { display.resetZoom(); }},
      {"setZoomEnabled(false)", [&] { display.setZoomEnabled(false); }},
      {"setMessageText", [&] { display.setMessageText(true, QStringLiteral("text")); }},
      {"setPenWidth", [&] { display.setPenWidth(3.0f); }},
  };
  for (const auto& [name, set] : setters) {
    // The count is taken right before each setter, after the events of the earlier ones are
    // handled, so a repaint is pinned on the setter that asked for it.
    const int paints = counter.paints;
    set();
    for (int i = 0; i < 3; ++i)
      QApplication::processEvents();
    EXPECT_EQ(counter.paints, paints) << name;
  }
  // Turning zoom on may repaint, so the events are handled before the count is taken. Setting true
  // again must then neither paint nor reset the zoom of 2.
  display.setZoomEnabled(true);
  display.setZoom(2.0f);
  QApplication::processEvents();
  const int paints = counter.paints;
  display.setZoomEnabled(true); // its own value
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, paints);
  EXPECT_EQ(display.zoom(), 2.0f);
}

TEST(VideoDisplayQtTest, sizeHintIsAWholeMultipleOfTheIncrement)
{
  using videoLib::Private::snappedSizeHint;
  // A missing hint of -1 is raised to one increment. 643 and 481 are cut to 80 * 8 and 60 * 8. An
  // increment of 0 leaves the hint alone, as there is nothing to divide by.
  EXPECT_EQ(snappedSizeHint(QSize(-1, -1), QSize(8, 8)), QSize(8, 8));
  EXPECT_EQ(snappedSizeHint(QSize(643, 481), QSize(8, 8)), QSize(640, 480));
  EXPECT_EQ(snappedSizeHint(QSize(643, 481), QSize(0, 0)), QSize(643, 481));
  VideoDisplayQt display(64, 48);
  EXPECT_EQ(display.sizeHint(), QSize(-1, -1));
  display.setSizeIncrement(8, 8);
  EXPECT_EQ(display.sizeHint(), QSize(8, 8));
}

TEST(VideoDisplayQtTest, imageFromAnotherThreadShowsOnceTheGuiLoopRuns)
{
  VideoDisplayQt display(160, 120);
  display.setImage(filledImage(160, 120, kBlack), OverlayVector(), false);
  show(display);
  PaintCounter counter(display);
  const int paints = counter.paints;
  // The join comes before the check, so the worker's call has finished and a paint made by it
  // would already be counted. The repaint is left for this thread's loop.
  std::thread worker([&] { display.setImage(quadrantImage(160, 120), OverlayVector(), false); });
  worker.join();
  EXPECT_EQ(counter.paints, paints) << "no paint on the worker";
  for (int i = 0; i < 5 && counter.paints == paints; ++i)
    QApplication::processEvents();
  EXPECT_GT(counter.paints, paints);
  EXPECT_EQ(grabPicture(display).pixel(0, 0), kRed);
}

TEST(VideoDisplayQtTest, paintFailureShowsTheBackgroundAndWarnsOnce)
{
  // A 1 x 1 image cannot be resized: the paint shows the background instead of ending.
  VideoDisplayQt display(64, 48);
  testing_support::LogCapture log;
  display.setImage(filledImage(1, 1, kWhite), OverlayVector(), false);
  const QImage picture = grabPicture(display);
  grabPicture(display, "_again");
  display.setImage(filledImage(1, 1, kWhite), OverlayVector(), false);
  grabPicture(display, "_third");
  EXPECT_EQ(picture.pixel(32, 24), kBlack);
  // Three paints are asked for, the last after a newly set image of the same kind, yet a single
  // warning is expected: the display does not warn again for each frame.
  int warnings = 0;
  for (const std::string& line : log.lines())
    warnings += line.find("WARNING: ") != std::string::npos ? 1 : 0;
  EXPECT_EQ(warnings, 1);
}

} // namespace video_display_qt_test
