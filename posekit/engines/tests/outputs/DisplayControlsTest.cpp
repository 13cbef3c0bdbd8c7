// The display controls over the pipe's display processor, a display that writes down
// what the processor tells it, and a video display window for the colour mode.

#include "posekit/engines/DisplayControls.h"

#include "posekit/diagnostics/ParameterBase.h"
#include "posekit/videodisplay/VideoDisplay.h"
#include "posekit/videopipe/DisplayProcessor.h"
#include "posekit/videopipe/tests/support/FakeDisplay.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace display_controls_test {

using ov::engine::DisplayControls;
using Traits = VideoPipePack::ImageDisplayTraits;

// Each test makes its own DisplayControls over these members. Destruction runs backwards: the
// controls, a local of the test, go first, then the processor, the window, the display and the
// pipe, so the processor never outlives the pipe it was built on.
class DisplayControlsTest : public ::testing::Test
{
protected:
  std::vector<int> shownLayers(const VideoPipePack::RawImageDisplayTraits& traits) const
  {
    // Gives the switched-on layers as ascending numbers, so a failed comparison prints which
    // layers differ.
    std::vector<int> layers;
    for (int layer = 0; layer < Traits::kLayers; ++layer)
      if (traits.layerSelection[static_cast<std::size_t>(layer)])
        layers.push_back(layer);
    return layers;
  }

  testing_support::FakeVideoPipe pipe;
  // Before the processor, which tells its displays when it goes.
  testing_support::FakeDisplay shown;
  videoLib::VideoDisplay window{true, 64, 48};
  std::shared_ptr<VideoPipePack::DisplayProcessor> processor =
      std::make_shared<VideoPipePack::DisplayProcessor>(pipe);
};

TEST_F(DisplayControlsTest, NewControlsShowTheDefaultLayersMirroredEveryFrameAndListNineParameters)
{
  // Colour mode and pen width start away from their defaults, so the later checks for 0 and 1
  // prove that making the controls writes both.
  window.setColorMode(1);
  processor->globalPenWidth.set(4);
  DisplayControls controls(processor, window, shown);

  const auto traits = controls.traits();
  EXPECT_EQ(shownLayers(traits), (std::vector<int>{0, 3, 6}));
  EXPECT_EQ(traits.flags, unsigned(Traits::MIRROR));
  EXPECT_EQ(traits.frameDivisor, 1);
  EXPECT_EQ(traits.textPlacement.fontSize, 1);
  EXPECT_TRUE(traits.textPlacement.background);
  EXPECT_EQ(traits.textColour, 0xFF00FF00u);
  EXPECT_EQ(processor->globalPenWidth.value(), 1);
  EXPECT_EQ(window.colorMode(), 0);
  EXPECT_EQ(shown.processor, processor.get());
  EXPECT_EQ(processor->frameDivisor(&shown), 1);

  // The order of the names counts as much as their number: a parameter is looked up here by its
  // index.
  std::vector<std::string> names;
  for (int n = 0; n < controls.parameterCount(); ++n)
    names.push_back(controls.parameterName(n));
  EXPECT_EQ(names, (std::vector<std::string>{"Reference", "Landmarks", "Face Mask", "Performance", "Frame Numbers",
                                             "Mirror", "Pen Width", "Framerate Divisor", "Color Mode"}));
  // These three can be set through their accessors, but no name of theirs is in the list above.
  EXPECT_FALSE(controls.features().value());
  EXPECT_FALSE(controls.debugInfo().value());
  EXPECT_FALSE(controls.paintHidden().value());
}

TEST_F(DisplayControlsTest, ThePenWidthGoesToTheProcessorAndEveryOtherSettingResendsTheTraits)
{
  DisplayControls controls(processor, window, shown);
  // Traits that the controls would never make: whether they are sent again shows.
  VideoPipePack::RawImageDisplayTraits odd = controls.traits();
  // The controls' own divisor is 1 here. So 3 read back from the processor means the odd traits
  // are still in place, and 1 means the controls have sent theirs over them.
  odd.frameDivisor = 3;
  processor->setDisplayTraits(&shown, odd);

  controls.penWidth().set(4);
  EXPECT_EQ(processor->globalPenWidth.value(), 4);
  EXPECT_EQ(processor->frameDivisor(&shown), 3) << "no traits sent";

  controls.mirror().set(false);
  // Mirroring was the one flag set at the start, so switching it off leaves 0.
  EXPECT_EQ(controls.traits().flags, 0u);
  EXPECT_EQ(processor->frameDivisor(&shown), 1) << "traits sent";

  struct Case
  {
    const char* what;
    std::function<void()> change;
    unsigned flags;
    std::vector<int> layers;
  };
  // The cases build on each other and on the mirror switched off above, so their order matters.
  // The flags go from 0 to 16, then 16 + 4 = 20, and stay there. The layers gain 4, then 5, and at
  // last lose 0, 3 and 6, which leaves 4 and 5.
  const std::vector<Case> cases = {
      {"frame numbers", [&] { controls.frameNumbers().set(true); }, 16, {0, 3, 6}},
      {"paint hidden", [&] { controls.paintHidden().set(true); }, 20, {0, 3, 6}},
      {"features", [&] { controls.features().set(true); }, 20, {0, 3, 4, 6}},
      {"reference", [&] { controls.reference().set(true); }, 20, {0, 3, 4, 5, 6}},
      {"no landmarks, mask or performance",
       [&] {
         controls.landmarks().set(false);
         controls.faceMask().set(false);
         controls.performance().set(false);
       },
       20,
       {4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The case before replaced the marker, so it is put back; otherwise a change that sent nothing
    // would still read 1.
    processor->setDisplayTraits(&shown, odd);
    c.change();
    EXPECT_EQ(controls.traits().flags, c.flags);
    EXPECT_EQ(shownLayers(controls.traits()), c.layers);
    EXPECT_EQ(processor->frameDivisor(&shown), 1);
  }
  // No marker is needed here: the processor last had 1, so 2 can come from this setting alone.
  controls.framerateDivisor().set(2);
  EXPECT_EQ(processor->frameDivisor(&shown), 2);
}

TEST_F(DisplayControlsTest, TheColourModeGoesToTheDisplay)
{
  DisplayControls controls(processor, window, shown);
  controls.colorMode().set(1);
  EXPECT_EQ(window.colorMode(), 1);
  EXPECT_EQ(controls.colorMode().selectedName(), "Gray");
}

TEST_F(DisplayControlsTest, ANewProcessorGetsTheDisplayWithItsTraitsAndPenWidth)
{
  // Controls without a processor still take settings. They must keep them, since the processor
  // handed over below is expected to get a pen width of 3.
  DisplayControls controls({}, window, shown);
  EXPECT_EQ(shown.processor, nullptr);
  controls.penWidth().set(3);
  controls.mirror().set(false);

  // Handing over an empty processor is allowed and leaves the display without one.
  controls.setDisplayProcessor({});
  EXPECT_EQ(shown.processor, nullptr);
  // Changed behind the controls' back: the 0 expected below shows that a new processor also makes
  // the controls write their colour mode to the window again.
  window.setColorMode(1);
  controls.setDisplayProcessor(processor);
  EXPECT_EQ(shown.processor, processor.get());
  EXPECT_EQ(processor->globalPenWidth.value(), 3);
  EXPECT_EQ(processor->frameDivisor(&shown), 1);
  EXPECT_EQ(window.colorMode(), 0);
}

} // namespace display_controls_test
