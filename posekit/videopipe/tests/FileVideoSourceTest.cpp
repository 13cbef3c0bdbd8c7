/*
 * Follows a FileVideoSource from opening a file to the end of its sequence: the choice of reader,
 * the parameters shown, pacing, numbering, stepping, the end signal and a change of file. The
 * usual order is initialize() with traits, start(), then one accessVideoFrame() per frame, which
 * yields nothing before a start, after a stop or past the end. Sources from afapSource() run on
 * TestClock, so pacing is checked by the sleeps they ask for, without real waiting.
 */
#include "posekit/videopipe/FileVideoSource.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/NamedExceptions.h"
#include "posekit/image/ImageBase.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videopipe/FileVideoSourceControls.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/SourceFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace file_video_source_test {

using testing_support::Hd3Layout;
using VideoSourcePack::FileVideoSource;
using VideoSourcePack::FileVideoSourceControls;
using VideoSourcePack::FileVideoSourceTraits;

struct EndCounter
{
  void onEnd() { ++ends; }
  // Atomic, so the count stays valid whichever thread raises the signal.
  std::atomic<int> ends{0};
};

// A clock that stands still unless told, and records the sleeps asked for.
struct TestClock
{
  // Both functions refer back to this object, so it must stay in place and outlive each source
  // that uses them. As a fixture member it outlives the sources held in the tests.
  VideoSourcePack::PacingClock clock()
  {
    // A sleep is only written down and does not move the time on; the tests advance now
    // themselves.
    return {[this] { return ov::timer::PreciseTimeValue(now.load()); },
            [this](int ms) { sleeps.push_back(ms); }};
  }
  // Counted in seconds: adding 0.0304 moves the clock by 30.4 ms.
  std::atomic<double> now{1000.0};
  std::vector<int> sleeps;
};

class FileVideoSourceTest : public testing::Test
{
protected:
  QString writeHd3(const std::string& name, int frames)
  {
    const QString path = folder.file(name);
    // The default layout gives images of 4 by 3 pixels with one byte each at 50 Hz, on which the
    // expectations below rest.
    testing_support::writeBytes(path, testing_support::hd3Bytes(Hd3Layout(), frames));
    return path;
  }
  static FileVideoSourceTraits traits(const QString& path, bool loop = false)
  {
    return FileVideoSourceTraits{path, QString(), loop, 0};
  }
  std::unique_ptr<FileVideoSource> afapSource(const QString& path, bool loop = false)
  {
    auto source = std::make_unique<FileVideoSource>(0);
    source->initialize(std::any(traits(path, loop)));
    source->setReadAFAP(true);
    // The clock is replaced before the source is handed out, so no read ever uses the real one.
    source->setPacingClock(clock.clock());
    return source;
  }

  testing_support::TemporaryFolder folder;
  TestClock clock;
};

TEST_F(FileVideoSourceTest, TheFactoryHandsOutFileSourcesWithTheirDefaults)
{
  VideoSourcePack::VideoSourceFactory& factory = VideoSourcePack::VideoSourceFactory::instance();
  // The factory is one shared instance, so it is emptied here and again at the end to keep the
  // tests independent of each other.
  factory.clear();
  VideoSourcePack::FileVideoSourceDetector detector;
  VideoSourcePack::VideoSourceFactory::registerDetector(detector);
  EXPECT_EQ(factory.numAvailable("FileVideoSource"), -1);
  // Index -1 leaves the choice to the factory, which gives out the lowest free one: 0, then 1.
  auto first = factory.access("FileVideoSource", -1);
  auto second = factory.access("FileVideoSource", -1);
  EXPECT_EQ(first->instanceIndex(), 0);
  EXPECT_EQ(second->instanceIndex(), 1);
  EXPECT_EQ(first->typeName(), "FileVideoSource");
  EXPECT_EQ(first->controlInterface().frameRateParameter().value(), 60);
  // Releasing the first source frees index 0, which is handed out again while the second still
  // holds 1.
  first.reset();
  EXPECT_EQ(factory.access("FileVideoSource", -1)->instanceIndex(), 0);
  factory.clear();
}

TEST_F(FileVideoSourceTest, TheExtensionPicksTheReader)
{
  writeHd3("take.hd3", 2);
  std::filesystem::create_directories(folder.path() / "seq");
  // The file is empty but has the name of a sequence image, so the folder is accepted as a
  // sequence and fails only when its first image is loaded.
  testing_support::writeBytes(folder.file("seq/img_0_000000.png"), {});
  const QString dir = folder.file("seq");
  struct Case
  {
    QString path;
    int rate; // 0: the general movie reader's, which finds no such file
  };
  // "a.av" and "abcd" have no three-letter extension to compare. They, like the unknown ".xyz",
  // fall through to the general movie reader.
  const std::vector<Case> cases = {
      {folder.file("take.hd3"), 50},   {folder.file("take.mp4"), 0}, {QStringLiteral("a.av"), 0},
      {QStringLiteral("abcd"), 0},     {folder.file("take.xyz"), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Each case gets a new source, so a refused initialize() cannot influence the next one.
    FileVideoSource source(0);
    if (c.rate == 0) {
      testing_support::expectFatal([&] { source.initialize(std::any(traits(c.path))); },
                                   "Precondition failure: QFile::exists(source_filepath)");
      continue;
    }
    source.initialize(std::any(traits(c.path)));
    EXPECT_EQ(source.currentVideoFormat().frameRate(), c.rate);
  }
  // ".lst", ".png" and a folder go to the separate-files reader, ".mov" to the QuickTime
  // movie reader, which refuse them here in their own words.
  for (const QString& path :
       {folder.file("none.lst"), folder.file("none.png"), dir, folder.file("NONE.MOV")}) {
    // The upper-case ".MOV" is expected to be treated like the lower-case one.
    SCOPED_TRACE(path.toStdString());
    FileVideoSource source(0);
    try {
      source.initialize(std::any(traits(path)));
      ADD_FAILURE();
    } catch (const Debug::Error<VideoSourcePack::FileReaderInterface>& error) {
      EXPECT_FALSE(error.message().empty());
    } catch (const ov::exception::LoadException&) {
      // Only the folder may fail in this way; for the other paths the reader itself has to raise
      // the error.
      EXPECT_EQ(path, dir) << "the folder's empty first image fails to load";
    }
  }
  // An int inside the std::any is not the expected traits type and is refused with a message, not
  // with a bad cast.
  FileVideoSource source(0);
  testing_support::expectFatal([&] { source.initialize(std::any(5)); }, "Unexpected traits class passed: ");
}

TEST_F(FileVideoSourceTest, InitializeShowsTheReadersFormatReadOnly)
{
  FileVideoSource source(0);
  source.initialize(std::any(traits(writeHd3("take.hd3", 3))));
  EXPECT_FALSE(source.running());
  for (Property::ParameterBase* parameter :
       std::vector<Property::ParameterBase*>{&source.frameRateParameter(), &source.imageFormatParameter(),
                                             &source.xResolutionParameter(), &source.yResolutionParameter()})
    EXPECT_TRUE(parameter->isReadOnly()) << parameter->name();
  // Equal minimum and maximum pin the resolution to that of the file.
  EXPECT_EQ(source.xResolutionParameter().minimum(), 4);
  EXPECT_EQ(source.xResolutionParameter().maximum(), 4);
  EXPECT_EQ(source.yResolutionParameter().minimum(), 3);
  EXPECT_EQ(source.yResolutionParameter().maximum(), 3);
  EXPECT_EQ(source.imageFormatParameter().value(), ov::image::GRAY_8U);
  EXPECT_EQ(source.bytesPerPixel(), 1);
  EXPECT_EQ(source.frameRateParameter().selectedName(), "50HZ");
  EXPECT_EQ(source.numFramesInSequence(), 3);
  // Frame numbers count from 0, so three frames end at 2.
  EXPECT_EQ(source.controls()->frameNumber().maximum(), 2);
  EXPECT_EQ(source.controls()->videoFileName().value(), folder.file("take.hd3"));
  // Nearest entries, a tie to the earlier.
  EXPECT_EQ(FileVideoSource::nearestFrameRateEntry(source.frameRateParameter(), 4.0), 2u);
  // A rate far beyond the list still yields an entry and no error.
  EXPECT_EQ(FileVideoSource::nearestFrameRateEntry(source.frameRateParameter(), 2e9), 13u);

  source.setReadAFAP(true);
  // The rate parameter shows the special afap value meanwhile, and turning the flag off brings
  // back the file's 50.
  EXPECT_EQ(source.frameRateParameter().value(), FileVideoSource::afap);
  EXPECT_TRUE(source.frameRateParameter().isReadOnly());
  source.setReadAFAP(false);
  EXPECT_EQ(source.frameRateParameter().value(), 50);
}

TEST_F(FileVideoSourceTest, SettingsAndTheirRefusals)
{
  FileVideoSource source(0);
  // Looping is on from the start, so the first conflict comes from the frame number flag; with
  // looping off, the same conflict is then provoked from the other side.
  source.initialize(std::any(traits(writeHd3("take.hd3", 3), true)));
  const std::string conflict =
      "Programatic error, cannot have both flags _read_frame_number_from_file and _loop set to true";
  testing_support::expectFatal([&] { source.setReadFrameNumberFromFile(true); }, conflict);
  source.setLoop(false);
  source.setReadFrameNumberFromFile(true);
  testing_support::expectFatal([&] { source.setLoop(true); }, conflict);
  testing_support::expectFatal([&] { source.changeBufferCapacity(0); }, "Precondition failure: new_capacity > 0");
  source.start();
  // The capacity can be changed only while the source is stopped, so the same call succeeds after
  // stop().
  testing_support::expectFatal([&] { source.changeBufferCapacity(4); }, "Precondition failure: _stop");
  source.stop();
  source.changeBufferCapacity(4);
  EXPECT_EQ(source.bufferCapacity(), 4);
  EXPECT_TRUE(source.setVideoFormat(source.currentVideoFormat()));

  testing_support::LogCapture log;
  // The source was stopped above, so the read returns at once with nothing and leaves a warning.
  EXPECT_FALSE(source.accessVideoFrame({}));
  EXPECT_TRUE(log.contains("WARNING: Source not started."));
}

TEST_F(FileVideoSourceTest, PacingSleepsTheRestOfThePeriod)
{
  // Looping is needed because the test reads five times from a file of four frames.
  auto source = afapSource(writeHd3("take.hd3", 4), true);
  source->start();
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(source->accessVideoFrame({}));
  EXPECT_TRUE(clock.sleeps.empty()) << "AFAP never sleeps";
  source->setReadAFAP(false);
  // The parameter is read-only after initialize() and is opened so that a rate of 10, a period of
  // 100 ms, can be set.
  source->frameRateParameter().setReadOnly(false);
  source->frameRateParameter().set(10, true, false);
  clock.now = clock.now + 0.0304; // 30.4 ms since the last read
  ASSERT_TRUE(source->accessVideoFrame({}));
  ASSERT_EQ(clock.sleeps.size(), 1u);
  // 100 - 30.4 leaves 69.6 ms, and the fraction is cut off, not rounded up to 70.
  EXPECT_EQ(clock.sleeps[0], 69) << "100 ms less 30.4, cut to whole milliseconds";
  // Half a second is longer than the period of 100 ms, so nothing is left to sleep and the list
  // does not grow.
  clock.now = clock.now + 0.5;
  ASSERT_TRUE(source->accessVideoFrame({}));
  EXPECT_EQ(clock.sleeps.size(), 1u) << "a period already passed: no sleep";
}

TEST_F(FileVideoSourceTest, NumbersAndTimesFromStart)
{
  auto source = afapSource(writeHd3("take.hd3", 4));
  source->start();
  for (int n = 0; n < 3; ++n) {
    auto frame = source->accessVideoFrame({});
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(n));
    // Times follow from the file's rate of 50 Hz and not from the clock: frame 2 lies at 2 / 50 =
    // 0.04 s.
    EXPECT_NEAR(frame->utcTime().toSeconds(), n / 50.0, 1e-6);
  }
  source->resetFrameNumber();
  EXPECT_EQ(source->accessVideoFrame({})->frameNumber(), 0u) << "0 after a reset";

  // Frame numbers from the file.
  source->stop();
  source->setReadFrameNumberFromFile(true);
  source->start();
  source->setNextFrameNumber(2);
  auto fromFile = source->accessVideoFrame({});
  ASSERT_TRUE(fromFile);
  EXPECT_EQ(fromFile->frameNumber(), 2u);
  // The read inside this expression delivers frame 3, one after the frame already held, so the
  // difference is 2/50 - 3/50 = -0.02 s.
  EXPECT_NEAR(fromFile->upTime().toSeconds() - source->accessVideoFrame({})->upTime().toSeconds(), -1 / 50.0, 1e-6);

  // Repeat delivers the same frame again.
  source->setReadFrameNumberFromFile(false);
  source->setNextFrameNumber(1);
  // Without the repeat flag the second read below would move on to frame 2.
  source->setRepeatFrame(true);
  EXPECT_EQ(testing_support::frameIndexOf(source->accessVideoFrame({})), 1);
  EXPECT_EQ(testing_support::frameIndexOf(source->accessVideoFrame({})), 1);
}

TEST_F(FileVideoSourceTest, StepModeWaitsForAStepOrAStop)
{
  auto source = afapSource(writeHd3("take.hd3", 4));
  source->start();
  source->setFreeRunning(false);
  // The read blocks in step mode, so it runs on another thread while this one observes and
  // releases it.
  auto waiting = std::async(std::launch::async, [&] { return source->accessVideoFrame({}); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  source->step();
  ASSERT_TRUE(waiting.get());
  // Two steps are given while no reader waits. They count as one: the next read returns, and the
  // one after it blocks again.
  source->step();
  source->step(); // does not accumulate
  EXPECT_TRUE(source->accessVideoFrame({}));
  auto blocked = std::async(std::launch::async, [&] { return source->accessVideoFrame({}); });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // A stop also releases a waiting reader, which then comes back without a frame.
  source->stop();
  EXPECT_FALSE(blocked.get());
}

TEST_F(FileVideoSourceTest, TheEndIsSignalledOncePerStartAndFreezesTheControls)
{
  auto source = afapSource(writeHd3("take.hd3", 2));
  EndCounter counter;
  ov::pattern::signalslot::Slot<void()> slot(&counter, &EndCounter::onEnd);
  // A direct connection calls onEnd() within the read that meets the end, so the count can be
  // checked as soon as that read returns.
  source->endOfSequenceSignal().connect(slot, ov::pattern::signalslot::policy::DirectConnection());
  source->start();
  EXPECT_TRUE(source->accessVideoFrame({}));
  EXPECT_TRUE(source->accessVideoFrame({}));
  // The end is already known once the last frame is delivered, but the signal comes only with the
  // next read.
  EXPECT_TRUE(source->endOfSequence());
  EXPECT_FALSE(source->accessVideoFrame({}));
  EXPECT_EQ(counter.ends, 1);
  EXPECT_EQ(source->controls()->mode().value(), FileVideoSourceControls::Freeze);
  EXPECT_EQ(source->controls()->frameNumber().value(), 1);
  EXPECT_FALSE(source->freeRunning());
  // The end has frozen the source, so without this step the next read would wait.
  source->step();
  EXPECT_FALSE(source->accessVideoFrame({}));
  EXPECT_EQ(counter.ends, 1) << "no second signal";
  source->stop();
  source->start();
  // A new start does not lift the freeze left by the end; without Run the first read would wait
  // for a step.
  source->controls()->mode().set(FileVideoSourceControls::Run);
  EXPECT_TRUE(source->accessVideoFrame({})) << "start rewinds";
  EXPECT_TRUE(source->accessVideoFrame({}));
  EXPECT_FALSE(source->accessVideoFrame({}));
  EXPECT_EQ(counter.ends, 2) << "signalled again after the new start";
}

TEST_F(FileVideoSourceTest, SetFileAndAFailedOpenKeepTheSourceAsItWas)
{
  FileVideoSource source(0);
  const QString first = writeHd3("first.hd3", 3);
  source.initialize(std::any(traits(first)));
  // An empty name is ignored and the open file stays.
  source.setFile(QString());
  EXPECT_EQ(source.file(), first);
  source.setFile(first);
  EXPECT_EQ(source.numFramesInSequence(), 3);
  // The new file has to open before the old reader is given up, so a failure leaves the source
  // usable.
  testing_support::expectReaderError([&] { source.setFile(folder.file("gone.hd3")); },
                                     "Could not open file: ", folder.file("gone.hd3"));
  EXPECT_EQ(source.file(), first) << "the previous reader stays";
  // And its traits: a later change of file keeps the first traits' settings.
  const QString second = writeHd3("second.hd3", 5);
  // Five frames instead of three show that the new file is really the one being read.
  source.setFile(second);
  EXPECT_EQ(source.numFramesInSequence(), 5);
  EXPECT_EQ(source.controls()->videoFileName().value(), second);
}

} // namespace file_video_source_test
