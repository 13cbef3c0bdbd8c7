// The file camera over raw sequences and ".mov" movies: starting and the
// started signal, the one format it takes, the file operations and their flag
// conflict, the end of a sequence once per start, the chain and rectification
// every frame gets, its fixed answers, and what its destructor does to the
// source.

#include "posekit/cameras/CameraController.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/cameras/tests/CameraSignalRecorders.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/tests/movie/MovieTestFiles.h"
#include "posekit/imagetransform/Rectification.h"
#include "posekit/videopipe/FileVideoSourceControls.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/tests/filecamera/FileCameraFiles.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace file_camera_test {

using CameraPack::FileCamera;
using CameraPack::VideoFormat;
using testing_support::makeFileCamera;
using testing_support::TemporaryFolder;
using testing_support::writeHd3;

// Counts the calls made to its slot. The slot is bound to this object's address, so an EndCounter
// must stay where it was built while it is connected.
struct EndCounter
{
  void onEnd() { ++count; }
  int count = 0;
  ov::pattern::signalslot::Slot<void()> slot{this, &EndCounter::onEnd};
};

// Runs the call and gives back the message of the FatalProgramError it throws. A call that returns
// normally yields "no failure", so a comparison with the expected message then fails with a
// readable text. Exceptions of other types are not caught here and fail the test on their own.
template <class Call> std::string fatalMessage(Call call)
{
  try {
    call();
  } catch (const Debug::FatalProgramError& error) {
    return error.message();
  }
  return "no failure";
}

// Compared as a whole with the caught message, so the wording and spelling must match the camera's
// exactly.
constexpr const char* kFlagConflict =
    "Programatic error, cannot have both flags _read_frame_number_from_file and _loop set to true";

// Takes one camera through stopped, running, stopped and running again. Frames come in the running
// state alone, and the started signal counts changes into that state rather than calls of start().
TEST(FileCamera, FramesOnlyWhileRunningAndOneStartedSignal)
{
  TemporaryFolder folder;
  const auto camera = makeFileCamera();
  // The second argument is the loop flag and the fourth is the flag for frame numbers from the
  // file; the flag conflict test below relies on the same order. The loop flag is on here, so the
  // numbers flag has to be off.
  camera->setFile(ov::string::String(writeHd3(folder, "a.hd3", 4, 3, 5)), true, true, false, 0);
  {
    // The capture covers just this block, so the warning it finds must come from the access before
    // start().
    testing_support::LogCapture log;
    EXPECT_EQ(camera->accessVideoFrame(), nullptr);
    EXPECT_TRUE(log.contains("WARNING: Camera not running"));
  }
  testing_support::StartedSignal started;
  // A direct connection runs the slot inside the emitting call, so the count can be read right
  // after start() without an event loop.
  camera->startedSignal().connect(started.slot, ov::pattern::signalslot::policy::DirectConnection());
  camera->start();
  // A second start() on a running camera must not signal again: the count stays at 1.
  camera->start();
  EXPECT_TRUE(camera->running());
  EXPECT_EQ(started.count, 1);
  camera->setReadAFAP(true);
  EXPECT_NE(camera->accessVideoFrame(), nullptr);
  camera->stop();
  EXPECT_FALSE(camera->running());
  EXPECT_EQ(camera->accessVideoFrame(), nullptr);
  // After stop() a start() is a real change of state again, so the count goes from 1 to 2.
  camera->start();
  EXPECT_EQ(started.count, 2);
}

// The camera cannot change what its file holds. setVideoFormat therefore works as a question: true
// if the format matches the file's, false otherwise, and the current format is the same afterwards
// in both cases.
TEST(FileCamera, TakesOnlyItsFilesFormat)
{
  TemporaryFolder folder;
  const auto camera = makeFileCamera();
  camera->setFile(ov::string::String(writeHd3(folder, "a.hd3", 4, 3, 5)), true, true, false, 0);
  const VideoFormat current = camera->currentVideoFormat();
  ASSERT_EQ(current, VideoFormat(ov::image::GRAY_8U, 50.0, 4, 3));
  testing_support::FormatSignal changed;
  // Connected after setFile, which signals a format change itself; connected earlier, the recorder
  // would not be empty at the end.
  camera->videoFormatChangedSignal().connect(changed.slot, ov::pattern::signalslot::policy::DirectConnection());
  EXPECT_TRUE(camera->setVideoFormat(current));
  // The frame rate is matched loosely: 50.9 passes against the file's 50.0, while 51.0 on the next
  // line is already refused.
  EXPECT_TRUE(camera->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 50.9, 4, 3)));
  EXPECT_FALSE(camera->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 51.0, 4, 3)));
  // These two differ from the current format in a single respect, first the size and then the
  // image code, so each refusal has one cause. The rate is the exact 50.0 in both.
  EXPECT_FALSE(camera->setVideoFormat(VideoFormat(ov::image::GRAY_8U, 50.0, 8, 6)));
  EXPECT_FALSE(camera->setVideoFormat(VideoFormat(ov::image::RGB_24U, 50.0, 4, 3)));
  EXPECT_FALSE(camera->setVideoFormat(VideoFormat()));
  EXPECT_TRUE(changed.received.empty());
  EXPECT_EQ(camera->currentVideoFormat(), current);
}

TEST(FileCamera, SetFileSignalsAFormatChangeEvenForTheSameFile)
{
  TemporaryFolder folder;
  const QString path = writeHd3(folder, "a.hd3", 4, 3, 5);
  const auto camera = makeFileCamera();
  testing_support::FormatSignal changed;
  camera->videoFormatChangedSignal().connect(changed.slot, ov::pattern::signalslot::policy::DirectConnection());
  camera->setFile(ov::string::String(path), false, true, false, 0);
  camera->setFile(ov::string::String(path), false, true, false, 0);
  // One entry for each setFile call, holding the bool that the signal carried. The second call
  // names the same path with the same flags and still signals.
  EXPECT_EQ(changed.received, (std::vector<bool>{false, false}));
  EXPECT_EQ(camera->file().qString(), path);
  // The length is known as soon as the file is set; this camera is never started.
  EXPECT_EQ(camera->numFramesInSequence(), 5);
  EXPECT_FALSE(camera->endOfSequence());
}

// The two flags may not be true together, and there are three ways to try it: setLoop,
// setReadFrameNumberFromFile and setFile with both. All three must fail with the same message.
TEST(FileCamera, LoopAndFrameNumbersFromTheFileExcludeEachOther)
{
  TemporaryFolder folder;
  const ov::string::String path(writeHd3(folder, "a.hd3", 4, 3, 5));
  const auto camera = makeFileCamera();
  camera->setFile(path, false, true, true, 0);
  EXPECT_EQ(fatalMessage([&] { camera->setLoop(true); }), kFlagConflict);
  // The flag that is on has to be cleared before the other is set; the reverse order would raise
  // the conflict.
  camera->setReadFrameNumberFromFile(false);
  camera->setLoop(true);
  EXPECT_EQ(fatalMessage([&] { camera->setReadFrameNumberFromFile(true); }), kFlagConflict);
  // Looping is on and file numbers are off at this point, so this failure comes from the pair of
  // arguments.
  EXPECT_EQ(fatalMessage([&] { camera->setFile(path, true, true, true, 0); }), kFlagConflict);
  // A looping file may follow one whose numbers came from the file.
  camera->setLoop(false);
  camera->setReadFrameNumberFromFile(true);
  // The old state is loop off and numbers on, the new one the reverse. setFile has to judge the
  // new pair by itself: checking the new loop flag against the old numbers flag would report a
  // conflict that does not exist.
  camera->setFile(path, true, true, false, 0);
  EXPECT_EQ(camera->file(), path);
}

// Reads past the end twice in each of two runs. The signal must come once per run, and the second
// run must deliver the frames from 0 again.
TEST(FileCamera, TheEndOfASequenceIsSignalledOncePerStart)
{
  TemporaryFolder folder;
  const auto camera = makeFileCamera();
  // Looping is off, since a looping sequence would not come to an end. With three frames the
  // fourth access is the first one past the end.
  camera->setFile(ov::string::String(writeHd3(folder, "a.hd3", 4, 3, 3)), false, true, false, 0);
  camera->setReadAFAP(true);
  EndCounter ends;
  camera->endOfSequenceSignal().connect(ends.slot, ov::pattern::signalslot::policy::DirectConnection());
  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE(run);
    camera->start();
    for (int k = 0; k < 3; ++k) {
      const auto frame = camera->accessVideoFrame();
      ASSERT_NE(frame, nullptr) << k;
      // The index found from the frame itself and the number given by the camera must agree, and
      // both begin at 0 again in the second run.
      EXPECT_EQ(testing_support::frameIndexOf(frame), k);
      EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(k));
    }
    EXPECT_EQ(camera->accessVideoFrame(), nullptr);
    // The end froze the source's controls: a frame is taken only when stepped to.
    camera->source().step();
    EXPECT_EQ(camera->accessVideoFrame(), nullptr);
    EXPECT_TRUE(camera->endOfSequence());
    // Two accesses past the end add one signal, so the total is 1 after the first run and 2 after
    // the second.
    EXPECT_EQ(ends.count, run);
    camera->stop();
    // Stopping and starting is not relied on to undo the freeze. Left frozen, the controls would
    // hold back the frames that the next run expects.
    camera->source().controls()->mode().set(VideoSourcePack::FileVideoSourceControls::Run);
  }
}

TEST(FileCamera, ImagesWithoutLensParametersGetTheCamerasChainAndMap)
{
  TemporaryFolder folder;
  const auto camera = makeFileCamera();
  camera->setFile(ov::string::String(writeHd3(folder, "a.hd3", 4, 3, 3)), true, true, false, 0);
  camera->setReadAFAP(true);
  camera->start();
  const auto frame = camera->accessVideoFrame();
  ASSERT_NE(frame, nullptr);
  const auto& chain = frame->sourceImage().sourceImage()->transformChain();
  ASSERT_TRUE(chain.hasLensParameters());
  // 2.0 is the default focal length of distortedLens(), so these parameters are the camera's; the
  // distortion checked next comes from its K1 of 0.1.
  EXPECT_DOUBLE_EQ(chain.u_K_c()(0, 0), 2.0);
  EXPECT_TRUE(chain.hasLensDistortion());
  // The frame rectifies with the camera's map, which fills it.
  ASSERT_TRUE(camera->rectificationMap()->isEmpty());
  EXPECT_EQ(frame->image().sourceImage()->cols(), 4);
  EXPECT_FALSE(camera->rectificationMap()->isEmpty());
}

// Stores chains of focal length 7.0 in a movie and reads it with a camera whose lens has 2.0, so
// the focal length in a frame's chain tells which of the two was used.
TEST(FileCamera, AMoviesOwnChainStaysWhileTheFileChainIsUsed)
{
  TemporaryFolder folder;
  const std::string path = folder.file("chains.mov").toStdString();
  posekit::test::writeMovie(path, {{posekit::test::MovieTrack::RAW_RGB, 4, 3, 3}});
  ov::image::coords::ImageTransformChain stored;
  ov::image::coords::LensParameters storedLens = testing_support::distortedLens(7.0);
  storedLens.setK1(0.0);
  stored.setLensParameters(storedLens);
  // Track numbers start at 1, and the three chains pair up with the movie's three frames.
  testing_support::storeChains(path, 1, {stored, stored, stored});

  for (const bool useFileChain : {true, false}) {
    SCOPED_TRACE(useFileChain);
    CameraPack::CameraInstanceInfo description = testing_support::fileCameraDescription();
    // Set before the camera is made, because the description is handed over in the constructor.
    description.setUseFileTransformChain(useFileChain);
    const auto camera = makeFileCamera(description);
    camera->setFile(ov::string::String(path), true, true, false, 0);
    camera->setReadAFAP(true);
    camera->start();
    for (int k = 0; k < 3; ++k) {
      const auto frame = camera->accessVideoFrame();
      ASSERT_NE(frame, nullptr);
      const auto& chain = frame->sourceImage().sourceImage()->transformChain();
      ASSERT_TRUE(chain.hasLensParameters());
      // With the file chain in use the stored 7.0 survives; otherwise the camera's 2.0 takes its
      // place, although the movie has a chain of its own.
      EXPECT_DOUBLE_EQ(chain.u_K_c()(0, 0), useFileChain ? 7.0 : 2.0) << k;
    }
  }
}

// Properties that a file camera does not support still have to answer. Their setters are accepted
// without effect, as the getter after each one shows; the buffer capacity at the end is different
// and is really stored.
TEST(FileCamera, FixedAnswers)
{
  const auto camera = makeFileCamera();
  EXPECT_EQ(camera->typeName(), "FileCamera");
  EXPECT_EQ(FileCamera::kTypeName, "FileCamera");
  EXPECT_TRUE(camera->pausable());
  EXPECT_EQ(camera->intProperty1(), 0);
  EXPECT_EQ(camera->intProperty2(), 0);
  EXPECT_EQ(camera->intProperty3(), 0);
  EXPECT_EQ(camera->exposureModes(), std::vector<int>{0});
  for (int mode : {0, 1, 5, 9})
    EXPECT_EQ(camera->exposureModeName(mode), "N/A") << mode;
  camera->setExposureMode(3);
  EXPECT_EQ(camera->exposureMode(), 0);
  EXPECT_EQ(camera->gainControllerType(), "NullGainController");
  EXPECT_FALSE(camera->setSyncMaster(makeFileCamera()));
  camera->setReflectionMinimize(true);
  EXPECT_FALSE(camera->reflectionMinimize());
  camera->setImageBrightness(80.0f);
  EXPECT_EQ(camera->imageBrightness(), 0.0f);
  EXPECT_FALSE(camera->hasDriverControlPanel());
  EXPECT_FALSE(camera->hasCameraController());
  // There is no real controller, yet one counts as set: the null controller, whose type name the
  // next line checks.
  EXPECT_TRUE(camera->cameraControllerSet());
  EXPECT_EQ(camera->cameraController().typeName(), "NullCameraController");
  EXPECT_TRUE(camera->possibleFormats().empty());
  camera->setBufferCapacity(3);
  EXPECT_EQ(camera->bufferCapacity(), 3);
  // The smallest capacity is 1; zero breaks the precondition, whose condition is part of the
  // message.
  EXPECT_EQ(fatalMessage([&] { camera->setBufferCapacity(0); }), "Precondition failure: new_capacity > 0");
}

// A file source whose stop fails, made by the video source factory in place of the usual.
class FailingStopSource : public VideoSourcePack::FileVideoSource
{
public:
  using FileVideoSource::FileVideoSource;
  // When failing, it throws before the base class is reached, so the source is not stopped at all.
  void stop() override
  {
    if (failing)
      throw std::runtime_error("stop failed");
    FileVideoSource::stop();
  }
  // Off at first, so the source behaves normally until the test switches the failure on.
  bool failing = false;
};

// Destroys a running camera over an ordinary source and over one whose stop() throws. In both
// cases the source must no longer point to the camera, and the exception must not leave the
// destructor.
TEST(FileCamera, TheDestructorStopsTheSourceAndClearsItsCamera)
{
  TemporaryFolder folder;
  const QString path = writeHd3(folder, "a.hd3", 4, 3, 3);
  for (const bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    VideoSourcePack::VideoSourceFactory& sources = VideoSourcePack::VideoSourceFactory::instance();
    // Drops what earlier tests or the first round left in the process-wide factory. The failing
    // type is then registered before makeFileCamera registers the usual one.
    sources.clear();
    if (failing)
      sources.addDetection(VideoSourcePack::VideoSourceDetectionTraits(
          "FileVideoSource", {ov::string::String("FileVideoSource")},
          VideoSourcePack::VideoSourceDetectionTraits::noConnector(),
          [](int index) -> std::unique_ptr<VideoSourcePack::VideoSource> {
            return std::make_unique<FailingStopSource>(index);
          },
          "No Connector", true));
    CameraPack::CameraInstanceInfo description = testing_support::fileCameraDescription();
    // A fixed index in place of -1, so that the test can ask the factory for the same source
    // below.
    description.setInstanceIndex(0);
    auto camera = makeFileCamera(description);
    camera->setFile(ov::string::String(path), true, true, false, 0);
    camera->start();
    // This shared pointer keeps the source alive after the camera is gone, which the checks after
    // the reset need.
    const auto source = std::dynamic_pointer_cast<VideoSourcePack::FileVideoSource>(sources.access("FileVideoSource", 0));
    ASSERT_EQ(source.get(), &camera->source());
    EXPECT_EQ(source->camera(), camera.get());
    // The cast to a reference throws std::bad_cast if the factory made an ordinary source, so the
    // failing round cannot pass with the wrong type.
    if (failing)
      dynamic_cast<FailingStopSource&>(*source).failing = true;
    testing_support::LogCapture log;
    camera.reset();
    // Holds in the failing round too: the camera pointer must be cleared even though stop() threw,
    // or it would dangle.
    EXPECT_EQ(source->camera(), nullptr);
    if (failing)
      EXPECT_TRUE(log.contains("WARNING: std::exception caught in destructor: stop failed"));
    else
      EXPECT_FALSE(source->running());
  }
  // The last round leaves the failing type registered; without this, later tests in the process
  // would get it.
  VideoSourcePack::VideoSourceFactory::instance().clear();
}

TEST(FileCamera, WithoutTheFileSourceTypeTheCameraIsNotMade)
{
  VideoSourcePack::VideoSourceFactory::instance().clear();
  try {
    // Built directly, because makeFileCamera would first register the source type that has to be
    // absent here.
    CameraPack::FileCamera camera(testing_support::fileCameraDescription(), testing_support::distortedLens(),
                                  ov::geom::EuclideanTransform3Adaptor<double>());
    ADD_FAILURE() << "made";
  } catch (const Debug::Error<Pattern::FactoryError>& error) {
    // Nothing follows the colon, since the factory was cleared and has no detected sources to
    // list.
    EXPECT_EQ(error.message(), "No such name found in the list of the detected VideoSources: ");
  }
}

} // namespace file_camera_test
