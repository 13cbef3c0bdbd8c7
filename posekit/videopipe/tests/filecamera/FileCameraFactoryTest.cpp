// File cameras through the camera factory: the detector's one template
// description, any number of cameras each playing its own file, a described
// movie played at once, and the lens sized by the movie's first channel.

#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/image/LensParameters.h"
#include "posekit/videopipe/FileCamera.h"
#include "posekit/videopipe/VideoSourceFactory.h"
#include "posekit/videopipe/tests/filecamera/FileCameraFiles.h"

#include "platform/movie/testing/TestMovieWriter.h"

#include <gtest/gtest.h>

namespace file_camera_factory_test {

using CameraPack::CameraFactoryHolder;
using CameraPack::FileCamera;
using testing_support::fileCameraDescription;
using testing_support::TemporaryFolder;
using testing_support::writeHd3;

// The tests share one factory instance. Registering before each test and clearing afterwards keeps
// the cameras and instance indices of one test from reaching the next.
class FileCameraFactory : public testing::Test
{
protected:
  void SetUp() override { CameraPack::registerFileCameraType(); }
  void TearDown() override { CameraFactoryHolder::instance().clear(); }

  // Gives null both when the factory returns no camera and when the camera is of another type, so
  // tests check the pointer before using it.
  static std::shared_ptr<FileCamera> access(const CameraPack::CameraInstanceInfo& description)
  {
    return std::dynamic_pointer_cast<FileCamera>(CameraFactoryHolder::instance().access(description));
  }
};

TEST_F(FileCameraFactory, TheDetectorGivesOneTemplateAndAnUnlimitedCount)
{
  const CameraPack::CameraDetectionResult detected = CameraPack::FileCameraDetector().detect();
  EXPECT_EQ(detected.typeName(), "FileCamera");
  // The count -1 means without limit, so it must not be read as a number of cameras found.
  EXPECT_EQ(detected.numAvail(), -1);
  ASSERT_EQ(detected.instanceInfo().size(), 1u);
  const CameraPack::CameraInstanceInfo& description = detected.instanceInfo().front();
  EXPECT_EQ(description.typeName(), "FileCamera");
  EXPECT_EQ(description.instanceIndex(), 0);
  EXPECT_EQ(description.modelName().toStdString(), "Unknown");
  EXPECT_TRUE(description.possibleFormats().empty());
  EXPECT_TRUE(description.lensParamsFile().isEmpty());
  EXPECT_TRUE(description.extrinsicsFile().isEmpty());
  // The unknown model still gets a field of view, the one the table gives for that same name.
  EXPECT_FLOAT_EQ(description.approxHFOV(), CameraPack::CameraInstanceInfo::approxHFOVFromTable("Unknown"));

  // Registering again keeps what the first registration made known.
  CameraPack::registerFileCameraType();
  // After the second registration there must still be one template, not two. The video source type
  // is checked as well, in its separate factory.
  EXPECT_EQ(CameraFactoryHolder::instance().numAvailable("FileCamera"), -1);
  EXPECT_EQ(CameraFactoryHolder::instance().instanceInfo("FileCamera").size(), 1u);
  EXPECT_EQ(VideoSourcePack::VideoSourceFactory::instance().numAvailable("FileVideoSource"), -1);
}

TEST_F(FileCameraFactory, CamerasOfAnyIndexPlayTheirOwnFiles)
{
  TemporaryFolder folder;
  const auto first = access(fileCameraDescription(writeHd3(folder, "small.hd3", 4, 3, 5)));
  const auto second = access(fileCameraDescription(writeHd3(folder, "large.hd3", 6, 5, 5)));
  ASSERT_TRUE(first && second);
  // The indices follow the order of access, and each description gets a camera with a source of
  // its own rather than a shared one.
  EXPECT_EQ(first->instanceInfo().instanceIndex(), 0);
  EXPECT_EQ(second->instanceInfo().instanceIndex(), 1);
  EXPECT_NE(&first->source(), &second->source());
  for (const auto& camera : {first, second}) {
    camera->setReadAFAP(true);
    camera->start();
  }
  // Two frames are taken from the first camera before the second is read at all. The second must
  // then begin at frame 0 and the first go on with frame 2, which shows that neither moves the
  // other's position. The differing image sizes show which file each one plays.
  for (int k = 0; k < 2; ++k) {
    const auto frame = first->accessVideoFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(testing_support::frameIndexOf(frame), k);
    EXPECT_EQ(frame->sourceImage().sourceImageSize(), ov::vector::iVector2(4, 3));
  }
  const auto other = second->accessVideoFrame();
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(testing_support::frameIndexOf(other), 0);
  EXPECT_EQ(other->sourceImage().sourceImageSize(), ov::vector::iVector2(6, 5));
  EXPECT_EQ(testing_support::frameIndexOf(first->accessVideoFrame()), 2);
}

TEST_F(FileCameraFactory, ADescribedMovieIsPlayedAtOnce)
{
  TemporaryFolder folder;
  const QString path = writeHd3(folder, "a.hd3", 4, 3, 5);
  const auto camera = access(fileCameraDescription(path));
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->file().qString(), path);
  // The format is already known here, before start(), so it cannot depend on a frame having been
  // delivered.
  EXPECT_EQ(camera->currentVideoFormat(), CameraPack::VideoFormat(ov::image::GRAY_8U, 50.0, 4, 3));
  EXPECT_FALSE(camera->running());
  camera->start();
  camera->setReadAFAP(true);
  // Played, and looping as the description says, with counted frame numbers.
  for (int k = 0; k < 7; ++k) {
    // Seven reads run past the end of the five-frame movie. The last two show its first frames
    // again, but their numbers must go on as 5 and 6 instead of falling back to 0 and 1.
    const auto frame = camera->accessVideoFrame();
    ASSERT_NE(frame, nullptr) << k;
    EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(k));
  }

  const auto unnamed = access(fileCameraDescription(folder.file("missing.hd3")));
  // A movie that does not exist still yields a camera; only its file stays empty. Callers
  // therefore cannot take a non-null camera as proof that the movie was found.
  ASSERT_TRUE(unnamed);
  EXPECT_TRUE(unnamed->file().isEmpty());
}

TEST_F(FileCameraFactory, TheLensIsSizedByTheMoviesFirstChannel)
{
  TemporaryFolder folder;
  const auto sized = access(fileCameraDescription(writeHd3(folder, "a.hd3", 320, 240, 2)));
  ASSERT_TRUE(sized);
  // The centre is half the movie's size: 320 / 2 = 160 and 240 / 2 = 120.
  EXPECT_EQ(sized->lensParams().ox(), 160.0);
  EXPECT_EQ(sized->lensParams().oy(), 120.0);
  EXPECT_EQ(sized->lensParams().calImageCols(), 320);
  EXPECT_EQ(sized->lensParams().calImageRows(), 240);

  // A path to no file and an empty path must end the same way, with a lens 640 columns wide and
  // its centre at 320, 240.
  for (const QString& movie : {folder.file("missing.hd3"), QString()}) {
    const auto unsized = access(fileCameraDescription(movie));
    ASSERT_TRUE(unsized);
    EXPECT_EQ(unsized->lensParams().ox(), 320.0);
    EXPECT_EQ(unsized->lensParams().oy(), 240.0);
    EXPECT_EQ(unsized->lensParams().calImageCols(), 640);
  }
}

// Runs once the file video source reads the common movie containers.
TEST_F(FileCameraFactory, AnAviMovieIsPlayedToItsEnd)
{
  TemporaryFolder folder;
  const QString path = folder.file("a.avi");
  // The movie is generated by the test, so the size and frame count expected below are the ones
  // set here.
  platform::movie::testing::TestMovieRecipe recipe;
  recipe.path = path.toStdString();
  recipe.codec = "rawvideo";
  recipe.width = 64;
  recipe.height = 48;
  recipe.frames = 6;
  platform::movie::testing::writeTestMovie(recipe);

  const auto camera = access(fileCameraDescription(path));
  ASSERT_TRUE(camera);
  EXPECT_EQ(camera->lensParams().calImageCols(), 64);
  EXPECT_EQ(camera->lensParams().calImageRows(), 48);
  // The number of frames is available before the camera is started.
  EXPECT_EQ(camera->numFramesInSequence(), 6);
  // Looping has to be off, as a described movie loops by default and the read after the last frame
  // would then start over instead of returning null.
  camera->setLoop(false);
  camera->setReadAFAP(true);
  camera->start();
  for (int k = 0; k < 6; ++k) {
    const auto frame = camera->accessVideoFrame();
    ASSERT_NE(frame, nullptr) << k;
    EXPECT_EQ(frame->frameNumber(), static_cast<std::uint32_t>(k));
    // The lens parameters must be attached to the image of each frame, not only be held by the
    // camera.
    EXPECT_TRUE(frame->sourceImage().sourceImage()->hasLensParameters());
  }
  // Six reads gave the frames 0 to 5, so this seventh one finds nothing left. The end of the
  // sequence is checked only after it, so the test does not settle whether the end is already
  // reported after the sixth.
  EXPECT_EQ(camera->accessVideoFrame(), nullptr);
  EXPECT_TRUE(camera->endOfSequence());
}

} // namespace file_camera_factory_test
