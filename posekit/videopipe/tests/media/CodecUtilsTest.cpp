/*
 * Exercises the Windows Media encoder list, the choice of a preferred encoder, the reconfiguring
 * of a stream, the lookup of compressor names and the handler that turns graph events into a
 * completed signal. The codec tests share one global, the encoder enumeration: a test replaces it
 * through the fixture, the functions under test read it when called, and the fixture puts the
 * default back afterwards. The last test posts events to a filter graph's queue and counts the
 * signals that the running handler sends.
 */
#include "posekit/videopipe/media/CodecUtils.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/DirectShowEventsHandler.h"
#include "posekit/videopipe/media/FilterGraph.h"
#include "posekit/videopipe/media/MediaEventQueue.h"
#include "posekit/videopipe/media/MediaTypeUtils.h"
#include "posekit/videopipe/tests/media/MediaTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace DirectShow::Private {
namespace {

using ov::pattern::signalslot::policy::DirectConnection;

// Restores libavcodec's enumeration after each test.
class CodecUtilsTest : public ::testing::Test
{
protected:
  // An empty function stands for the default enumeration, which is not the same as a function
  // returning an empty list. Without this reset, a list set by one test would still be there for
  // the next.
  void TearDown() override { setWMEncoderEnumeration({}); }

  static void use(std::vector<GUID> subtypes)
  {
    // The list is captured by copy because the enumeration is called after use() has returned and
    // its parameter is gone.
    setWMEncoderEnumeration([subtypes] {
      std::vector<WMEncoderEntry> entries;
      for (const GUID& subtype : subtypes)
        entries.push_back(WMEncoderEntry{QString::fromStdString(fourccText(subtype)), subtype});
      return entries;
    });
  }
  static int preferred()
  {
    // Starts at -2, so that an index left unwritten can be told from -1, the answer when no codec
    // is supported.
    int index = -2;
    supportedWMCodecs(index);
    return index;
  }
};

TEST_F(CodecUtilsTest, LibavcodecHasTheFirstTwoWindowsMediaEncoders)
{
  const std::vector<WMCodecInfo> codecs = WMCodecInfoList();
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(codecs[0].subtype, MEDIASUBTYPE_WMV1);
  EXPECT_EQ(codecs[1].subtype, MEDIASUBTYPE_WMV2);
  EXPECT_EQ(codecs[1].index, 1);
  EXPECT_EQ(codecs[1].name, QStringLiteral("Windows Media Video 8"));
  EXPECT_EQ(codecs[0].maxComplexity, -1);
  EXPECT_EQ(codecs[0].liveComplexity, -1);
  EXPECT_EQ(codecs[0].offlineComplexity, -1);
  int index = -2;
  EXPECT_EQ(supportedWMCodecs(index), (std::vector<int>{0, 1}));
  EXPECT_EQ(index, 1) << "WMV2";
  EXPECT_EQ(numSupportedWMCodecs(), 2);
}

TEST_F(CodecUtilsTest, PreferenceAmongTheCodecs)
{
  // WVC1 wins over WMV3 although it comes second, and below WMV2 wins over WMV1 from first place:
  // the subtype decides, not the position.
  use({MEDIASUBTYPE_WMV3, MEDIASUBTYPE_WVC1});
  EXPECT_EQ(preferred(), 1);
  use({MEDIASUBTYPE_WMV2, MEDIASUBTYPE_WMV1});
  EXPECT_EQ(preferred(), 0);
  // YUY2 is no Windows Media codec and is left out, but the indices still count it: WMV1 keeps
  // index 1 of the whole list.
  use({MEDIASUBTYPE_YUY2, MEDIASUBTYPE_WMV1});
  int index = -2;
  EXPECT_EQ(supportedWMCodecs(index), std::vector<int>{1});
  EXPECT_EQ(index, 1);
  // This sets a function that returns no entries, so nothing is supported and the preferred index
  // is -1.
  use({});
  EXPECT_EQ(preferred(), -1);
  EXPECT_TRUE(supportedWMCodecs(index).empty());
  EXPECT_EQ(numSupportedWMCodecs(), 0);
}

TEST_F(CodecUtilsTest, ReconfiguringAStream)
{
  use({MEDIASUBTYPE_WMV2});
  const auto stream = [] {
    WMStreamConfig config;
    config.mediaType = VideoMediaType(MEDIASUBTYPE_RGB24, 25.0, {320, 240});
    config.quality = 50;
    config.complexity = 2;
    return config;
  };
  WMStreamConfig capped = stream();
  // Uncompressed, 640 x 480 x 24 bits x 30 frames make 221184000 bits per second. The ratio 0.15
  // would leave about 33 million, so the limit of 1000000 decides. The quality of 150 is cut to
  // 100.
  reconfigureVideoStream(capped, 0, {640, 480}, 30.0f, 0.15f, 1000000, 150, 3);
  EXPECT_EQ(capped.bitRate, 1000000u);
  EXPECT_EQ(capped.mediaType.bitRate(), 1000000u);
  EXPECT_EQ(capped.mediaType.subtype(), MEDIASUBTYPE_WMV2);
  EXPECT_EQ(capped.mediaType.size(), ov::vector::iVector2(640, 480));
  EXPECT_NEAR(capped.mediaType.frameRate(), 30.0, 1e-3);
  EXPECT_EQ(capped.quality, 100);
  EXPECT_EQ(capped.complexity, 3);

  WMStreamConfig full = stream();
  // A limit of -1 means none. The ratio 2.0 counts as 1, since the result is the uncompressed rate
  // and not twice that.
  reconfigureVideoStream(full, 0, {640, 480}, 30.0f, 2.0f, -1, -1, -1);
  EXPECT_EQ(full.bitRate, 221184000u);
  EXPECT_EQ(full.quality, 50) << "quality -1 leaves it";
  EXPECT_EQ(full.complexity, 2) << "complexity -1 leaves it";

  // This config has neither quality nor complexity. The 80 and 4 passed below must not add them:
  // only values already present are replaced.
  WMStreamConfig bare;
  bare.mediaType = VideoMediaType(MEDIASUBTYPE_RGB24, 25.0, {320, 240});
  reconfigureVideoStream(bare, 0, {640, 480}, 30.0f, 0.15f, -1, 80, 4);
  // 0.15f is a little above 0.15: 221184000 x 0.15000000596 = 33177601.3, truncated.
  EXPECT_EQ(bare.bitRate, 33177601u);
  EXPECT_FALSE(bare.quality.has_value());
  EXPECT_FALSE(bare.complexity.has_value());

  // The enumeration holds one codec, so index 1 is just past the end.
  posekit::test::expectFatal([&] { reconfigureVideoStream(bare, 1, {640, 480}, 30.0f, 0.15f, -1, 80, 4); },
                             "Precondition failure: codecIndex >= 0 && codecIndex < static_cast<int>(codecs.size())");
}

TEST_F(CodecUtilsTest, CompressorNames)
{
  QString name;
  const QStringList names = {QStringLiteral("my DivX"), QStringLiteral("divx codec"), QStringLiteral("DivX 6")};
  // The match must be at the start of the name and ignores case: "my DivX" fails, "divx codec"
  // fits, and being the first fit it is taken before "DivX 6".
  ASSERT_TRUE(findCompressorName(names, QStringLiteral("DivX"), name));
  EXPECT_EQ(name, QStringLiteral("divx codec"));
  EXPECT_FALSE(findCompressorName(QStringList{QStringLiteral("my DivX")}, QStringLiteral("DivX"), name));
  EXPECT_TRUE(compressorNames().isEmpty());
  // This overload searches the system's own compressor names, which are empty here, so it finds
  // nothing.
  EXPECT_FALSE(findCompressorName(QStringLiteral("DivX"), name));
  EXPECT_TRUE(recommendedCompressors().isEmpty());
}

// Counts completed signals. The count is atomic because a direct connection runs the slot on the
// thread that emits, while the test reads it from its own.
struct CompletionCounter
{
  std::atomic<int> count{0};
  void onCompleted() { ++count; }
  ov::pattern::signalslot::Slot<void()> slot{this, &CompletionCounter::onCompleted};
};

TEST(DirectShowEventsHandlerTest, SendsCompletedOncePerCompleteEvent)
{
  FilterGraph graph;
  DirectShowEventsHandler handler(7, graph.mediaEvents());
  EXPECT_EQ(handler.name(), "DirectShowEventsHandler7");
  CompletionCounter counter;
  handler.completedSignal.connect(counter.slot, DirectConnection());
  ASSERT_TRUE(handler.start());
  graph.mediaEvents()->post({EC_ERRORABORT});
  graph.mediaEvents()->post({EC_COMPLETE});
  graph.mediaEvents()->post({EC_COMPLETE});
  graph.mediaEvents()->post({42});
  // Waits at most 200 x 5 ms, one second, for the queue to drain. An empty queue only shows that
  // the last event was taken, so a short extra sleep leaves time for its signal.
  for (int i = 0; i < 200 && graph.mediaEvents()->size() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(counter.count.load(), 2);

  // The handler has nothing left to process here, so this checks that stop() ends an idle wait
  // promptly.
  const auto before = std::chrono::steady_clock::now();
  handler.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(500));
  EXPECT_FALSE(handler.isRunning());

  // A graph made with false offers no event handle, so the handler's constructor throws instead of
  // building a handler that could never signal.
  FilterGraph silent(false);
  const std::string details = posekit::test::expectError<DirectShowException>(
      [&] { DirectShowEventsHandler missing(0, silent.mediaEvents()); }, "Failed to get event handle: ");
  EXPECT_EQ(details.rfind("HRESULT 0x80004003", 0), 0u);
}

} // namespace
} // namespace DirectShow::Private
