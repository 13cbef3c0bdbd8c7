/*
 * Tests the factory that registers video source types and hands out sources by type name and
 * index, and then the small homography helpers for cropping and scaling. The traits helper builds
 * registrations whose creator returns a CountingSource or throws, so no device is involved. The
 * factory is shared by the whole process and only observes the sources it made: a source lives as
 * long as a caller holds it, and its index is free again afterwards. The fixture therefore clears
 * the factory around each test.
 */
#include "posekit/videopipe/VideoSourceFactory.h"

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/VideoFrameUtils.h"
#include "posekit/diagnostics/ParamEnum.h"
#include "posekit/diagnostics/ParamInt.h"
#include "posekit/foundation/Mutex.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/videopipe/VideoSource.h"
#include "posekit/videopipe/tests/PipeTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace video_source_factory_test {

using VideoSourcePack::VideoSource;
using VideoSourcePack::VideoSourceDetectionTraits;
using VideoSourcePack::VideoSourceFactory;

// A source that only counts its control defaults; its creator can be made to fail.
class CountingSource : public VideoSource, public VideoSourcePack::VideoSourceControlInterface
{
public:
  // The factory picks the index and passes it to the creator; keeping it lets the tests see which
  // one was chosen.
  explicit CountingSource(int index) : _index(index) {}

  // The tests never run the source or ask it for a frame, so most of these overrides only have to
  // satisfy the interface.
  void start() override {}
  bool running() const override { return false; }
  void stop() override {}
  std::shared_ptr<CameraPack::VideoFrame> accessVideoFrame(const VideoSourcePack::ImageConversion&) override
  {
    return nullptr;
  }
  std::string typeName() const override { return "CountingSource"; }
  void initialize(const std::any&) override {}
  int instanceIndex() const override { return _index; }
  ov::string::String sourceName() const override { return {}; }
  std::vector<CameraPack::VideoFormat> supportedFormats() const override { return {}; }
  CameraPack::VideoFormat currentVideoFormat() const override { return {}; }
  bool setVideoFormat(const CameraPack::VideoFormat&) override { return false; }
  void changeBufferCapacity(int) override {}
  int bufferCapacity() const override { return 1; }
  VideoSourceControlInterface& controlInterface() override { return *this; }
  const VideoSourceControlInterface& controlInterface() const override { return *this; }
  void resetFrameNumber() override {}
  int nextFrameNumber() override { return 0; }

  // Counted so that a test can tell a newly made source from one handed out again.
  void setDefaults() override { ++defaults; }
  // One parameter object answers for both the frame rate and the image format, and another for
  // both resolutions. A value set through one accessor would show up in the other, which does not
  // matter while no test sets them.
  Property::ParamEnum& frameRateParameter() override { return _enum; }
  Property::ParamEnum& imageFormatParameter() override { return _enum; }
  const Property::ParamEnum& imageFormatParameter() const override { return _enum; }
  int bytesPerPixel() const override { return 1; }
  Property::ParamInt& xResolutionParameter() override { return _int; }
  const Property::ParamInt& xResolutionParameter() const override { return _int; }
  Property::ParamInt& yResolutionParameter() override { return _int; }
  const Property::ParamInt& yResolutionParameter() const override { return _int; }
  void notifyParameterChanged(Property::ParameterBase*) override {}
  ov::thread::Mutex& mutex() override { return _mutex; }
  void lock() override { _mutex.lock(); }
  void unlock() override { _mutex.unlock(); }

  int defaults = 0;

private:
  int _index;
  ov::thread::Mutex _mutex;
  Property::ParamEnum _enum{0, {{"0", 0}}, "E"};
  Property::ParamInt _int{0, 0, 0, "I"};
};

// An unlimited type must name exactly one model, or building the record is fatal. For a limited
// type the number of names is the number of devices.
VideoSourceDetectionTraits traits(const std::string& name, std::vector<ov::string::String> models,
                                  bool unlimited, bool failing = false)
{
  return VideoSourceDetectionTraits(
      name, std::move(models), nullptr,
      [failing](int index) -> std::unique_ptr<VideoSource> {
        if (failing)
          throw Debug::Error<VideoSource>("Test", "creator failed", DEBUG_CODE_LOCATION);
        return std::make_unique<CountingSource>(index);
      },
      "No Connector", unlimited);
}

class VideoSourceFactoryTest : public testing::Test
{
protected:
  // Cleared on both sides of a test, so that neither earlier registrations nor this test's own
  // reach another test.
  void SetUp() override { factory.clear(); }
  void TearDown() override { factory.clear(); }
  VideoSourceFactory& factory = VideoSourceFactory::instance();
};

// Compares title, message and details separately. An error of another type is not caught here and
// goes on to gtest, which fails the test.
template <class Call>
void expectFactoryError(Call call, const std::string& message, const std::string& details)
{
  try {
    call();
    ADD_FAILURE() << "no failure, expected: " << message;
  } catch (const Debug::Error<Pattern::FactoryError>& error) {
    EXPECT_EQ(error.title(), "Pattern::FactoryError");
    EXPECT_EQ(error.message(), message);
    EXPECT_EQ(error.details(), details);
  }
}

TEST_F(VideoSourceFactoryTest, HandsOutLiveSourcesAndReusesFreedIndexes)
{
  factory.addDetection(traits("Unlimited", {"Unlimited"}, true));
  // An index of -1 asks for a free one, starting from the lowest, so the two sources get 0 and 1.
  std::shared_ptr<VideoSource> first = factory.access("Unlimited", -1);
  std::shared_ptr<VideoSource> second = factory.access("Unlimited", -1);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->instanceIndex(), 0);
  EXPECT_EQ(second->instanceIndex(), 1);
  // Asking for an index in use returns the living source, and its defaults are not set a second
  // time.
  EXPECT_EQ(factory.access("Unlimited", 1), second);
  EXPECT_EQ(dynamic_cast<CountingSource&>(*second).defaults, 1) << "defaults once, when made";
  // Dropping the last handle destroys the source and frees index 0, so the next request gets 0 and
  // not 2.
  first.reset();
  std::shared_ptr<VideoSource> third = factory.access("Unlimited", -1);
  EXPECT_EQ(third->instanceIndex(), 0);
  // An unlimited type also accepts an explicit index that leaves a gap, here from 2 to 4.
  EXPECT_EQ(factory.access("Unlimited", 5)->instanceIndex(), 5);
}

TEST_F(VideoSourceFactoryTest, RefusesUnknownNamesAndIndexesBeyondTheModels)
{
  // Equal model names still count as separate devices, so two names give the valid indexes 0 and
  // 1, and 2 is refused.
  factory.addDetection(traits("Limited", {"name", "name"}, false));
  EXPECT_EQ(factory.numAvailable("Limited"), 2);
  const std::shared_ptr<VideoSource> held = factory.access("Limited", 1);
  expectFactoryError([&] { factory.access("Limited", 2); },
                     "Index exceeds the maximum number of devices available: ", "Limited 2");
  expectFactoryError([&] { factory.access("Nothing", 0); },
                     "No such name found in the list of the detected VideoSources: ", "Nothing");
}

TEST_F(VideoSourceFactoryTest, RegistrationRules)
{
  EXPECT_EQ(factory.numAvailable("Nothing"), 0);
  EXPECT_TRUE(factory.modelNames("Nothing").empty());
  factory.addDetection(traits("Unlimited", {"Unlimited"}, true));
  // The first registration of a name wins: this one is ignored, so the type stays unlimited with a
  // single model. A type with no models, as on the next line, is not listed at all.
  factory.addDetection(traits("Unlimited", {"a", "b"}, false));
  factory.addDetection(traits("Empty", {}, false));
  EXPECT_EQ(factory.availableTypes(), std::vector<std::string>{"Unlimited"});
  // Here -1 means that there is no limit, whereas a name that is not registered gives 0.
  EXPECT_EQ(factory.numAvailable("Unlimited"), -1);
  EXPECT_TRUE(factory.isAvailable("Unlimited"));
  EXPECT_FALSE(factory.isAvailable("Empty"));
  ASSERT_EQ(factory.modelNames("Unlimited").size(), 1u);
  testing_support::expectFatal([] { traits("Bad", {"a", "b"}, true); },
                               "Precondition failure: model_names.size() == 1");
  const VideoSourceDetectionTraits record = traits("X", {"X"}, true);
  EXPECT_EQ(record.connectors(), std::vector<std::string>{"No Connector"});
}

TEST_F(VideoSourceFactoryTest, CreatorErrorsBecomeFactoryErrors)
{
  factory.addDetection(traits("Failing", {"Failing"}, true, true));
  // The caught error travels on as a factory error, with its own title and message.
  EXPECT_THROW(
      {
        try {
          // The error is examined inside and then thrown again, so that EXPECT_THROW also fails
          // the test if nothing was thrown or the type was different.
          factory.access("Failing", -1);
        } catch (const Debug::Error<Pattern::FactoryError>& error) {
          EXPECT_EQ(error.message(), "creator failed");
          throw;
        }
      },
      Debug::Error<Pattern::FactoryError>);
}

TEST_F(VideoSourceFactoryTest, TheCameraFactoryClearEmptiesTheSourceFactory)
{
  factory.addDetection(traits("Unlimited", {"Unlimited"}, true));
  // The hook stays with the process-wide factory, which every later test clears: it must not
  // hold on to this test's stack.
  const auto hooks = std::make_shared<int>(0);
  factory.addClearHook([hooks] { ++*hooks; });
  // Clearing the camera factory has to reach the source factory as well, removing its
  // registrations and running the hook exactly once.
  CameraPack::CameraFactoryHolder::instance().clear();
  EXPECT_TRUE(factory.availableTypes().empty());
  EXPECT_EQ(factory.numAvailable("Unlimited"), 0);
  EXPECT_EQ(*hooks, 1);
}

TEST(VideoFrameUtils, TranslationAndCropHomographies)
{
  using namespace VideoSourcePack::VideoFrameUtils;
  using ov::vector::iVector2;
  EXPECT_EQ(translationHomography(iVector2(0, 0)), ov::matrix::dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1));
  // The offset is subtracted, so it becomes the new origin: the point (3, -4) maps to 3 - 3 = 0
  // and -4 + 4 = 0.
  EXPECT_EQ(translationHomography(iVector2(3, -4)), ov::matrix::dMatrix3x3(1, 0, -3, 0, 1, 4, 0, 0, 1));
  const ov::geom::iRect2D rect(10, 20, 100, 50);
  // The scales are 200 / 100 = 2 across and 25 / 50 = 0.5 down. Pixel centres lie on whole
  // numbers, so the rectangle reaches from 9.5 to 109.5 and from 19.5 to 69.5.
  const ov::matrix::dMatrix3x3 h = cropAndResizeHomography(rect, iVector2(200, 25));
  // The areas of the rectangle's corner pixels onto the destination's corner areas.
  const auto map = [&h](double x, double y) {
    // The bottom row is left out because a crop with scaling is affine and needs no division.
    return std::pair<double, double>(h(0, 0) * x + h(0, 1) * y + h(0, 2),
                                     h(1, 0) * x + h(1, 1) * y + h(1, 2));
  };
  // Across, the offset is -0.5 - 2 * 9.5 = -19.5, which takes 109.5 to 219 - 19.5 = 199.5. These
  // values are exact in binary, so they can be compared for equality.
  EXPECT_EQ(map(9.5, 19.5), (std::pair<double, double>(-0.5, -0.5)));
  EXPECT_EQ(map(109.5, 69.5), (std::pair<double, double>(199.5, 24.5)));
  // Halving about the pixel edges gives 0.5 * (x + 0.5) - 0.5 = 0.5 * x - 0.25, which is where the
  // -0.25 comes from.
  EXPECT_EQ(resizeHomography(iVector2(640, 480), iVector2(320, 240)),
            ov::matrix::dMatrix3x3(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1));
}

} // namespace video_source_factory_test
