// The camera frame: its fields and setters, read-only and clear, and the lazy rectification
// that runs once per source image, on first demand, from any number of threads.

#include "posekit/imagetransform/VideoFrame.h"

#include "posekit/image/ImageEvent.h"
#include "posekit/image/tests/ImageTestSupport.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/Rectification.h"
#include "posekit/imagetransform/tests/GeometryTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace video_frame_test {

using namespace ov::image;
using ov::camera::VideoFrame;
using ov::timer::PreciseTimeValue;
using ov::vector::iVector2;
using posekit::test::cameraMatrix;
using posekit::test::failureOf;
using posekit::test::lensChain;
using posekit::test::patternImage;
using posekit::test::preconditionText;
namespace geom = ov::image::ops::geom;

const ov::matrix::dMatrix3x3 kK = cameraMatrix(60.0, 60.0, 31.5, 23.5);

// Rectifications through a map are counted by the two tables each map build makes.
std::atomic<int> g_tables{0};

// Source and rectified images are GRAY_8U in these tests, so they don't add to the count, and
// empty tables are skipped. Relaxed order is enough: the total is read on the counting thread or
// after join, which already orders the threads.
void countTables(const detail::ImageEvent* e)
{
  if (e->event == 0 && e->imageCode == GRAY_32F && e->cols > 0)
    g_tables.fetch_add(1, std::memory_order_relaxed);
}

// Installs the hook for its own lifetime and puts the previous one back. All counters share
// g_tables and the constructor sets it to 0, so two must not be alive at once. Declare it after
// any setup whose tables shouldn't count.
class TableCounter
{
public:
  TableCounter() : _previous(detail::setImageEventHook(&countTables)) { g_tables = 0; }
  ~TableCounter() { detail::setImageEventHook(_previous); }
  int rectifications() const { return g_tables.load() / 2; }

private:
  detail::ImageEventHook _previous;
};

// A source that only the map rectifies (a four-coefficient lens polynomial).
std::shared_ptr<const ImageBase> distortedImage(int salt = 0)
{
  // Four coefficients are a length the direct radial undistortion refuses, as it takes three or
  // five; changing the length could bypass the map and leave the table count at 0.
  return patternImage(GRAY_8U, iVector2(64, 48), salt, lensChain(kK, {1.0, 0.0, -0.1, 0.0}));
}

std::shared_ptr<const ImageBase> pinholeImage()
{
  return patternImage(GRAY_8U, iVector2(64, 48), 1, lensChain(kK));
}

TEST(VideoFrame, ANewFrameGivesItsEmptySourcePyramid)
{
  VideoFrame frame;
  EXPECT_EQ(frame.frameNumber(), 0u);
  EXPECT_EQ(frame.utcTime(), PreciseTimeValue());
  EXPECT_EQ(frame.upTime(), PreciseTimeValue());
  EXPECT_EQ(frame.sourceImageTicks(), 0u);
  // Without a source image there is nothing to rectify and image() returns the source pyramid.
  // That answer must not use up the pending state, or the image set below would never be
  // rectified.
  EXPECT_EQ(&frame.image(), &frame.sourceImage());
  EXPECT_FALSE(frame.image().hasSourceImage());
  // Still pending: the first source image is rectified on demand.
  const TableCounter counter;
  frame.setSourceImage(distortedImage());
  EXPECT_NE(&frame.image(), &frame.sourceImage());
  EXPECT_EQ(counter.rectifications(), 1);
}

TEST(VideoFrame, ReadOnlyRefusesEverySetterUntilClear)
{
  VideoFrame frame;
  frame.setFrameNumber(7);
  frame.setUtcTime(PreciseTimeValue(3.5));
  frame.setUpTime(PreciseTimeValue(1.25));
  frame.setSourceImage(pinholeImage());
  const auto map = std::make_shared<geom::RectificationMap>();
  frame.setReadOnly();
  // The same calls run twice: each must fail while the frame is read-only, and each must succeed
  // after clear(), which lifts that state.
  const std::function<void()> setters[] = {
      [&] { frame.setFrameNumber(8); },
      [&] { frame.setUtcTime(PreciseTimeValue(9.0)); },
      [&] { frame.setUpTime(PreciseTimeValue(9.0)); },
      [&] { frame.setSourceImage(distortedImage()); },
      [&] { frame.setRectificationMap(map); },
  };
  const std::uint64_t ticks = frame.sourceImageTicks();
  const auto source = frame.sourceImage().sourceImage();
  for (const auto& setter : setters)
    EXPECT_EQ(failureOf(setter).message, preconditionText("!_impl->read_only"));
  EXPECT_EQ(frame.frameNumber(), 7u);
  EXPECT_EQ(frame.utcTime(), PreciseTimeValue(3.5));
  EXPECT_EQ(frame.upTime(), PreciseTimeValue(1.25));
  EXPECT_EQ(frame.sourceImageTicks(), ticks);
  EXPECT_EQ(frame.sourceImage().sourceImage(), source);
  // A read-only frame still rectifies on demand (here it needs none).
  EXPECT_EQ(&frame.image(), &frame.sourceImage());

  frame.clear();
  for (const auto& setter : setters)
    setter();
  EXPECT_EQ(frame.frameNumber(), 8u);
}

TEST(VideoFrame, ClearKeepsNumberAndTimesAndDropsImagesAndMap)
{
  VideoFrame frame;
  frame.setFrameNumber(11);
  frame.setUtcTime(PreciseTimeValue(2.0));
  frame.setUpTime(PreciseTimeValue(0.5));
  const auto map = std::make_shared<geom::RectificationMap>();
  frame.setRectificationMap(map);
  frame.setSourceImage(distortedImage());
  // Asking for the image is what fills the map, since setSourceImage only marks the work as
  // pending. A filled map is needed here for the drop by clear() to mean anything.
  ASSERT_TRUE(frame.image().hasSourceImage());
  ASSERT_FALSE(map->isEmpty());
  const std::uint64_t ticks = frame.sourceImageTicks();
  frame.clear();
  EXPECT_EQ(frame.frameNumber(), 11u);
  EXPECT_EQ(frame.utcTime(), PreciseTimeValue(2.0));
  EXPECT_EQ(frame.upTime(), PreciseTimeValue(0.5));
  EXPECT_EQ(frame.sourceImageTicks(), ticks);
  EXPECT_FALSE(frame.sourceImage().hasSourceImage());
  EXPECT_FALSE(frame.image().hasSourceImage());
  // The map is gone: a source of another lens is rectified with a temporary map, and the old
  // map is not rebuilt.
  const TableCounter counter;
  frame.setSourceImage(patternImage(GRAY_8U, iVector2(32, 24), 2, lensChain(kK, {1.0, 0.0, 0.2, 0.0})));
  EXPECT_EQ(frame.image().sourceImageSize(), iVector2(32, 24));
  EXPECT_EQ(counter.rectifications(), 1);
}

TEST(VideoFrame, ARectifiedSourceIsNeverRectified)
{
  VideoFrame frame;
  const TableCounter counter;
  const auto image = pinholeImage();
  frame.setSourceImage(image);
  EXPECT_EQ(&frame.image(), &frame.sourceImage());
  EXPECT_EQ(&frame.image(), &frame.sourceImage());
  // The very same image object comes back, so no copy is made for a source that is already
  // rectified.
  EXPECT_EQ(frame.image().sourceImage(), image);
  EXPECT_EQ(counter.rectifications(), 0);
}

TEST(VideoFrame, ADistortedSourceIsRectifiedOncePerSourceImage)
{
  VideoFrame frame;
  const TableCounter counter;
  frame.setSourceImage(distortedImage(1));
  const ImagePyramid& first = frame.image();
  ASSERT_NE(&first, &frame.sourceImage());
  // Holding this pointer keeps the first rectified image alive, so the second one can't be
  // allocated at the same address and the inequality check further down stays meaningful.
  const auto rectified = first.sourceImage();
  EXPECT_TRUE(rectified->transformChain().isRectified());
  EXPECT_EQ(rectified->imageCode(), GRAY_8U);
  EXPECT_EQ(&frame.image(), &first);
  EXPECT_EQ(frame.image().sourceImage(), rectified);
  EXPECT_EQ(counter.rectifications(), 1);
  // The rectified pyramid makes its levels by Gauss steps.
  EXPECT_EQ(frame.image().grayImageAtLevel(1)->size(), iVector2(32, 24));

  // A new source image empties the rectified pyramid and marks it pending again.
  const std::uint64_t ticks = frame.sourceImageTicks();
  frame.setSourceImage(distortedImage(2));
  // Not strictly greater, because the two calls may be too close together for the tick value to
  // move.
  EXPECT_GE(frame.sourceImageTicks(), ticks);
  EXPECT_NE(frame.image().sourceImage(), rectified);
  EXPECT_EQ(counter.rectifications(), 2);
}

TEST(VideoFrame, AMapSetAfterRectificationWaitsForTheNextSourceImage)
{
  VideoFrame frame;
  const TableCounter counter;
  frame.setSourceImage(distortedImage());
  const auto rectified = frame.image().sourceImage();
  const auto map = std::make_shared<geom::RectificationMap>();
  frame.setRectificationMap(map);
  // The finished rectification is kept and the new map stays empty: setting a map does not make
  // the frame pending again.
  EXPECT_EQ(frame.image().sourceImage(), rectified);
  EXPECT_TRUE(map->isEmpty());
  EXPECT_EQ(counter.rectifications(), 1);
  frame.setSourceImage(distortedImage(3));
  // The result is discarded; the call is made because it triggers the rectification that fills the
  // map.
  frame.image();
  EXPECT_FALSE(map->isEmpty()); // this time through the frame's map
  EXPECT_EQ(counter.rectifications(), 2);
}

TEST(VideoFrame, TwoThreadsAskingAPendingFrameShareOneRectification)
{
  for (int round = 0; round < 20; ++round) {
    VideoFrame frame;
    frame.setSourceImage(distortedImage(round));
    frame.setReadOnly();
    // The hook has to be in place before the threads start and stay until both have joined; a
    // fresh counter per round also resets the total.
    const TableCounter counter;
    const ImagePyramid* seen[2] = {nullptr, nullptr};
    std::thread a([&] { seen[0] = &frame.image(); });
    std::thread b([&] { seen[1] = &frame.image(); });
    // Both joins come before any ASSERT, which returns from the test on failure; destroying a
    // thread that is still joinable would end the program. They also make the writes to seen
    // visible here.
    a.join();
    b.join();
    ASSERT_EQ(counter.rectifications(), 1);
    ASSERT_NE(seen[0], &frame.sourceImage());
    ASSERT_EQ(seen[0], seen[1]);
    ASSERT_TRUE(seen[0]->hasSourceImage());
  }
}

TEST(VideoFrame, FailuresPassThroughAndTheNextRequestTriesAgain)
{
  VideoFrame frame;
  const std::uint64_t before = frame.sourceImageTicks();
  EXPECT_EQ(failureOf([&] { frame.setSourceImage(nullptr); }).message,
            preconditionText("image_base"));
  EXPECT_GE(frame.sourceImageTicks(), before);
  EXPECT_FALSE(frame.image().hasSourceImage());

  // A 2-D list that is not a homography cannot be rectified.
  coords::ImageTransformChain shear = lensChain(kK, {1.0, 0.0, -0.1, 0.0});
  shear.appendTransform(posekit::test::ShearSquare2D(), false);
  // Setting this image succeeds because rectification is lazy; the failure only appears in
  // image(). The second request must fail with the same code, which shows that the failed attempt
  // left the frame pending.
  frame.setSourceImage(patternImage(GRAY_8U, iVector2(16, 8), 0, shear));
  EXPECT_EQ(failureOf([&] { frame.image(); }).code, 1203);
  EXPECT_EQ(failureOf([&] { frame.image(); }).code, 1203);
}

class HookedFrame : public VideoFrame
{
public:
  std::vector<std::string> calls;
  std::shared_ptr<const ImageBase> lastImage;

protected:
  void onClear() override { calls.push_back("clear"); }
  void onSetSourceImage(const std::shared_ptr<const ImageBase>& image) override
  {
    // Records whether the frame already holds an image when the hook runs; on a new frame "set
    // after" proves that the hook comes after the store.
    calls.push_back(sourceImage().hasSourceImage() ? "set after" : "set before");
    lastImage = image;
  }
};

TEST(VideoFrame, HooksRunAtTheEndOfClearAndSetSourceImage)
{
  HookedFrame frame;
  const auto image = pinholeImage();
  frame.setSourceImage(image);
  frame.clear();
  EXPECT_EQ(frame.calls, (std::vector<std::string>{"set after", "clear"}));
  // The hook's own shared pointer survives clear(), which only drops what the frame holds.
  EXPECT_EQ(frame.lastImage, image);
}

} // namespace video_frame_test
