// The image-push source: back-pressure of its queue, the drain at stop, the
// even frame clock, conversion of pushed images into the output's code and
// size (RGB rows bottom-up), white frames for empty images, refused pushes
// before the start and after the stop, and the buffer and type negotiation.

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/videopipe/capture/DirectShowFilterFactory.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/Guid.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/recording/DirectShowImagePushSourceFilter.h"
#include "posekit/videopipe/recording/DirectShowImagePushSourceOutputPin.h"

#include "../media/MediaTestSupport.h"
#include "RecordingTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

namespace direct_show_image_push_source_test {

using namespace DirectShow;
using namespace DirectShow::Private;
using namespace ov::image;
using recording_test::KeepingStage;
using recording_test::patternImage;

/// A push source joined to a keeping stage in a graph.
struct PushRig
{
  // Builds the chain in the order it depends on: create the source, add both stages, connect the
  // pins, then settle the buffers. The checks are EXPECTs because an ASSERT returns from its
  // function, which a constructor does not allow.
  PushRig(ImageCode code, int width, int height, float rate, int capacity)
  {
    source = std::make_shared<DirectShowImagePushSourceFilter>(
        QString::fromLatin1(DirectShowImagePushSourceFilter::filterName));
    // Has to come before filter() is used, as the wrapper has no stage until its source is
    // created.
    source->createSource(code, ov::vector::iVector2(width, height), rate, capacity);
    sink = std::make_shared<KeepingStage>();
    graph.addFilter(source->filter());
    graph.addFilter(sink);
    EXPECT_EQ(graph.connect(pin().pin(), sink->input()), S_OK);
    // The rig settles the buffer size itself, on the allocator of the sink's pin, once the
    // connection stands.
    AllocatorProperties request;
    EXPECT_EQ(pin().DecideBufferSize(sink->input()->allocator().get(), &request), S_OK);
  }
  // Stops the streaming while source and sink still exist; members are destroyed only after this
  // body has run.
  ~PushRig() { graph.stop(); }
  DirectShowImagePushSourceOutputPin& pin() { return *source->source()->outputPin(); }
  // Waits for the streaming to begin, because a push made before that is refused. The ASSERT
  // leaves only this method, so the calling test goes on after a failure.
  void run()
  {
    graph.run();
    ASSERT_TRUE(source->waitTillStarted(1000));
  }

  FilterGraph graph;
  std::shared_ptr<DirectShowImagePushSourceFilter> source;
  std::shared_ptr<KeepingStage> sink;
};

/// Holds the keeping stage and pushes one image, which the streaming thread takes and then
/// waits with in the held stage.
void holdOneInTheStage(PushRig& rig)
{
  // The stage is held before the push; the other way round the image could pass through before the
  // hold takes effect.
  rig.sink->hold();
  ASSERT_TRUE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, 0), 0));
  // Polls for at most 200 times 5 ms, one second. The count reaches 1 while the stage still has
  // the image, so it goes up without waiting for the stage to let go.
  for (int i = 0; i < 200 && rig.source->framesDelivered() < 1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(rig.source->framesDelivered(), 1);
}

TEST(DirectShowImagePushSourceTest, AFullQueueMakesThePusherWaitUntilAnImageIsTaken)
{
  const int capacity = 3;
  PushRig rig(GRAY_8U, 16, 8, 25.0f, capacity);
  rig.run();
  holdOneInTheStage(rig);
  // With image 0 already out of the queue and in the stage, exactly three places are free. A wait
  // of 0 ms is therefore enough for images 1 to 3, and the next push finds the queue full.
  for (int k = 1; k <= capacity; ++k)
    ASSERT_TRUE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, k), 0)) << k;
  EXPECT_FALSE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, 9), 50)) << "full: the wait times out";
  // Written by the pushing thread and read by the test, hence atomic.
  std::atomic<bool> pushed{false};
  auto last = std::async(std::launch::async, [&] {
    const bool ok = rig.source->pushImage(patternImage(GRAY_8U, 16, 8, capacity + 1));
    pushed = true;
    return ok;
  });
  // Gives the pushing thread time to get going and to block; a push that did not wait would have
  // set the flag by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_FALSE(pushed.load()) << "the last push waits for room";
  rig.sink->release();
  EXPECT_TRUE(last.get());
  // Five samples for a capacity of 3: one in the stage, three from the queue and the push that
  // waited. The push that timed out must not be among them.
  EXPECT_EQ(rig.sink->waitFor(capacity + 2).size(), std::size_t(capacity + 2));
}

TEST(DirectShowImagePushSourceTest, AStopThatCannotDrainWarnsDropsTheImagesAndRefusesLaterPushes)
{
  PushRig rig(GRAY_8U, 16, 8, 25.0f, 4);
  rig.run();
  holdOneInTheStage(rig);
  for (int k = 1; k <= 2; ++k)
    ASSERT_TRUE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, k), 0));
  testing_support::LogCapture log;
  const auto before = std::chrono::steady_clock::now();
  // The held stage keeps the streaming thread busy, so the two queued images cannot leave and the
  // drain uses up its whole second before it gives up.
  EXPECT_FALSE(rig.source->stop(true, 1000));
  // The bound is 50 ms under the limit, to allow for the grain of the timers.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(950));
  EXPECT_TRUE(log.contains("WARNING: Timout waiting for fifo to empty"));
  // A push after the stop is refused, not fatal.
  EXPECT_FALSE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, 9), 0));
  // The stage is released before the graph is stopped, as the streaming thread is still waiting
  // inside it and could not end otherwise.
  rig.sink->release();
  rig.graph.stop();
  // Asks for two samples and gives up after 100 ms. Getting one shows that the two queued images
  // were dropped, not delivered late.
  EXPECT_EQ(rig.sink->waitFor(2, 100).size(), 1u) << "only the image in the stage arrived";
  EXPECT_FALSE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, 9), 0));
}

TEST(DirectShowImagePushSourceTest, SamplesAreStampedByAnEvenClockThatRestartsAtZero)
{
  PushRig rig(GRAY_8U, 16, 8, 25.0f, 8);
  // The same graph runs twice without being rebuilt, so whatever the source counts has to start
  // afresh.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    rig.run();
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, k)));
      if (k == 1)
        std::this_thread::sleep_for(std::chrono::milliseconds(30)); // irregular arrivals
    }
    // The sink keeps the samples of both runs, so those of the second run begin at index 4.
    const std::size_t base = static_cast<std::size_t>(4 * run);
    const auto samples = rig.sink->waitFor(base + 4);
    ASSERT_EQ(samples.size(), base + 4);
    for (std::size_t n = 0; n < 4; ++n) {
      // Times are in units of 100 ns: 10,000,000 / 25 frames a second gives 400000 a frame. Frame
      // 2 runs from 800000 to 1200000, whatever the 30 ms gap between the pushes.
      EXPECT_EQ(samples[base + n].start, std::int64_t(400000 * n));
      EXPECT_EQ(samples[base + n].end, std::int64_t(400000 * (n + 1)));
      EXPECT_TRUE(samples[base + n].sync);
    }
    // Still 4 in the second run and not 8: the count belongs to one run.
    EXPECT_EQ(rig.source->framesDelivered(), 4);
    // A draining stop delivers what is queued, then the stream ends without a white frame.
    EXPECT_TRUE(rig.source->stop(true, 1000));
    rig.graph.stop();
    // Waits briefly for one sample more than was pushed, so that an extra frame sent at the stop
    // would show up.
    EXPECT_EQ(rig.sink->waitFor(base + 5, 50).size(), base + 4);
  }
  // One end of stream for each of the two runs.
  EXPECT_EQ(rig.sink->ends(), 2);
}

TEST(DirectShowImagePushSourceTest, PushedImagesAreConvertedToTheOutputWithRgbRowsBottomUp)
{
  const int w = 64, h = 48;
  PushRig rig(BGR_24U, w, h, 30.0f, 4);
  EXPECT_EQ(rig.pin().outputSubtype(), MEDIASUBTYPE_RGB24);
  rig.run();
  ASSERT_TRUE(rig.source->pushImage(patternImage(BGR_24U, w, h, 0)));
  ASSERT_TRUE(rig.source->pushImage(patternImage(GRAY_8U, w / 2, h / 2, 1)));
  ASSERT_TRUE(rig.source->pushImage(ov::image::ops::create::create(GRAY_8U, ov::vector::iVector2(0, 0))));
  const auto samples = rig.sink->waitFor(3);
  ASSERT_EQ(samples.size(), 3u);
  // 64 pixels of three bytes make 192 bytes, already a multiple of 4, so the rows of the RGB24
  // bitmap need no padding.
  const std::size_t row = w * 3;
  ASSERT_EQ(samples[0].bytes.size(), row * h);
  // Image row y is found at row h - 1 - y of the sample: the top row starts at byte 47 * 192 =
  // 9024 and the bottom row at byte 0. First, second and last row are enough to catch a missing
  // flip or a wrong row length.
  for (int y : {0, 1, h - 1})
    for (int x : {0, 5, w - 1})
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(samples[0].bytes[(h - 1 - y) * row + x * 3 + c], recording_test::pattern(x, y, c, 0))
            << x << "," << y;
  // A grey image of half the size: resized, and its grey in all three channels.
  const std::uint8_t* bottomLeft = samples[1].bytes.data();
  // The first three bytes are the bottom left pixel, because the rows run bottom-up. Equal
  // channels show that the grey was spread over all three.
  EXPECT_EQ(bottomLeft[0], bottomLeft[1]);
  EXPECT_EQ(bottomLeft[1], bottomLeft[2]);
  for (std::uint8_t b : samples[2].bytes)
    ASSERT_EQ(b, 0xFF) << "an empty image makes a white frame";
}

/// Records where each sample's bytes lie and what they are, and lets go of the memory of a
/// sample over a pushed image, as the writers do once they have read it.
class ReleasingStage : public Filter
{
public:
  ReleasingStage() : Filter("Releasing Stage") { _input = addPin(PinDirection::Input, "In"); }
  const std::shared_ptr<Pin>& input() const { return _input; }
  // The address and the bytes are taken before the memory is let go, since afterwards the sample
  // may no longer give a pointer. That last point is what gets recorded: getPointer() fails for a
  // sample over a pushed image and still works for an allocator's buffer.
  void receive(Pin&, const std::shared_ptr<MediaSampleBuffer>& sample) override
  {
    std::uint8_t* data = nullptr;
    sample->getPointer(&data);
    std::lock_guard lock(_mutex);
    // Kept for comparing addresses only. The memory behind it may be gone by the time the test
    // looks, so it must not be read through; the contents are copied into _bytes.
    _pointers.push_back(data);
    _bytes.emplace_back(data, data + sample->actualDataLength());
    sample->releaseOwnedMemory();
    _released.push_back(sample->getPointer(&data) != S_OK);
  }
  // The getters return copies made under the lock, so a test can go through them while samples
  // still arrive.
  std::vector<const std::uint8_t*> pointers() const { std::lock_guard lock(_mutex); return _pointers; }
  std::vector<std::vector<std::uint8_t>> bytes() const { std::lock_guard lock(_mutex); return _bytes; }
  std::vector<bool> released() const { std::lock_guard lock(_mutex); return _released; }

private:
  std::shared_ptr<Pin> _input;
  mutable std::mutex _mutex;
  std::vector<const std::uint8_t*> _pointers;
  std::vector<std::vector<std::uint8_t>> _bytes;
  std::vector<bool> _released;
};

// A BGRA image of the output's size goes downstream as it lies in memory (RGB32 is offered top
// row first), held only until the stage lets it go; one of another size is converted into a
// buffer of the allocator, as before.
TEST(DirectShowImagePushSourceTest, ABgraImageOfTheOutputSizeIsItsOwnSample)
{
  const int w = 64, h = 48;
  // Assembled by hand and in the same order as PushRig, whose sink is fixed to a KeepingStage.
  auto source = std::make_shared<DirectShowImagePushSourceFilter>(
      QString::fromLatin1(DirectShowImagePushSourceFilter::filterName));
  source->createSource(BGRA_32U, ov::vector::iVector2(w, h), 30.0f, 4);
  auto sink = std::make_shared<ReleasingStage>();
  FilterGraph graph;
  graph.addFilter(source->filter());
  graph.addFilter(sink);
  DirectShowImagePushSourceOutputPin& pin = *source->source()->outputPin();
  ASSERT_EQ(graph.connect(pin.pin(), sink->input()), S_OK);
  AllocatorProperties request;
  ASSERT_EQ(pin.DecideBufferSize(sink->input()->allocator().get(), &request), S_OK);
  const BITMAPINFOHEADER* header = bitmapInfoHeader(pin.pin()->connectionMediaType());
  ASSERT_TRUE(header);
  EXPECT_LT(header->biHeight, 0) << "top row first";
  graph.run();
  ASSERT_TRUE(source->waitTillStarted(1000));

  std::shared_ptr<const ImageBase> picture = patternImage(BGRA_32U, w, h, 0);
  // Watches the image without keeping it alive, so it can tell when the last owner has let go.
  const std::weak_ptr<const ImageBase> watched = picture;
  const std::uint8_t* const memory = picture->rowPointer(0);
  ASSERT_TRUE(source->pushImage(picture));
  // Gives up the test's own reference. With it kept, the image could not expire whatever the stage
  // did.
  picture.reset();
  ASSERT_TRUE(source->pushImage(patternImage(BGRA_32U, w / 2, h / 2, 1)));
  // Both samples must be handed over before the graph stops, or the converted one might be missing
  // from the lists.
  for (int i = 0; i < 200 && source->framesDelivered() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  graph.stop();

  const auto pointers = sink->pointers();
  const auto bytes = sink->bytes();
  ASSERT_EQ(pointers.size(), 2u);
  EXPECT_EQ(pointers[0], memory) << "no copy";
  EXPECT_TRUE(sink->released()[0]);
  EXPECT_TRUE(watched.expired());
  // The second image is only 32 by 24, so its bytes have to come from a separate buffer of the
  // full output size.
  EXPECT_NE(pointers[1], memory);
  EXPECT_FALSE(sink->released()[1]) << "an allocator's buffer is not the stage's to let go";
  const std::size_t row = w * 4;
  ASSERT_EQ(bytes[0].size(), row * h);
  // Rows are addressed from the top here, without the flip of the RGB24 test. Only three of the
  // four bytes of a pixel are compared.
  for (int y : {0, 1, h - 1})
    for (int x : {0, 5, w - 1})
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(bytes[0][y * row + x * 4 + c], recording_test::pattern(x, y, c, 0)) << x << "," << y;
  // The half-size image resized into the top-down rows: its top left pixel first.
  for (int c = 0; c < 3; ++c)
    EXPECT_EQ(bytes[1][c], recording_test::pattern(0, 0, c, 1));
}

TEST(DirectShowImagePushSourceTest, OutputSubtypesPreferEightBitsAndYuy2)
{
  const struct
  {
    ImageCode code;
    GUID subtype;
  } cases[] = {{I420, MEDIASUBTYPE_YUY2}, {GRAY_16U, MEDIASUBTYPE_RGB8}, {GRAY_8U, MEDIASUBTYPE_RGB8},
               {BIT, MEDIASUBTYPE_RGB8},  {BGRA_32U, MEDIASUBTYPE_RGB32}, {YUY2, MEDIASUBTYPE_YUY2}};
  for (const auto& c : cases) {
    // No graph is needed: the subtype follows from the image code alone, and the offered media
    // type has to agree with it.
    DirectShowImagePushSource source(c.code, ov::vector::iVector2(16, 8), 25.0f, 2);
    EXPECT_EQ(source.outputPin()->outputSubtype(), c.subtype) << imageCodeName(c.code);
    MediaType type;
    EXPECT_EQ(source.outputPin()->GetMediaType(&type), S_OK);
    EXPECT_EQ(type.subtype, c.subtype);
  }
  // An I420 image goes out as YUY2 bytes, two per pixel.
  PushRig rig(I420, 16, 8, 25.0f, 2);
  rig.run();
  ASSERT_TRUE(rig.source->pushImage(patternImage(GRAY_8U, 16, 8, 0)));
  const auto samples = rig.sink->waitFor(1);
  ASSERT_EQ(samples.size(), 1u);
  // YUY2 spends two bytes on a pixel, so 16 by 8 pixels give 256 bytes, against 128 for the grey
  // image that was pushed.
  EXPECT_EQ(samples[0].bytes.size(), 16u * 8u * 2u);
}

TEST(DirectShowImagePushSourceTest, StartPushAndNegotiationRefusals)
{
  // A wrapper without a source answers instead of failing: pushes and waits are refused, while
  // stop() succeeds because there is nothing to drain.
  DirectShowImagePushSourceFilter wrapper(QStringLiteral("DirectShowImagePushSourceFilter"));
  EXPECT_FALSE(wrapper.pushImage(patternImage(GRAY_8U, 4, 4, 0)));
  EXPECT_FALSE(wrapper.waitTillStarted(0));
  EXPECT_TRUE(wrapper.stop(true, 0));
  EXPECT_EQ(wrapper.framesDelivered(), 0);
  // A null image is fatal even here, where a valid one is just refused, so the pointer is checked
  // before the state.
  posekit::test::expectFatal([&] { wrapper.pushImage(nullptr); }, "Precondition failure: image_ptr");

  wrapper.createSource(GRAY_8U, ov::vector::iVector2(16, 8), 25.0f, 2);
  const auto before = std::chrono::steady_clock::now();
  // The graph is never run, so the wait has to last its full 500 ms; 480 ms are accepted for timer
  // grain.
  EXPECT_FALSE(wrapper.waitTillStarted(500));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(480));
  EXPECT_FALSE(wrapper.pushImage(patternImage(GRAY_8U, 4, 4, 0), 0)) << "not streaming yet";

  DirectShowImagePushSourceOutputPin& pin = *wrapper.source()->outputPin();
  AllocatorProperties request;
  EXPECT_EQ(pin.DecideBufferSize(
                [](const AllocatorProperties& wanted, AllocatorProperties& granted) {
                  // Grants everything asked for except one byte: 127 instead of the 128 an image
                  // needs. A buffer too small for a frame has to fail the negotiation although the
                  // allocator itself reported success.
                  granted = wanted;
                  granted.cbBuffer = wanted.cbBuffer - 1;
                  return S_OK;
                },
                &request),
            E_FAIL);
  // The request stays filled in after the failed negotiation, so the wanted values can be read
  // from it.
  EXPECT_EQ(request.cbBuffer, 16 * 8 + 0) << "one buffer of the image size";
  EXPECT_EQ(request.cBuffers, 1);
  EXPECT_EQ(request.cbAlign, 32);
  // The cast picks the overload for an allocator; a bare nullptr would not say which of the two is
  // meant.
  EXPECT_EQ(pin.DecideBufferSize(static_cast<MemAllocator*>(nullptr), &request), E_POINTER);
  EXPECT_EQ(pin.GetMediaType(nullptr), E_POINTER);

  // A code without a matching subtype is accepted by the constructor. It fails only when the media
  // type is asked for.
  DirectShowImagePushSource noSubtype(12345, ov::vector::iVector2(16, 8), 25.0f, 2);
  MediaType type;
  EXPECT_EQ(noSubtype.outputPin()->GetMediaType(&type), E_FAIL);

  // Width and height have separate checks, so each is set to zero in turn while the other stays
  // valid.
  posekit::test::expectFatal([] { DirectShowImagePushSource(GRAY_8U, ov::vector::iVector2(0, 8), 25.0f, 2); },
                             "Precondition failure: output_size[0] > 0");
  posekit::test::expectFatal([] { DirectShowImagePushSource(GRAY_8U, ov::vector::iVector2(8, 0), 25.0f, 2); },
                             "Precondition failure: output_size[1] > 0");
  posekit::test::expectFatal([] { DirectShowImagePushSource(GRAY_8U, ov::vector::iVector2(8, 8), 0.0f, 2); },
                             "Precondition failure: frame_rate_hz > 0.0f");
}

TEST(DirectShowImagePushSourceTest, TheDeviceDirectoryMakesTheWrapperFromItsCustomCategory)
{
  DirectShowFilterFactory& factory = DirectShowFilterFactory::instance();
  const QString category = QStringLiteral("OV Custom Filter");
  const QString name = QStringLiteral("DirectShowImagePushSourceFilter");
  ASSERT_EQ(factory.names(category).size(), 1u);
  EXPECT_EQ(factory.names(category)[0], name);
  EXPECT_EQ(factory.numAvailable(category, name), 1);
  for (int index : {-1, 0, 3}) {
    // access() returns a more general type, so the cast is what shows that the right wrapper came
    // back.
    const auto wrapper =
        std::dynamic_pointer_cast<DirectShowImagePushSourceFilter>(factory.access(category, name, index));
    ASSERT_TRUE(wrapper) << index << ": not plug and play, so any index takes the one device";
    EXPECT_EQ(wrapper->friendlyName(), name);
    EXPECT_FALSE(wrapper->filter()) << "no stage before createSource";
  }
}

} // namespace direct_show_image_push_source_test
