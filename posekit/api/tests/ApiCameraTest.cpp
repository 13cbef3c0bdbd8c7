// The camera functions: type registration, detection lists, cameras made from
// a list entry or a movie file, destruction, the getters, and lens parameters.
#include "posekit/api/ApiCamera.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/tests/ApiCameraTesting.h"
#include "posekit/cameras/CameraFactory.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/engines/EngineError.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/videopipe/FileCamera.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace api_camera_test {

using namespace api_testing;
using testing_support::LogCapture;

// ---- Type registration ----

using CameraTypes = InitialisedTest;

// Registering the image-push type succeeds with a warning, as there is nothing to do.
// OV_API_CAMERA_NUM_TYPES is the first value past the valid range and -1 the last one before it,
// so both ends are checked.
TEST_F(CameraTypes, ImagePushNeedsNoRegistrationAndTypesOutOfRangeAreRefused)
{
  const struct
  {
    int32_t type;
    ovReturnCode rc;
    const char* warning;
  } cases[] = {
      {OV_API_CAMERA_TYPE_IMAGE_PUSH, OV_API_RC_OK,
       "WARNING: It is not necessary to register cameras of type OV_API_CAMERA_TYPE_IMAGE_PUSH"},
      {OV_API_CAMERA_NUM_TYPES, OV_API_RC_INVALID_ARGUMENT,
       "WARNING: Precondition failure: type < OV_API_CAMERA_NUM_TYPES"},
      {-1, OV_API_RC_INVALID_ARGUMENT, "WARNING: Precondition failure: type >= 0"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(ovCameraRegisterType(c.type), c.rc) << c.type;
    EXPECT_TRUE(log.contains(c.warning)) << c.type;
  }
}

TEST_F(CameraTypes, RegistrationOnAnotherThreadThanTheMainOneIsNotPossible)
{
  LogCapture log;
  // The get() waits for the other thread, so its message is in the log before the check. The type
  // passed does not matter to the result expected here, which is about the calling thread.
  const ovReturnCode rc =
      std::async(std::launch::async, [] { return ovCameraRegisterType(3); }).get();
  EXPECT_EQ(rc, OV_API_RC_NOT_POSSIBLE);
  EXPECT_TRUE(log.contains("WARNING: Function can only be called by main thread"));
}

// ---- Lists ----

using CameraLists = InitialisedTest;

TEST_F(CameraLists, WithoutRegistrationTheListIsEmptyAndFileAndPushCamerasNeverAppear)
{
  ovCameraInfoList list{};
  // A count other than 0, to show that the export writes the empty result and does not just leave
  // the record alone. Destroying such an empty list is allowed.
  list.num_cameras = 5;
  EXPECT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
  EXPECT_EQ(list.num_cameras, 0);
  EXPECT_EQ(list.info, nullptr);
  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);

  // A file camera's and an image-push camera's detection are known to the factory now.
  ASSERT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_FILE), OV_API_RC_OK);
  ovCameraHandle push = makePushCamera();
  ASSERT_NE(push, nullptr);
  // Makes sure that the factory does hold both detections. The empty list that follows is then the
  // result of leaving these kinds out, not of having found nothing.
  ASSERT_EQ(CameraPack::CameraFactoryHolder::instance().detectedCameras().size(), 2u);
  ovCameraInfoList again{};
  EXPECT_EQ(ovCameraCreateInfoList(&again), OV_API_RC_OK);
  EXPECT_EQ(again.num_cameras, 0);
  EXPECT_EQ(again.info, nullptr);
  EXPECT_EQ(ovCameraCreateInfoList(nullptr), OV_API_RC_INVALID_ARGUMENT);
}

using CaptureCameraLists = CaptureDevicesTest;

// Follows one list through registration, a second registration and deregistration. The fake
// capture system supplies the devices, so adding a camera to it stands for plugging one in.
TEST_F(CaptureCameraLists, ADeviceIsListedWithItsFormatsAndARegistrationAgainKeepsTheFirstResult)
{
  addCamera("/dev/video0", "HD Webcam");
  LogCapture log;
  ASSERT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM), OV_API_RC_OK);
  EXPECT_TRUE(log.contains("Searching for cameras in category: WDM"));
  EXPECT_FALSE(directory().videoCaptureSourcesDisabled());

  ovCameraInfoList list{};
  ASSERT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
  ASSERT_EQ(list.num_cameras, 1);
  // Refers into the list's own memory, so it may be used only until the list is destroyed below.
  const ovCameraInfo& entry = list.info[0];
  EXPECT_EQ(entry.type, OV_API_CAMERA_TYPE_WDM);
  EXPECT_EQ(textOf(entry.model), "HD Webcam");
  EXPECT_EQ(entry.instance_index, 0);
  // The factory's own detection result serves as the expected value, so the test checks the
  // conversion into the C records without repeating the fake device's format table.
  const CameraPack::CameraInstanceInfo& detected =
      CameraPack::CameraFactoryHolder::instance().instanceInfo("DirectShowCamera").front();
  ASSERT_EQ(entry.num_formats, static_cast<int32_t>(detected.possibleFormats().size()));
  // More than one format is needed for the comparison of order and of the preferred index to mean
  // anything.
  ASSERT_GT(entry.num_formats, 1);
  EXPECT_EQ(entry.preferred_format_index, detected.preferredFormatIndex());
  for (int i = 0; i < entry.num_formats; ++i) {
    const CameraPack::VideoFormat& format = detected.possibleFormats()[static_cast<std::size_t>(i)];
    EXPECT_EQ(entry.formats[i].res.w, format.width());
    EXPECT_EQ(entry.formats[i].res.h, format.height());
    EXPECT_EQ(entry.formats[i].format, OV_API_IMAGECODE_YUY2);
    EXPECT_EQ(entry.formats[i].frame_rate, static_cast<float>(format.frameRate()));
    EXPECT_EQ(entry.formats[i].bottom_up, 0);
  }
  ASSERT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);

  // A second device: registering again detects again, but the first result stays.
  addCamera("/dev/video1", "Second Cam");
  // Clears the count from the first detection, so that a count above 0 below can only come from
  // the second registration opening devices again.
  fake.resetCalls();
  ASSERT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM), OV_API_RC_OK);
  EXPECT_GT(fake.calls(platform::videocapture::FakeCaptureSystem::Operation::Open), 0);
  ASSERT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
  // The second device was there to be found, yet the list keeps the one entry: a type that is
  // already registered holds on to its first result.
  EXPECT_EQ(list.num_cameras, 1);
  ASSERT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);

  // Forgotten, the types detect anew.
  ASSERT_EQ(ovCameraDeregisterTypes(), OV_API_RC_OK);
  // Deregistering drops the stored results, so the list is empty until the type is registered
  // again. That registration is then a first one and finds both devices.
  ASSERT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
  EXPECT_EQ(list.num_cameras, 0);
  ASSERT_EQ(ovCameraRegisterType(OV_API_CAMERA_TYPE_WDM), OV_API_RC_OK);
  ASSERT_EQ(ovCameraCreateInfoList(&list), OV_API_RC_OK);
  ASSERT_EQ(list.num_cameras, 2);
  EXPECT_EQ(textOf(list.info[1].model), "Second Cam");
  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
}

TEST_F(CaptureCameraLists, DestroyingClearsTheRecordAndAnOldCopyIsRefused)
{
  ovCameraInfoList list = listOneCamera();
  ASSERT_EQ(list.num_cameras, 1);
  // The handle and the record are copied before the destruction, because the export clears the
  // caller's record and they could not be read from it afterwards.
  const ovStringHandle model = list.info[0].model;
  const ovCameraInfoList copy = list;

  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
  EXPECT_EQ(list.num_cameras, 0);
  EXPECT_EQ(list.info, nullptr);
  EXPECT_EQ(list.list_key, nullptr);
  EXPECT_FALSE(ov::miravue::isValidStringHandle(model)) << "the list's model names go with it";
  // The format lists are registered apart from the camera list that holds them, so both registries
  // must be empty for nothing to have been left behind.
  EXPECT_EQ(ov::miravue::cameraInfoListRegistry().size(), 0u);
  EXPECT_EQ(ov::miravue::videoFormatListRegistry().size(), 0u);

  // The cleared record counts as an empty list, so destroying it twice through the same variable
  // is no error.
  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
  // The copy still has the old key and pointers. It has to be refused by what the registry knows,
  // since the memory its pointers name went with the list.
  ovCameraInfoList stale = copy;
  LogCapture log;
  EXPECT_EQ(ovCameraDestroyInfoList(&stale), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Invalid ovCameraInfoList."));
}

// ---- Creation from a list entry ----

TEST_F(CaptureCameraLists, EntriesOfOtherKindsAndUnknownTypesAreRefusedNamingTheRightExport)
{
  // The real entry is the starting point for the faulty ones below, each of which is a copy with a
  // single field changed.
  ovCameraInfoList list = listOneCamera();
  ASSERT_EQ(list.num_cameras, 1);

  const struct
  {
    int32_t type;
    const char* warning;
  } cases[] = {
      {OV_API_CAMERA_TYPE_IMAGE_PUSH,
       "WARNING: Use ovCameraCreateImagePush() to create an image push camera"},
      {OV_API_CAMERA_TYPE_FILE, "WARNING: Use ovCameraCreateFile() to create a file camera"},
      {7, "WARNING: Invalid camera type value specified: 7"},
  };
  // The two known kinds get a text naming the export to use instead, while an unknown number is
  // repeated in the text. All three share one return code, so only the log tells them apart.
  for (const auto& c : cases) {
    ovCameraInfo entry = list.info[0];
    entry.type = static_cast<ovCameraType>(c.type);
    ovCameraHandle handle = nullptr;
    LogCapture log;
    EXPECT_EQ(ovCameraCreate(&entry, nullptr, &handle), OV_API_RC_INVALID_ARGUMENT) << c.type;
    EXPECT_TRUE(log.contains(c.warning)) << c.type;
    EXPECT_EQ(handle, nullptr);
  }
  // A negative index can never name a device and is a bad argument. Index 1 is a possible one, but
  // just past the only device listed, so it is answered as a camera not found.
  ovCameraInfo negative = list.info[0];
  negative.instance_index = -1;
  ovCameraHandle handle = nullptr;
  EXPECT_EQ(ovCameraCreate(&negative, nullptr, &handle), OV_API_RC_INVALID_ARGUMENT);
  ovCameraInfo missing = list.info[0];
  missing.instance_index = 1;
  LogCapture log;
  EXPECT_EQ(ovCameraCreate(&missing, nullptr, &handle), OV_API_RC_CAMERA_NOT_FOUND);
  EXPECT_TRUE(log.contains("WARNING: Could not create camera, it is not available. Is another "
                           "process using it?: HD Webcam"));
  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
}

// The entry itself can be used again and again; what is limited is the number of cameras alive for
// its device at one time.
TEST_F(CaptureCameraLists, AnEntryMakesOneCameraAtATimeAndADeregisteredTypeIsAFactoryError)
{
  ovCameraInfoList list = listOneCamera();
  ASSERT_EQ(list.num_cameras, 1);

  ovCameraHandle first = nullptr;
  ASSERT_EQ(ovCameraCreate(&list.info[0], nullptr, &first), OV_API_RC_OK);
  // Starts as a value that is no camera type, so a getter that wrote nothing would fail the
  // comparison.
  ovCameraType type = OV_API_CAMERA_NUM_TYPES;
  EXPECT_EQ(ovCameraGetType(first, &type), OV_API_RC_OK);
  EXPECT_EQ(type, OV_API_CAMERA_TYPE_WDM);
  ovCameraHandle second = nullptr;
  LogCapture log;
  EXPECT_EQ(ovCameraCreate(&list.info[0], nullptr, &second), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Camera is already in use."));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(ovCameraCreate(&list.info[0], nullptr, &first), OV_API_RC_INVALID_ARGUMENT)
      << "ovCameraHandle already created.";

  // Once the handle is gone, the entry makes the camera again.
  ASSERT_EQ(ovCameraDestroy(&first), OV_API_RC_OK);
  // Works with the same entry that was refused as in use, so destroying the only handle has
  // released the device. The handle is still null from the refused attempt and can be filled now.
  ASSERT_EQ(ovCameraCreate(&list.info[0], nullptr, &second), OV_API_RC_OK);
  ASSERT_EQ(ovCameraDestroy(&second), OV_API_RC_OK);

  // The list stays readable after the types are forgotten, but the factory can no longer make the
  // camera its entry names. The failure arrives as the general error code, and the list must still
  // be destroyed by the caller.
  ASSERT_EQ(ovCameraDeregisterTypes(), OV_API_RC_OK);
  EXPECT_EQ(ovCameraCreate(&list.info[0], nullptr, &second), OV_API_RC_UNKNOWN_ERROR);
  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
}

TEST_F(CaptureCameraLists, SettingsChooseTheFormatAndTheLens)
{
  ovCameraInfoList list = listOneCamera();
  ASSERT_EQ(list.num_cameras, 1);
  const ovCameraInfo& entry = list.info[0];

  // The two indexes next to the valid range of 0 to num_formats - 1, one on each side.
  for (int32_t index : {-1, entry.num_formats}) {
    ovCameraSettings settings{};
    settings.format_index = &index;
    ovCameraHandle handle = nullptr;
    LogCapture log;
    EXPECT_EQ(ovCameraCreate(&entry, &settings, &handle), OV_API_RC_INVALID_ARGUMENT) << index;
    EXPECT_TRUE(log.contains(
        "WARNING: Invalid value for ovCameraSettings.format_index. Index out of range"));
  }

  // The last format at 90 degrees.
  const int32_t last = entry.num_formats - 1;
  const int32_t degrees = 90;
  ovCameraSettings chosen{};
  chosen.format_index = &last;
  chosen.approx_fov_deg = &degrees;
  ovCameraHandle handle = nullptr;
  ASSERT_EQ(ovCameraCreate(&entry, &chosen, &handle), OV_API_RC_OK);
  ovCameraVideoFormat current{};
  ASSERT_EQ(ovCameraGetCurrentFormat(handle, &current), OV_API_RC_OK);
  // The camera's format is the entry's record byte for byte, so the index counts in the order in
  // which the list shows the formats.
  EXPECT_EQ(std::memcmp(&current, &entry.formats[last], sizeof current), 0);
  ovCameraLensParams lens{};
  ASSERT_EQ(ovCameraGetLensParams(handle, &lens), OV_API_RC_OK);
  // The field of view is applied to the size of the chosen format, not to that of the preferred
  // one.
  EXPECT_TRUE(sameLens(lens, lensFromHFOV(90, current.res.w, current.res.h)));
  // Needed before the entry is used again, as a second camera for the same device would be
  // refused. It also sets the handle to null, so the variable can take the next camera.
  ASSERT_EQ(ovCameraDestroy(&handle), OV_API_RC_OK);

  // With lens parameters the field of view is neither checked nor used.
  const ovCameraLensParams given = pinholeLens();
  // 0 degrees would be refused if it were looked at, so the creation below succeeds only because
  // the lens parameters take its place.
  const int32_t refused = 0;
  ovCameraSettings both{};
  both.lens_params = &given;
  both.approx_fov_deg = &refused;
  ASSERT_EQ(ovCameraCreate(&entry, &both, &handle), OV_API_RC_OK);
  ASSERT_EQ(ovCameraGetLensParams(handle, &lens), OV_API_RC_OK);
  EXPECT_TRUE(sameLens(lens, given));
  EXPECT_EQ(ovCameraDestroy(&handle), OV_API_RC_OK);
  EXPECT_EQ(ovCameraDestroyInfoList(&list), OV_API_RC_OK);
}

// ---- File cameras ----

class FileCameras : public InitialisedTest
{
protected:
  // Writes a movie with the given number of frames into the test's folder and gives the handle of
  // the string that names it.
  ovStringHandle sequence(int frames) { return writeSequence(folder, frames); }

  /// Frames as fast as they are asked for.
  static std::shared_ptr<CameraPack::FileCamera> started(ovCameraHandle handle)
  {
    // The reading speed is not part of the C interface, so the camera behind the handle is fetched
    // and cast to its own class. The speed is set before the start, so that it holds from the
    // first frame.
    auto camera = std::dynamic_pointer_cast<CameraPack::FileCamera>(cameraOf(handle));
    camera->setReadAFAP(true);
    camera->start();
    return camera;
  }

  // A member, so the folder and the movies in it last for the whole test, including the time the
  // cameras read from them.
  testing_support::TemporaryFolder folder;
  // A member because the settings keep only a pointer to the value.
  const int32_t fieldOfView = 60;
};

TEST_F(FileCameras, MissingUnreadableAndUncalibratedMoviesAreRefused)
{
  ovCameraSettings withFov{};
  withFov.approx_fov_deg = &fieldOfView;
  const int32_t zero = 0;
  ovCameraSettings zeroFov{};
  zeroFov.approx_fov_deg = &zero;
  // This file exists and can be read but holds no movie, which must be told apart from a missing
  // file by its return code.
  const QString text = folder.file("notes.txt");
  QFile file(text);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("not a movie");
  // Closed so that the text is written out before the creation opens the file.
  file.close();
  // A good movie, so that the two cases using it can fail only by their settings.
  const ovStringHandle take = sequence(3);

  // Unlike an image-push camera, which falls back on 55 degrees, a file camera without settings is
  // refused. The settings in the first two cases are good, which leaves the file as their only
  // fault.
  const struct
  {
    ovStringHandle file;
    const ovCameraSettings* settings;
    ovReturnCode rc;
    const char* log;
  } cases[] = {
      {makeString(folder.file("absent.hd3")), &withFov, OV_API_RC_FILE_NOT_READABLE,
       "Movie file doesn't exist: "},
      {makeString(text), &withFov, OV_API_RC_UNSUPPORTED_FILE_TYPE,
       "Cannot read this type of video file: "},
      {take, nullptr, OV_API_RC_INVALID_ARGUMENT,
       "Requires lens-parameters file or a field-of-view argument. Both arguments cannot be null."},
      {take, &zeroFov, OV_API_RC_INVALID_ARGUMENT,
       "WARNING: Invalid value for ovCameraSettings.approx_fov_deg. Must be between 1 and 179 "
       "degrees"},
  };
  for (const auto& c : cases) {
    ovCameraHandle handle = nullptr;
    LogCapture log;
    EXPECT_EQ(ovCameraCreateFile(c.file, 1, c.settings, &handle), c.rc) << c.log;
    EXPECT_TRUE(log.contains(c.log)) << c.log;
    EXPECT_EQ(handle, nullptr);
  }
  ovCameraHandle handle = nullptr;
  EXPECT_EQ(ovCameraCreateFile(nullptr, 1, &withFov, &handle), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(FileCameras, LoopingReplaysTheMovieAndPlayingOnceEndsIt)
{
  ovCameraSettings settings{};
  settings.approx_fov_deg = &fieldOfView;
  const ovStringHandle take = sequence(3);

  ovCameraHandle looping = nullptr;
  ASSERT_EQ(ovCameraCreateFile(take, 1, &settings, &looping), OV_API_RC_OK);
  ovCameraType type = OV_API_CAMERA_NUM_TYPES;
  EXPECT_EQ(ovCameraGetType(looping, &type), OV_API_RC_OK);
  EXPECT_EQ(type, OV_API_CAMERA_TYPE_FILE);
  ovCameraLensParams lens{};
  ASSERT_EQ(ovCameraGetLensParams(looping, &lens), OV_API_RC_OK);
  // The frames are 8 x 6 pixels, and the lens is computed for that size.
  EXPECT_TRUE(sameLens(lens, lensFromHFOV(60, 8, 6))) << "the field of view at the movie's size";
  {
    const auto camera = started(looping);
    // Seven frames from a movie of three are two full rounds and the first frame of a third. The
    // numbers run on from 0 to 6, where the file's own would start again after 2.
    for (std::uint32_t n = 0; n < 7; ++n) {
      const auto frame = camera->accessVideoFrame();
      ASSERT_TRUE(frame) << n;
      EXPECT_EQ(frame->frameNumber(), n) << "counted by the camera";
    }
    // Set to -1 to show that the export writes a real 0. A looping camera does not report an end,
    // even after passing the last frame twice.
    int32_t eof = -1;
    EXPECT_EQ(ovCameraEOF(looping, &eof), OV_API_RC_OK);
    EXPECT_EQ(eof, 0);
    camera->stop();
  }

  ovCameraHandle once = nullptr;
  // The second argument is 0 here, which plays the movie once. The same file may be open in two
  // cameras, each with its own position.
  ASSERT_EQ(ovCameraCreateFile(take, 0, &settings, &once), OV_API_RC_OK);
  EXPECT_NE(once, looping) << "a second file camera of its own";
  const auto camera = started(once);
  int32_t eof = -1;
  // The end is asked for before each read, so it must still be 0 when only the last frame remains.
  for (std::uint32_t n = 0; n < 3; ++n) {
    ASSERT_EQ(ovCameraEOF(once, &eof), OV_API_RC_OK);
    EXPECT_EQ(eof, 0);
    const auto frame = camera->accessVideoFrame();
    ASSERT_TRUE(frame) << n;
    EXPECT_EQ(frame->frameNumber(), n) << "the file's own number";
  }
  // The read past the last frame gives an empty pointer instead of waiting. The end is checked
  // only after this read, so the test does not settle whether it is already reported right after
  // the third frame.
  EXPECT_FALSE(camera->accessVideoFrame());
  ASSERT_EQ(ovCameraEOF(once, &eof), OV_API_RC_OK);
  EXPECT_EQ(eof, 1);
  camera->stop();
}

// ---- Destruction and getters ----

TEST(CameraGetters,
     BeforeInitialisationTheFramedOnesAnswerNotInitialisedAndTheOthersAnUnknownHandle)
{
  // The test uses no fixture and depends on the interface not having been left initialised by an
  // earlier one.
  ASSERT_FALSE(ov::miravue::apiInitialized());
  const auto anyHandle = reinterpret_cast<ovCameraHandle>(std::uintptr_t{0x1000});
  int32_t valid = -1;
  ovCameraVideoFormat format{};
  // The handle is an invented value, yet these two answer about initialisation, so they check that
  // before they look the handle up.
  EXPECT_EQ(ovCameraIsValid(anyHandle, &valid), OV_API_RC_NOT_INITIALIZED);
  EXPECT_EQ(ovCameraGetCurrentFormat(anyHandle, &format), OV_API_RC_NOT_INITIALIZED);
  ovCameraType type = OV_API_CAMERA_NUM_TYPES;
  LogCapture log;
  // From here up to the last call the exports look up the handle without asking about
  // initialisation first. No camera is registered, so the handle is unknown and the answer is a
  // bad argument.
  EXPECT_EQ(ovCameraGetType(anyHandle, &type), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Invalid ovCameraHandle."));
  ovCameraLensParams lens = pinholeLens();
  EXPECT_EQ(ovCameraGetLensParams(anyHandle, &lens), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraSetLensParams(anyHandle, &lens), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraPtGreyRestoreMemoryChannel(anyHandle, 0), OV_API_RC_INVALID_ARGUMENT);
  // Takes no handle and has good arguments, so the missing initialisation is all that can be
  // refused.
  EXPECT_EQ(ovCameraLensParamsFromHFOV(90, {640, 480}, &lens), OV_API_RC_NOT_INITIALIZED);
}

using CameraHandles = InitialisedTest;

TEST_F(CameraHandles, DestroyingNullsTheHandleAndAnotherOwnerKeepsTheCamera)
{
  ovCameraHandle handle = makePushCamera();
  ASSERT_NE(handle, nullptr);
  int32_t valid = 0;
  EXPECT_EQ(ovCameraIsValid(handle, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 1);
  // Stands for an engine that shares the camera. Once the handle is destroyed this must be the
  // only reference left, which the count of 1 below confirms.
  const std::shared_ptr<CameraPack::Camera> engineOwner = cameraOf(handle);
  // Destroying sets the caller's variable to null, so the old value is kept to ask about it
  // afterwards.
  const ovCameraHandle kept = handle;

  EXPECT_EQ(ovCameraDestroy(&handle), OV_API_RC_OK);
  EXPECT_EQ(handle, nullptr);
  // An old or null handle is a proper question for this export: the call succeeds and the answer
  // is 0. Only a missing place for the answer is an error.
  EXPECT_EQ(ovCameraIsValid(kept, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(ovCameraIsValid(nullptr, &valid), OV_API_RC_OK);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(engineOwner.use_count(), 1) << "the other owner's camera lives on";

  LogCapture log;
  // The variable was set to null by the first call, so destroying a camera twice through it is
  // reported, unlike destroying a camera list twice.
  EXPECT_EQ(ovCameraDestroy(&handle), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Invalid ovCameraHandle."));
  EXPECT_EQ(ovCameraDestroy(nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraIsValid(kept, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(CameraHandles, GettersOfTypeModelAndFormat)
{
  // Code, size and rate are chosen here, so the format read back below can be compared with known
  // values in all of its fields.
  ovCameraHandle handle = makePushCamera(videoFormat(OV_API_IMAGECODE_YUY2, 320, 240, 25.0f));
  ovCameraType type = OV_API_CAMERA_NUM_TYPES;
  EXPECT_EQ(ovCameraGetType(handle, &type), OV_API_RC_OK);
  EXPECT_EQ(type, OV_API_CAMERA_TYPE_IMAGE_PUSH);
  EXPECT_EQ(ovCameraGetType(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);

  // The caller supplies the string, and the getter replaces its text. The old text makes a getter
  // that did nothing visible.
  const ovStringHandle model = makeString(QStringLiteral("before"));
  EXPECT_EQ(ovCameraGetModelName(handle, model), OV_API_RC_OK);
  EXPECT_EQ(textOf(model), "ImagePushCamera");
  EXPECT_EQ(ovCameraGetModelName(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);

  ovCameraVideoFormat format{};
  EXPECT_EQ(ovCameraGetCurrentFormat(handle, &format), OV_API_RC_OK);
  const ovCameraVideoFormat expected = videoFormat(OV_API_IMAGECODE_YUY2, 320, 240, 25.0f);
  EXPECT_EQ(std::memcmp(&format, &expected, sizeof format), 0);
  LogCapture log;
  // A null handle is caught as a null pointer before any lookup, so the text about an unknown
  // handle must not appear.
  EXPECT_EQ(ovCameraGetCurrentFormat(nullptr, &format), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: NULL pointer passed."));
  EXPECT_FALSE(log.contains("Invalid ovCameraHandle."));
  EXPECT_EQ(ovCameraGetCurrentFormat(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST(CameraTypeNames, AreComparedExactly)
{
  EXPECT_EQ(ov::miravue::getOvCameraType("DirectShowCamera"), OV_API_CAMERA_TYPE_WDM);
  EXPECT_EQ(ov::miravue::getOvCameraType("PtGreyCamera"), OV_API_CAMERA_TYPE_POINTGREY);
  EXPECT_EQ(ov::miravue::getOvCameraType("ImagePushCamera"), OV_API_CAMERA_TYPE_IMAGE_PUSH);
  EXPECT_EQ(ov::miravue::getOvCameraType("FileCamera"), OV_API_CAMERA_TYPE_FILE);
  // Wrong case and a trailing space are enough to fail: names are neither folded nor trimmed. This
  // is an inner C++ function, so it throws instead of giving a return code.
  for (const char* other : {"filecamera", "FileCamera ", "ScriptedCamera", ""})
    EXPECT_THROW(ov::miravue::getOvCameraType(other), ov::engine::EngineError) << other;
}

// ---- Lens parameters ----

using LensParams = InitialisedTest;

// Checks the pinhole relation, focal length = -(w / 2) / tan(fov / 2), with the sign used
// throughout: 90 degrees at 640 columns gives -320 / 1, which is -320. It then checks the limits
// of the arguments.
TEST_F(LensParams, FromTheFieldOfView)
{
  // A tolerance of 0 asks for the exact number. The expected values in those rows are ones that a
  // float holds exactly, so the result must come out rounded to single precision. The two extreme
  // angles are checked only roughly.
  const struct
  {
    int32_t degrees;
    int32_t w, h;
    double focal;
    double tolerance;
  } cases[] = {
      {90, 640, 480, -320.0, 0.0},
      {55, 640, 480, -614.7142944335938, 0.0},
      {60, 1280, 960, -1108.5125732421875, 0.0},
      {179, 640, 480, -2.79, 0.005},
      {1, 640, 480, -36668.37, 0.01},
  };
  for (const auto& c : cases) {
    const ovCameraLensParams lens = lensFromHFOV(c.degrees, c.w, c.h);
    EXPECT_NEAR(lens.focal_len.x, c.focal, c.tolerance) << c.degrees;
    // The focal length comes from the width alone and is used for both axes, so the pixels are
    // taken as square whatever the height.
    EXPECT_EQ(lens.focal_len.y, lens.focal_len.x) << c.degrees;
    EXPECT_EQ(lens.principal_point.x, c.w / 2.0) << c.degrees;
    EXPECT_EQ(lens.principal_point.y, c.h / 2.0) << c.degrees;
    EXPECT_EQ(lens.skew + lens.k1 + lens.k2 + lens.k3 + lens.k4 + lens.k5, 0.0) << c.degrees;
    EXPECT_EQ(lens.calib_res.w, c.w);
    EXPECT_EQ(lens.calib_res.h, c.h);
  }

  // Both limits of the angle are themselves refused, which leaves 1 to 179. Each row has one bad
  // argument only, so the text is sure to belong to it.
  const struct
  {
    int32_t degrees;
    ovSize2i res;
    const char* warning;
  } refused[] = {
      {0, {640, 480}, "WARNING: Precondition failure: hfov_deg > 0"},
      {180, {640, 480}, "WARNING: Precondition failure: hfov_deg < 180"},
      {90, {640, 0}, "WARNING: Precondition failure: res.h > 0"},
      {90, {0, 480}, "WARNING: Precondition failure: res.w > 0"},
  };
  for (const auto& c : refused) {
    // Filled with known values beforehand, so that a refused call that wrote to the record would
    // be noticed.
    ovCameraLensParams lens = pinholeLens();
    LogCapture log;
    EXPECT_EQ(ovCameraLensParamsFromHFOV(c.degrees, c.res, &lens), OV_API_RC_INVALID_ARGUMENT)
        << c.warning;
    EXPECT_TRUE(log.contains(c.warning));
    EXPECT_TRUE(sameLens(lens, pinholeLens())) << "left as it was";
  }
  EXPECT_EQ(ovCameraLensParamsFromHFOV(90, {640, 480}, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

// Shows what the setter accepts, by storing two unusual lenses, and what it refuses, by checking
// after each bad one that the camera still has the last good lens.
TEST_F(LensParams, SetAndGetWithTheValidityRule)
{
  ovCameraHandle handle = makePushCamera();
  const ovCameraLensParams fromFov = lensFromHFOV(75, 640, 480);
  EXPECT_EQ(ovCameraSetLensParams(handle, &fromFov), OV_API_RC_OK)
      << "negative focal lengths are valid";
  ovCameraLensParams read{};
  EXPECT_EQ(ovCameraGetLensParams(handle, &read), OV_API_RC_OK);
  EXPECT_TRUE(sameLens(read, fromFov));

  ovCameraLensParams noHeight = pinholeLens();
  // A calibration height of 0 is accepted although a width of 0 is refused below. Such a lens can
  // be stored and read back, but a push without a source rectangle cannot use it.
  noHeight.calib_res.h = 0;
  EXPECT_EQ(ovCameraSetLensParams(handle, &noHeight), OV_API_RC_OK);
  ASSERT_EQ(ovCameraGetLensParams(handle, &read), OV_API_RC_OK);
  EXPECT_TRUE(sameLens(read, noHeight));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct
  {
    const char* what;
    // A plain function pointer, which the lambdas convert to because they capture nothing. That is
    // why the NaN and the infinity are handed over as arguments.
    void (*edit)(ovCameraLensParams&, double, double);
  } refused[] = {
      {"principal point x of 0",
       [](ovCameraLensParams& l, double, double) { l.principal_point.x = 0.0; }},
      {"focal length y of 0", [](ovCameraLensParams& l, double, double) { l.focal_len.y = 0.0; }},
      {"calibration width of 0", [](ovCameraLensParams& l, double, double) { l.calib_res.w = 0; }},
      {"a focal length not a number",
       [](ovCameraLensParams& l, double n, double) { l.focal_len.x = n; }},
      {"an infinite principal point",
       [](ovCameraLensParams& l, double, double i) { l.principal_point.y = i; }},
      {"a distortion term not a number", [](ovCameraLensParams& l, double n, double) { l.k2 = n; }},
      {"an infinite skew", [](ovCameraLensParams& l, double, double i) { l.skew = -i; }},
  };
  for (const auto& c : refused) {
    // Starts from a valid lens each time, so the one edited field is the cause of the refusal.
    ovCameraLensParams lens = pinholeLens();
    c.edit(lens, nan, inf);
    LogCapture log;
    EXPECT_EQ(ovCameraSetLensParams(handle, &lens), OV_API_RC_INVALID_ARGUMENT) << c.what;
    EXPECT_TRUE(log.contains("WARNING: Invalid ovCameraLensParams argument passed.")) << c.what;
    ASSERT_EQ(ovCameraGetLensParams(handle, &read), OV_API_RC_OK);
    // The camera's lens has height 0, unlike the ones being tried, so a refused record that was
    // stored in part or in full would not compare equal.
    EXPECT_TRUE(sameLens(read, noHeight)) << c.what << ": the camera keeps its lens";
  }
  EXPECT_EQ(ovCameraSetLensParams(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraGetLensParams(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

TEST_F(LensParams, LoadedFromADocumentOrAScript)
{
  testing_support::TemporaryFolder folder;
  // Writes the file and returns the string handle of its path. The file is closed when the lambda
  // ends, so its text is complete before the caller can load it.
  const auto write = [&](const char* name, const char* text) {
    QFile file(folder.file(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return makeString(folder.file(name));
  };
  const ovStringHandle document = write(
      "camera.lens", "<?xml version=\"1.0\"?>\n<LensParameters schemaVersion=\"1.0\">\n"
                     "<fx>512.5</fx><fy>498.25</fy><ox>319.5</ox><oy>241</oy><skew>0.5</skew>"
                     "<k1>-0.21</k1><k2>0.045</k2><k3>0</k3><k4>0</k4><k5>-0.003</k5>"
                     "<cal_image_cols>640</cal_image_cols><cal_image_rows>480</cal_image_rows>\n"
                     "</LensParameters>\n");
  // A camera matrix row by row: the first has focal length x, skew and centre x, the second focal
  // length y and centre y. It therefore gives 800 and 810 for the focal lengths and (320, 240) for
  // the principal point.
  const ovStringHandle script = write("camera.m", "p_K_c = [800 0 320; 0 810 240; 0 0 1]\n");

  ovCameraLensParams lens{};
  LogCapture log;
  ASSERT_EQ(ovCameraLoadLensParamsFile(document, &lens), OV_API_RC_OK);
  EXPECT_TRUE(log.contains("Loaded lens-parameters from file: " +
                           folder.file("camera.lens").toStdString()));
  // The message about a successful load must come without the warning prefix.
  EXPECT_FALSE(log.contains("WARNING: Loaded"));
  // Zeroed, so k3 and k4 keep the 0 that the document gives them. The columns become the
  // calibration width and the rows its height.
  ovCameraLensParams expected{};
  expected.focal_len = {512.5, 498.25};
  expected.principal_point = {319.5, 241};
  expected.skew = 0.5;
  expected.k1 = -0.21;
  expected.k2 = 0.045;
  expected.k5 = -0.003;
  expected.calib_res = {640, 480};
  EXPECT_TRUE(sameLens(lens, expected));

  // Loads into the record that the document has just filled. The two sources differ in all four
  // values checked, so none of them can be left over from before.
  ASSERT_EQ(ovCameraLoadLensParamsFile(script, &lens), OV_API_RC_OK);
  EXPECT_EQ(lens.focal_len.x, 800.0);
  EXPECT_EQ(lens.focal_len.y, 810.0);
  EXPECT_EQ(lens.principal_point.x, 320.0);
  EXPECT_EQ(lens.principal_point.y, 240.0);

  // The lens from the script, to show that neither a missing file nor one that breaks off inside
  // its first tag changes the caller's record. Both give the same return code.
  const ovCameraLensParams before = lens;
  EXPECT_EQ(ovCameraLoadLensParamsFile(makeString(folder.file("absent.lens")), &lens),
            OV_API_RC_FILE_NOT_READABLE);
  EXPECT_TRUE(sameLens(lens, before));
  EXPECT_EQ(ovCameraLoadLensParamsFile(write("broken.lens", "<LensParameters"), &lens),
            OV_API_RC_FILE_NOT_READABLE);
  EXPECT_TRUE(sameLens(lens, before));
  EXPECT_EQ(ovCameraLoadLensParamsFile(nullptr, &lens), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovCameraLoadLensParamsFile(document, nullptr), OV_API_RC_INVALID_ARGUMENT);
}

} // namespace api_camera_test
