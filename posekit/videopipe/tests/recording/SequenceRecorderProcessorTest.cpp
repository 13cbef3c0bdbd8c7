// The recording processor: a client face that answers before any recorder
// exists, the recorder made by the method at the pipe's end-point rate, the
// selected images pushed while recording, and its events sent on.

#include "posekit/cameras/ImagePushCamera.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/diagnostics/tests/Eventually.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/imagetransform/MovieReader.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/VideoPipe.h"
#include "posekit/videopipe/recording/SequenceRecorderProcessor.h"
#include "posekit/videopipe/tests/PipeTesting.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"

#include "../media/MediaTestSupport.h"
#include "RecordingTesting.h"

#include <gtest/gtest.h>

namespace sequence_recorder_processor_test {

using posekit::test::TempFolder;
using VideoPipePack::SequenceRecorderProcessor;
using VideoPipePack::VideoData;

// 2^31 - 1, the largest 32-bit int, so stopRecording can be given no larger number.
constexpr int kForever = 2147483647;

class SequenceRecorderProcessorTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The fake pipe's end-point rate starts at 0, and at that rate startRecording gives 0, so
    // every test needs a positive rate unless it tests that refusal.
    pipe.setEndPointRate(30.0f);
    // The two cameras' images differ, so that their order shows in the files.
    recording_test::paint(item(0)->videoFrame(0).sourceImage().sourceImage(), 40);
    // The item painted through is dropped at once. The tests build new items later and expect 40
    // and 200 in the files, so the paint must land in images that a camera's items share.
    recording_test::paint(item(0)->videoFrame(1).sourceImage().sourceImage(), 200);
  }

  std::shared_ptr<VideoData> item(int frame_number) { return testing_support::pipeItem(cameras, frame_number); }

  QString target() const { return QString::fromStdString(dir.file("rec/take.avi")); }

  // Declared before pipe, because members are built in this order and pipe's initialiser reads
  // cameras.
  testing_support::Cameras cameras = testing_support::scriptedCameras(2);
  testing_support::FakeVideoPipe pipe{testing_support::cameraList(cameras)};
  TempFolder dir;
};

TEST_F(SequenceRecorderProcessorTest, ANewProcessorAnswersWithoutMakingARecorder)
{
  pipe.setEndPointRate(0.0f); // making a recorder now would be refused, with a warning
  // Opened before the processor is built, so that log lines from its constructor are caught too.
  testing_support::LogCapture log;
  SequenceRecorderProcessor processor(pipe, SequenceRecorderProcessor::DIRECTSHOW);
  EXPECT_TRUE(processor.isIdle());
  EXPECT_FALSE(processor.isRecording());
  EXPECT_FALSE(processor.isCompressing());
  // With no recorder there is nothing to wait for, so even a wait of 0 answers true.
  EXPECT_TRUE(processor.waitTillIdle(0));
  EXPECT_EQ(processor.numFramesRecorded(), 0);
  EXPECT_EQ(processor.numFramesDropped(), 0);
  EXPECT_EQ(processor.recordingProgress(), 0);
  EXPECT_EQ(processor.compressionProgress(), 0);
  EXPECT_FALSE(processor.stopRecording(kForever)) << "no recorder to stop";
  EXPECT_FALSE(processor.active().value());
  processor.cancelRecording();
  // This is part of the warning that the next test expects at rate 0. Its absence shows that none
  // of the calls above tried to make a recorder.
  EXPECT_FALSE(log.contains("Cannot create recorder"));
}

TEST_F(SequenceRecorderProcessorTest, RecordersThatCannotBeMadeGiveZeroAndFalseAnswers)
{
  // Each case spoils one thing only: method 5 comes with a good rate, and rate 0 with a good
  // method, so the logged text can be tied to its cause.
  struct Case
  {
    const char* what;
    int method;
    float rate;
    std::string logged;
  } cases[] = {
      {"an unknown method", 5, 30.0f, "Invalid recording method"},
      {"a rate not measured yet", SequenceRecorderProcessor::DIRECTSHOW, 0.0f,
       "WARNING: Cannot create recorder: the pipe's frame rate is not known yet."},
  };
  for (const Case& c : cases) {
    pipe.setEndPointRate(c.rate);
    // Starts with a method that neither case uses, so setRecordingMethod makes a real change both
    // times.
    SequenceRecorderProcessor processor(pipe, SequenceRecorderProcessor::QUICKTIME);
    processor.setRecordingMethod(c.method);
    // Opened after the method is set and read right after the start, so the message has to come
    // from startRecording itself.
    testing_support::LogCapture log;
    QStringList files;
    EXPECT_EQ(processor.startRecording(target(), files, 10, false, false, false), 0) << c.what;
    EXPECT_TRUE(log.contains(c.logged)) << c.what;
    EXPECT_FALSE(processor.supportsRecompression()) << c.what;
    EXPECT_FALSE(processor.supportsRealTimeCompression()) << c.what;
    EXPECT_FALSE(processor.hasCodecPropertyPages()) << c.what;
    EXPECT_FALSE(processor.active().value()) << c.what;
    EXPECT_TRUE(processor.isIdle()) << c.what;
  }
}

TEST_F(SequenceRecorderProcessorTest, TheMethodPicksTheRecorderAndChangesOnlyWhileIdle)
{
  SequenceRecorderProcessor processor(pipe, SequenceRecorderProcessor::DIRECTSHOW);
  // The answer depends on the method, true here and false for QUICKTIME below, so it shows which
  // recorder the processor holds without recording anything.
  EXPECT_TRUE(processor.supportsRealTimeCompression()) << "the Windows Media recorder";
  processor.setRecordingMethod(SequenceRecorderProcessor::QUICKTIME);
  EXPECT_FALSE(processor.supportsRealTimeCompression()) << "the QuickTime recorder";
  EXPECT_TRUE(processor.supportsRecompression());

  QStringList files;
  // A start that works returns the number of frames asked for, here 10. The checks below need a
  // recorder that is busy, hence ASSERT.
  ASSERT_EQ(processor.startRecording(target(), files, 10, false, false, false), 10);
  testing_support::expectFatal([&] { processor.setRecordingMethod(SequenceRecorderProcessor::DIRECTSHOW); },
                               "Precondition failure: _sequence_recorder.get() == 0 || "
                               "_sequence_recorder->isIdle()");
  {
    // A second start is refused with 0 and a warning, not with a fatal error, and leaves the first
    // recording running: the stop below still answers true.
    testing_support::LogCapture log;
    EXPECT_EQ(processor.startRecording(target(), files, 10, false, false, false), 0);
    EXPECT_TRUE(log.contains("WARNING: Recorder is not idle. Cannot start recording."));
  }
  EXPECT_TRUE(processor.stopRecording(kForever));
  // The method may change only when the recorder is idle, and a stop alone does not promise that,
  // so the test waits first.
  ASSERT_TRUE(processor.waitTillIdle(20000));
  processor.setRecordingMethod(SequenceRecorderProcessor::DIRECTSHOW);
  // False is also what a new processor answers, so the change of method left no recorder behind.
  EXPECT_FALSE(processor.stopRecording(kForever)) << "the idle recorder was dropped";
}

TEST_F(SequenceRecorderProcessorTest, EveryMethodRecordsTheCamerasInOrderWhileRecording)
{
  for (int method : {SequenceRecorderProcessor::DIRECTSHOW, SequenceRecorderProcessor::QUICKTIME}) {
    SCOPED_TRACE(method);
    SequenceRecorderProcessor processor(pipe, method);
    // Connected before the start, so that the first two events, 0 and then 1, are in the log.
    recording_test::EventLog events(processor.statusChangedSignal());
    // Set by hand so that an inactive processor cannot be the reason why the next item is left
    // out.
    processor.active().set(true);
    processor.process(item(1)); // not recording yet: nothing pushed

    QStringList files;
    // The limit of 100 lies far above the 5 items pushed, so it is stopRecording that ends the
    // recording.
    ASSERT_EQ(processor.startRecording(target(), files, 100, false, false, false), 100);
    EXPECT_TRUE(processor.active().value());
    for (int k = 0; k < 5; ++k)
      processor.process(item(k));
    ASSERT_TRUE(processor.stopRecording(kForever));
    EXPECT_FALSE(processor.active().value());
    // Seven items are processed in all: one before the start, five during the recording and this
    // one after the stop. Only the five may count below.
    processor.process(item(9)); // inactive again
    // The files are read only once the recorder is idle, when it has finished writing them.
    ASSERT_TRUE(processor.waitTillIdle(20000));
    EXPECT_EQ(processor.numFramesRecorded(), 5);
    ASSERT_GE(events.values().size(), 2u);
    EXPECT_EQ(events.values()[0], 0);
    EXPECT_EQ(events.values()[1], 1);

    if (method == SequenceRecorderProcessor::DIRECTSHOW) {
      // This method writes one file for each camera, in camera order; the other writes one file
      // with a track for each camera.
      ASSERT_EQ(files.size(), 2);
      for (int camera = 0; camera < 2; ++camera) {
        const auto movie = recording_test::decodeMovie(files[camera].toStdString());
        ASSERT_EQ(movie.frames.size(), 5u) << camera;
        // Green of pixel (10, 10) in frame 2. The images are grey, so one channel is enough, and a
        // difference of up to 3 is allowed, while the QuickTime branch compares exactly.
        EXPECT_NEAR(recording_test::bgrAt(movie, 2, 10, 10)[1], camera == 0 ? 40 : 200, 3) << camera;
      }
    } else {
      ASSERT_EQ(files.size(), 1);
      ov::image::io::movie::Reader reader{ov::string::String(files[0])};
      ASSERT_EQ(reader.numTracks(), 2);
      for (int camera = 0; camera < 2; ++camera) {
        int frames = 0;
        // Keeps the last real frame, since the loop ends on a null one.
        std::shared_ptr<ov::image::ImageBase> last;
        while (auto frame = reader.nextFrame(camera)) {
          last = frame;
          ++frames;
        }
        EXPECT_EQ(frames, 5) << camera;
        ASSERT_TRUE(last);
        EXPECT_EQ(last->rowPointer(10)[10], camera == 0 ? 40 : 200) << camera;
      }
    }
  }
}

// Over a running pipe with a pushed camera and the waiting policy, so that every pushed
// frame reaches the processor: what reached it while it recorded is in the files.
TEST(SequenceRecorderProcessorPipeTest, BothMethodsRecordWhatReachedTheProcessor)
{
  const CameraPack::VideoFormat format(ov::image::GRAY_8U, 30.0, 64, 48);
  ov::matrix::dMatrix3x3 identity;
  identity.fill(0.0);
  identity(0, 0) = identity(1, 1) = identity(2, 2) = 1.0;
  for (int method : {SequenceRecorderProcessor::DIRECTSHOW, SequenceRecorderProcessor::QUICKTIME}) {
    SCOPED_TRACE(method);
    TempFolder dir;
    // 31.5 and 23.5 are the middle of 64 x 48 pixels counted from 0: (64 - 1) / 2 and (48 - 1) /
    // 2.
    auto camera = std::make_shared<CameraPack::ImagePushCamera>(
        CameraPack::CameraInstanceInfo("ImagePushCamera", 0, "ImagePushCamera", {format}, "", "", 55.0f),
        ov::image::coords::LensParameters(60, 60, 31.5, 23.5, 0, 0, 64, 48),
        ov::geom::EuclideanTransform3Adaptor<double>());
    camera->setVideoFormat(format);
    VideoPipePack::VideoPipe pipe(camera, 0, 3, 4, 2);
    pipe.setBufferPolicy(2);
    SequenceRecorderProcessor processor(pipe, method);
    pipe.addProcessor(&processor, 1);
    pipe.start(true);

    // Counts the pushes of both phases and numbers the frames, so it is also the upper bound for
    // what can have been recorded.
    int n = 0;
    auto pushOne = [&] {
      EXPECT_TRUE(camera->push(recording_test::patternImage(ov::image::GRAY_8U, 64, 48, n), 2000,
                               camera->lensParams(), {}, identity, n, ov::timer::PreciseTimeValue()));
      ++n;
    };
    // The recorder needs the end point's rate.
    while (!(pipe.endPointRate() > 0.0f) && n < 500) {
      // At most 500 pushes, 5 ms apart: a pipe that never measures a rate fails the test after
      // some 2.5 s instead of hanging it.
      pushOne();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    QStringList files;
    // The rate is tested first, so no start is tried without one. At most 500 + 20 = 520 frames
    // are pushed, so the limit of 1000 is never reached.
    if (!(pipe.endPointRate() > 0.0f) ||
        processor.startRecording(QString::fromStdString(dir.file("take.avi")), files, 1000, false, false, false) <= 0) {
      // FAIL returns from the test, and the processor, declared after the pipe, is destroyed
      // before it, so the pipe has to stop first.
      pipe.stop();
      FAIL() << "the recording did not start";
    }
    // Paced, so that the camera set hands each frame on.
    for (int k = 0; k < 20; ++k) {
      pushOne();
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // Half of the 20 paced frames is enough, as some may still be on their way. EXPECT lets the
    // stops below run even when this fails.
    EXPECT_TRUE(testing_support::eventually([&] { return processor.numFramesRecorded() >= 10; }));
    EXPECT_TRUE(processor.stopRecording(kForever));
    EXPECT_TRUE(processor.waitTillIdle(20000));
    pipe.stop();
    // Read after the recorder is idle and the pipe has stopped, so the number can be compared with
    // the frames in the file.
    const int recorded = processor.numFramesRecorded();
    EXPECT_GE(recorded, 10);
    EXPECT_LE(recorded, n);
    ASSERT_EQ(files.size(), 1);
    if (method == SequenceRecorderProcessor::DIRECTSHOW) {
      EXPECT_EQ(recording_test::decodeMovie(files[0].toStdString()).frames.size(), std::size_t(recorded));
    } else {
      ov::image::io::movie::Reader reader{ov::string::String(files[0])};
      int frames = 0;
      while (reader.nextFrame(0))
        ++frames;
      EXPECT_EQ(frames, recorded);
    }
  }
}

} // namespace sequence_recorder_processor_test
