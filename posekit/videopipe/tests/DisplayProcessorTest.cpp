/*
 * Drives a DisplayProcessor over a scripted two-camera pipe and checks which items reach a
 * display, with which overlays, and how pausing behaves. Items made by item() go through
 * process(), after which the tests read what the fake display recorded: image count, last image,
 * overlays and call list. Images are expected only once the processor is active and its mode is
 * RUNNING. A pause takes effect while an item is being processed, so pauseOverItems() asks for it
 * on a second thread and keeps feeding items on the test thread.
 */
#include "posekit/videopipe/DisplayProcessor.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/videopipe/OverlayData.h"
#include "posekit/videopipe/OverlayText.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/support/FakeDisplay.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace display_processor_test {

using testing_support::FakeDisplay;
using VideoPipePack::DisplayProcessor;
using VideoPipePack::ImageDisplayTraits;
using VideoPipePack::RawImageDisplayTraits;
using VideoPipePack::VideoData;
using ImagePtr = DisplayProcessor::ImagePtr;

class DisplayProcessorTest : public ::testing::Test
{
protected:
  std::shared_ptr<VideoData> item(int frame_number) { return testing_support::pipeItem(cameras, frame_number); }

  // Gives the image pointer itself, so that comparing it with display.image or pausedImage()
  // checks for the very same image and not for equal pixels.
  static ImagePtr sourceOf(const VideoData& item, int camera)
  {
    return item.videoFrame(camera).sourceImage().sourceImage();
  }

  // Both settings are needed: an active processor that is still IDLE shows nothing, and a RUNNING
  // one that is not active refuses to pause.
  void startRunning()
  {
    processor.active().set(true);
    processor.setMode(DisplayProcessor::RUNNING);
  }

  // Pauses from another thread while this one feeds fresh items, one at a time; the item
  // at which the pause took effect, or null when the pause failed.
  std::shared_ptr<VideoData> pauseOverItems()
  {
    // launch::async forces a real thread. A deferred call would not run until get(), so the loop
    // below would never see the pause take effect.
    auto pausing = std::async(std::launch::async, [this] { return processor.setMode(DisplayProcessor::PAUSED); });
    // The bound of 300 items ends the loop even if the pause never takes effect. The numbers start
    // at 100, apart from the small ones the tests use for their own items.
    for (int number = 100; number < 400; ++number) {
      auto next = item(number);
      const int before = display.images;
      processor.process(next);
      // The mode is read straight after process(), so next is the item at which it changed. The
      // image count must have risen by exactly one, which needs display to be registered, visible
      // and shown at every frame.
      if (processor.mode() == DisplayProcessor::PAUSED) {
        EXPECT_TRUE(pausing.get());
        EXPECT_EQ(display.images, before + 1) << "the pause item is still shown";
        return next;
      }
      // The short wait gives the other thread time to place its request. A future that is ready
      // here while the mode is not PAUSED means the pause was refused, so no more items are fed.
      if (pausing.wait_for(std::chrono::milliseconds(2)) == std::future_status::ready)
        break;
    }
    EXPECT_FALSE(pausing.get());
    return nullptr;
  }

  // Members are initialised in this order: pipe is built from cameras, and processor from pipe.
  testing_support::Cameras cameras = testing_support::scriptedCameras(2);
  testing_support::FakeVideoPipe pipe{testing_support::cameraList(cameras)};
  FakeDisplay display; // outlives the processor, which tells it at its end
  DisplayProcessor processor{pipe};
  RawImageDisplayTraits traits;
};

TEST_F(DisplayProcessorTest, IdleAndPausedShowNothingAndPassTheItemUnchanged)
{
  processor.addDisplay(&display, traits);
  processor.active().set(true);
  EXPECT_EQ(processor.mode(), DisplayProcessor::IDLE);
  const auto idle_item = item(4);
  // The pointers are compared, so process() must hand back the same item and not a replacement.
  EXPECT_EQ(processor.process(idle_item), idle_item);
  EXPECT_EQ(display.images, 0);

  processor.setMode(DisplayProcessor::RUNNING);
  ASSERT_NE(pauseOverItems(), nullptr);
  // The pause consumed an unknown number of items, so the count is taken after it and only checked
  // for no further rise.
  const int shown = display.images;
  const auto paused_item = item(6);
  EXPECT_EQ(processor.process(paused_item), paused_item);
  EXPECT_EQ(display.images, shown);
  // The first overlay layer is still empty, so nothing was drawn into the item on its way through
  // either.
  EXPECT_EQ(paused_item->sharedItem(0, 0).size(), 0u);
}

TEST_F(DisplayProcessorTest, TheDivisorAndItsPhaseChooseTheFrames)
{
  struct Case
  {
    unsigned flags;
    std::vector<int> shown;
  };
  // With a divisor of 2, frames 10 and 12 have remainder 0 and are shown without flags. ODD_PHASE
  // selects remainder 1, which leaves frame 11 only.
  for (const Case& c : {Case{0, {10, 12}}, Case{ImageDisplayTraits::ODD_PHASE, {11}}}) {
    FakeDisplay divided;
    traits.frameDivisor = 2;
    traits.flags = c.flags;
    processor.addDisplay(&divided, traits);
    startRunning();
    std::vector<int> shown;
    for (int number : {10, 11, 12}) {
      // A frame counts as shown when the display's image count rises during its own process()
      // call.
      const int before = divided.images;
      processor.process(item(number));
      if (divided.images > before)
        shown.push_back(number);
    }
    EXPECT_EQ(shown, c.shown) << "flags " << c.flags;
    EXPECT_EQ(processor.frameDivisor(&divided), 2);
    // The display lives for one round of the loop while the processor lives on, so it has to be
    // removed before the round ends.
    processor.removeDisplay(&divided);
  }
}

TEST_F(DisplayProcessorTest, AHiddenDisplayIsPaintedOnlyWithThePaintHiddenBit)
{
  display.visible = false;
  processor.addDisplay(&display, traits);
  startRunning();
  processor.process(item(1));
  EXPECT_EQ(display.images, 0);

  // The display stays hidden, so the single image after item 2 can only be due to the flag.
  traits.flags = ImageDisplayTraits::PAINT_HIDDEN;
  processor.setDisplayTraits(&display, traits);
  processor.process(item(2));
  EXPECT_EQ(display.images, 1);
}

TEST_F(DisplayProcessorTest, EachUpdateGivesThePenWidthFirst)
{
  processor.addDisplay(&display, traits);
  startRunning();
  processor.globalPenWidth.setValue(3);
  // Drops whatever was recorded during registration and start, so that the list below holds the
  // calls of one process() only.
  display.calls.clear();
  processor.process(item(1));
  EXPECT_EQ(display.calls, (std::vector<std::string>{"pen 3.000000", "setImage"}));
  EXPECT_EQ(display.penWidth, 3.0f);
}

TEST_F(DisplayProcessorTest, TheFrameNumberTextComesFirstThenTheSelectedLayersOfTheCamera)
{
  traits.cameraIndex = 1;
  traits.flags = ImageDisplayTraits::FRAME_NUMBER | ImageDisplayTraits::MIRROR;
  // Layer 0 is selected by default, so the selection is emptied first and then holds exactly the
  // layers named on the next line.
  traits.layerSelection = {};
  traits.layerSelection[0] = traits.layerSelection[3] = traits.layerSelection[14] = true;
  traits.textPlacement.position = {12.0f, 7.0f};
  traits.textPlacement.horizontalAlignment = 2;
  traits.textPlacement.fontSize = 3;
  traits.textPlacement.background = true;
  traits.textColour = 0xFF102030;
  processor.addDisplay(&display, traits);
  startRunning();
  const auto shown = item(42);
  processor.process(shown);

  // One overlay for the frame number plus the selected layers 0, 3 and 14 make four. The check is
  // an ASSERT because the entries are indexed below.
  ASSERT_EQ(display.lastOverlays.size(), 4u);
  const videoLib::OverlayData& numbers = *display.lastOverlays[0];
  ASSERT_EQ(numbers.size(), 1u);
  // The overlay hands out its objects by a base type, and the cast both checks that this one is a
  // text and opens its style for reading.
  const auto* text = dynamic_cast<const videoLib::OverlayText*>(numbers.objectAt(0));
  ASSERT_NE(text, nullptr);
  // The number is padded with zeros to eight digits, so 42 becomes 00000042.
  EXPECT_EQ(text->text(), "00000042");
  EXPECT_EQ(text->colour().rgba(), 0xFF102030u);
  EXPECT_EQ(text->width(), 1.0f);
  EXPECT_EQ(text->style().position.x(), 12.0f);
  EXPECT_EQ(text->style().position.y(), 7.0f);
  EXPECT_EQ(text->style().horizontalAlignment, 2);
  EXPECT_EQ(text->style().fontSize, 3);
  EXPECT_TRUE(text->style().background);
  // The display must receive the item's own layers of camera 1, in ascending layer order and
  // without gaps for those not selected: layer 3 comes directly after layer 0.
  EXPECT_EQ(display.lastOverlays[1], shown->sharedItemPtr(1, 0));
  EXPECT_EQ(display.lastOverlays[2], shown->sharedItemPtr(1, 3));
  EXPECT_EQ(display.lastOverlays[3], shown->sharedItemPtr(1, 14));
  EXPECT_TRUE(display.lastMirror);
  EXPECT_EQ(display.image, sourceOf(*shown, 1));

  // Layer 0 only and no frame number by default; the mirror bit off.
  processor.setDisplayTraits(&display, RawImageDisplayTraits());
  const auto plain = item(43);
  processor.process(plain);
  ASSERT_EQ(display.lastOverlays.size(), 1u);
  EXPECT_EQ(display.lastOverlays[0], plain->sharedItemPtr(0, 0));
  EXPECT_FALSE(display.lastMirror);
  EXPECT_EQ(RawImageDisplayTraits().textColour, 0xFF00FF00u);
}

TEST_F(DisplayProcessorTest, APauseHoldsTheImagesOfTheItemAtWhichItTookEffect)
{
  // A pause is only possible from a running processor; asking for it while IDLE is a fatal error,
  // not a false return.
  testing_support::expectFatal([&] { processor.setMode(DisplayProcessor::PAUSED); },
                               "Cannot change from IDLE to PAUSED mode");
  processor.addDisplay(&display, traits);
  startRunning();
  const auto paused = pauseOverItems();
  ASSERT_NE(paused, nullptr);
  EXPECT_EQ(processor.mode(), DisplayProcessor::PAUSED);
  // Without this check the comparison below could pass with two null pointers.
  ASSERT_NE(processor.pausedImage(0), nullptr);
  EXPECT_EQ(processor.pausedImage(0), sourceOf(*paused, 0));
  // The image of camera 1 is held as well, although the display shows only camera 0.
  EXPECT_EQ(processor.pausedImage(1), sourceOf(*paused, 1));
  EXPECT_EQ(display.image, sourceOf(*paused, 0));

  // resume keeps the images; RUNNING set again drops them.
  processor.resume();
  EXPECT_EQ(processor.mode(), DisplayProcessor::RUNNING);
  EXPECT_EQ(processor.pausedImage(1), sourceOf(*paused, 1));
  // Pauses once more, because the images are dropped by setMode(RUNNING) on a paused processor and
  // resume() has already left the first pause.
  ASSERT_NE(pauseOverItems(), nullptr);
  EXPECT_TRUE(processor.setMode(DisplayProcessor::RUNNING));
  EXPECT_EQ(processor.pausedImage(0), nullptr);
  EXPECT_EQ(processor.pausedImage(1), nullptr);
}

TEST_F(DisplayProcessorTest, AnInactiveProcessorDoesNotPause)
{
  processor.addDisplay(&display, traits);
  processor.setMode(DisplayProcessor::RUNNING);
  // The refusal is a false return that leaves the mode at RUNNING. The mode itself could be set to
  // RUNNING before the processor was active.
  EXPECT_FALSE(processor.setMode(DisplayProcessor::PAUSED));
  EXPECT_EQ(processor.mode(), DisplayProcessor::RUNNING);
  processor.active().set(true);
  ASSERT_NE(pauseOverItems(), nullptr);
  // Deactivating does not end the pause, and resume() then has no effect, so the mode is still
  // PAUSED at the end.
  processor.active().set(false);
  processor.resume();
  EXPECT_EQ(processor.mode(), DisplayProcessor::PAUSED) << "resume of an inactive processor";
}

TEST_F(DisplayProcessorTest, APauseWithoutItemsEndsAfterItsBoundAndWithdrawsTheRequest)
{
  testing_support::LogCapture log;
  startRunning();
  // No other thread feeds items here, so the call can only return by its own time limit. It
  // reports false, and the mode is RUNNING as before.
  EXPECT_FALSE(processor.pauseAndWait());
  EXPECT_EQ(processor.mode(), DisplayProcessor::RUNNING);
  EXPECT_TRUE(log.contains("WARNING: No item came within 1000 ms"));
  // The withdrawn request does not pause at the next item.
  processor.process(item(1));
  EXPECT_EQ(processor.mode(), DisplayProcessor::RUNNING);
  EXPECT_EQ(processor.pausedImage(0), nullptr);
}

TEST_F(DisplayProcessorTest, UnregisteredDisplaysAndCamerasOutsideThePipe)
{
  testing_support::LogCapture log;
  processor.addDisplay(&display, traits);
  FakeDisplay stranger;
  processor.removeDisplay(&stranger);
  EXPECT_TRUE(log.contains("WARNING: Could not find VideoDisplay to remove"));
  // Removing an unknown display only logs a warning. The divisor of 1 is the default, and reading
  // it proves that display is still registered.
  EXPECT_EQ(processor.frameDivisor(&display), 1) << "the registered display stays";
  EXPECT_TRUE(stranger.calls.empty());

  testing_support::expectFatal([&] { processor.setDisplayTraits(&stranger, traits); },
                               "VideoDisplay not registered with DisplayProcessor");
  testing_support::expectFatal([&] { processor.frameDivisor(&stranger); },
                               "VideoDisplay not registered with DisplayProcessor");
  // The pipe has two cameras, so 0 and 1 are valid, and -1 and 2 are the nearest indices outside
  // at either end.
  for (int index : {-1, 2}) {
    try {
      processor.pausedImage(index);
      ADD_FAILURE() << index;
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "invalid vector<T> subscript");
    }
  }
}

TEST_F(DisplayProcessorTest, TheDisplaysJoinOneProcessorAndNeedADivisorOfOneOrMore)
{
  processor.addDisplay(&display, traits);
  DisplayProcessor other(pipe);
  testing_support::expectFatal([&] { other.addDisplay(&display, traits); },
                               "Precondition failure: processor == nullptr");
  // The refused addDisplay() left no entry behind in the second processor.
  testing_support::expectFatal([&] { other.frameDivisor(&display); },
                               "VideoDisplay not registered with DisplayProcessor");
  // A divisor of 0 would divide by zero at the next item.
  traits.frameDivisor = 0;
  testing_support::expectFatal([&] { processor.setDisplayTraits(&display, traits); },
                               "Precondition failure: traits.frameDivisor >= 1");
  // The refused traits were not taken over: the divisor is still the 1 from registration.
  EXPECT_EQ(processor.frameDivisor(&display), 1);
  testing_support::expectFatal([&] { processor.setMode(3); }, "Precondition failure: mode >= IDLE && mode <= PAUSED");
  EXPECT_EQ(processor.mode(), DisplayProcessor::IDLE);

  // Removal clears the display's processor pointer, which is the precondition for joining another
  // processor.
  processor.removeDisplay(&display);
  EXPECT_EQ(display.processor, nullptr);
  // Fresh traits are needed, because the fixture's own now hold a divisor of 0.
  other.addDisplay(&display, RawImageDisplayTraits());
  EXPECT_EQ(display.processor, &other);
}

TEST_F(DisplayProcessorTest, StoppingDetachesEveryDisplayAndTheEndRemovesThem)
{
  FakeDisplay second;
  {
    // The inner scope ends this processor before the final checks, while both displays still exist
    // to be told.
    DisplayProcessor own(pipe);
    own.addDisplay(&display, traits);
    own.addDisplay(&second, traits);
    own.active().set(true);
    display.calls.clear();
    second.calls.clear();
    // Deactivating detaches the displays but keeps them registered, which is why the end of the
    // scope can still send them "removed".
    own.active().set(false);
    EXPECT_EQ(display.calls, std::vector<std::string>{"detach"});
    EXPECT_EQ(second.calls, std::vector<std::string>{"detach"});
  }
  // The list was not cleared in between, so this also shows that the destructor adds no second
  // "detach".
  EXPECT_EQ(display.calls, (std::vector<std::string>{"detach", "removed"}));
  EXPECT_EQ(second.calls, (std::vector<std::string>{"detach", "removed"}));
  EXPECT_EQ(display.processor, nullptr);
}

} // namespace display_processor_test
