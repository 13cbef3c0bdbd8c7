// Engine output for polling clients: ovEngineDataWaitNext's records from made-up
// frames, its refusals and time-outs, ovEngineDataDestroy, and what the records
// hold of the image registry.

#include "posekit/api/ApiEngineData.h"
#include "posekit/api/tests/ApiEngineFixture.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/outputdata/EyeClosureOutputData.h"
#include "posekit/outputdata/EyeOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/FaceTextureOutputData.h"
#include "posekit/outputdata/GazeOutputData.h"
#include "posekit/outputdata/ImageOutputData.h"
#include "posekit/outputdata/PupilOutputData.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>
#include <thread>

namespace api_engine_data_test {

using namespace api_testing;
using testing_support::LogCapture;
using ov::eod::FaceLandmark;

// Each case gets one registered engine and one record. waitFor delivers an output and fills the
// record from it, and TearDown destroys whatever the record still holds. The record starts as all
// zeros, which ovEngineDataDestroy accepts silently, so a case that never fills it needs no
// clean-up of its own.
class EngineDataTest : public EngineFixture
{
protected:
  void SetUp() override
  {
    EngineFixture::SetUp();
    engine = std::make_shared<TestEngine>();
    handle = addEngine(engine);
  }

  /// Delivers the output with a fresh frame image and fills data from it.
  ovReturnCode waitFor(const std::shared_ptr<ov::eod::EngineOutputData>& output,
                       const std::shared_ptr<ov::image::ImageBase>& image = frameImage())
  {
    // The output is queued before the wait on the same thread, so a time-out of 0 is enough: the
    // wait finds it ready and never has to block.
    engine->deliver({output, image});
    return ovEngineDataWaitNext(handle, &data, 0);
  }

  void TearDown() override
  {
    // The record is released before the base fixture is torn down, while its key can still be
    // found. A key that outlives ovAPIQuit is no longer recognised, as the quit case below shows.
    ovEngineDataDestroy(&data);
    EngineFixture::TearDown();
  }

  std::shared_ptr<TestEngine> engine;
  // The waiter thread of the last case reads this member, so it may be reassigned only once that
  // thread has ended.
  ovEngineHandle handle = nullptr;
  ovEngineData data{};
};

// Looks at raw bytes, so padding and pointers count too, and a float of -0.0 fails because its
// sign bit is set. A record passes only if it was cleared as a whole.
bool allZero(const void* record, std::size_t size)
{
  const auto* bytes = static_cast<const unsigned char*>(record);
  for (std::size_t i = 0; i < size; ++i)
    if (bytes[i])
      return false;
  return true;
}

// Adds a face with the given landmarks and glasses set to 1. A landmark is written as its id, its
// x, y and z in face coordinates, then the two texture coordinates.
std::shared_ptr<ov::eod::FaceOutputDataV2> addFace(ov::eod::FaceSetOutputData& faceSet,
                                                   std::initializer_list<FaceLandmark> landmarks)
{
  auto face = faceSet.addNewSubObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID);
  for (const FaceLandmark& landmark : landmarks)
    face->setLandmark(landmark);
  face->setGlasses(1);
  return face;
}

TEST_F(EngineDataTest, WaitRefusesAndTimesOutLeavingTheRecordAsItWas)
{
  // A pattern other than zero lets the memcmp below catch a refused wait that clears the record as
  // well as one that writes into it.
  std::memset(&data, 0x5A, sizeof data);
  const ovEngineData before = data;
  // Nothing has been delivered. A time-out of 0 reports this at once as NO_DATA, while a positive
  // one waits its time and reports TIMEOUT.
  EXPECT_EQ(ovEngineDataWaitNext(handle, &data, 0), OV_API_RC_NO_DATA);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ovEngineDataWaitNext(handle, &data, 100), OV_API_RC_TIMEOUT);
  // 5 ms short of the 100 asked for, so a timer that wakes slightly early does not fail the case.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  EXPECT_EQ(std::memcmp(&before, &data, sizeof data), 0);
  EXPECT_EQ(ovEngineDataWaitNext(handle, nullptr, 0), OV_API_RC_INVALID_ARGUMENT);
  LogCapture log;
  // The address of the record is not null but was never given out as an engine handle, so it
  // reaches the handle lookup and its warning.
  EXPECT_EQ(ovEngineDataWaitNext(reinterpret_cast<ovEngineHandle>(&data), &data, 0), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Invalid ovEngineHandle."));
  // The pattern left a holder_key that is not null. Zeroing the record keeps TearDown from
  // destroying it under a meaningless key.
  data = {};
}

TEST_F(EngineDataTest, AHeadRecordAloneGivesTheHeaderAndHeadPoses)
{
  auto output = outputRecord(42, true, 1700000123, 456);
  addHead(*addFaceSet(*output));
  const auto image = frameImage();
  ASSERT_EQ(waitFor(output, image), OV_API_RC_OK);
  EXPECT_EQ(data.video_frame.image, reinterpret_cast<ovImageHandle>(image.get()));
  EXPECT_EQ(data.video_frame.frame_num, 42);
  EXPECT_EQ(data.video_frame.time.secs, 1700000123);
  // The record was given 456 as milliseconds; the header carries microseconds, hence 456000.
  EXPECT_EQ(data.video_frame.time.usecs, 456000);
  ASSERT_EQ(data.num_faces, 1);
  ASSERT_NE(data.head_pose_data, nullptr);
  EXPECT_EQ(data.face_data, nullptr);
  EXPECT_EQ(data.eye_data, nullptr);
  const ovEngineHeadPoseData& pose = data.head_pose_data[0];
  EXPECT_FLOAT_EQ(pose.head_pos.z, 0.6f);
  EXPECT_FLOAT_EQ(pose.confidence, 0.75f);
  EXPECT_FLOAT_EQ(pose.left_eyeball_pos.x, -0.03f);  // eye 1
  EXPECT_FLOAT_EQ(pose.right_eyeball_pos.x, 0.03f);  // eye 0
  // The key names the registry entry that owns what the record points to, until
  // ovEngineDataDestroy or a refill releases it.
  EXPECT_TRUE(ov::miravue::engineDataRegistry().exists(data.holder_key));
}

TEST_F(EngineDataTest, AnUntrackedHeadIsThirteenZerosAndNoTimingAZeroHeader)
{
  auto output = outputRecord(3, false);
  // A head with track state 0 still counts as a face: num_faces stays 1 and its pose entry exists,
  // but holds zeros in place of the values addHead set.
  addHead(*addFaceSet(*output))->setTrackState(0);
  // Counted before the frame is delivered, so an equal count afterwards means the fill registered
  // no image.
  const std::size_t images = ov::miravue::imageRegistry().size();
  ASSERT_EQ(waitFor(output), OV_API_RC_OK);
  EXPECT_TRUE(allZero(&data.video_frame, sizeof data.video_frame));
  // Without a header naming it, the record holds no owner of the image.
  EXPECT_EQ(ov::miravue::imageRegistry().size(), images);
  ASSERT_EQ(data.num_faces, 1);
  EXPECT_TRUE(allZero(&data.head_pose_data[0], sizeof(ovEngineHeadPoseData)));
}

TEST_F(EngineDataTest, WithoutAHeadRecordLandmarksHaveNoWorldOrPixelPositions)
{
  auto output = outputRecord(1);
  // Added as 7 then 2, so the order checked below comes from the fill and not from insertion.
  addFace(*addFaceSet(*output), {{7, 0.01f, 0.02f, 0.03f, 0.4f, 0.5f}, {2, 0, 0, 0.1f, 0, 0}});
  ASSERT_EQ(waitFor(output), OV_API_RC_OK);
  EXPECT_EQ(data.head_pose_data, nullptr);
  ASSERT_NE(data.face_data, nullptr);
  const ovEngineFaceData& face = data.face_data[0];
  ASSERT_EQ(face.num_landmarks, 2);
  EXPECT_EQ(face.landmarks[0].id, 2); // ascending ids
  EXPECT_EQ(face.landmarks[1].id, 7);
  EXPECT_FLOAT_EQ(face.landmarks[1].face_pos.z, 0.03f);
  EXPECT_FLOAT_EQ(face.landmarks[1].texture_coord.y, 0.5f);
  for (const ovFaceLandmark& landmark : {face.landmarks[0], face.landmarks[1]}) {
    EXPECT_TRUE(allZero(&landmark.world_pos, sizeof landmark.world_pos));
    EXPECT_TRUE(allZero(&landmark.pixel_pos, sizeof landmark.pixel_pos));
  }
  EXPECT_TRUE(allZero(&face.face_origin_world, sizeof face.face_origin_world));
  EXPECT_EQ(face.face_texture, nullptr);
  EXPECT_EQ(face.glasses, 1);
}

TEST_F(EngineDataTest, AKnownPoseAndLensPlaceLandmarksInTheWorldAndTheImage)
{
  // Focal length 600 and principal point (320, 240) at 640 x 480, so a point at x and z lands on
  // pixel column 320 + 600 * x / z.
  const ov::image::coords::LensParameters lens(600, 600, 320, 240, 0, 0, 640, 480);
  auto image = frameImage();
  image->setImageTransformChain(ov::image::coords::ImageTransformChain(lens));
  // A quarter turn about y, 0.5 m away.
  const double h = std::sqrt(0.5);
  auto output = outputRecord(1);
  const auto faceSet = addFaceSet(*output);
  addHead(*faceSet, {0.1, 0.0, 0.5}, {h, 0, h, 0});
  addFace(*faceSet, {{5, 0.02f, 0.01f, 0.0f, 0, 0}});
  ASSERT_EQ(waitFor(output, image), OV_API_RC_OK);
  const ovEngineFaceData& face = data.face_data[0];
  // R_y(90°) takes (x, y, z) to (z, y, -x).
  EXPECT_NEAR(face.landmarks[0].world_pos.x, 0.1, 1e-6);
  EXPECT_NEAR(face.landmarks[0].world_pos.y, 0.01, 1e-6);
  EXPECT_NEAR(face.landmarks[0].world_pos.z, 0.48, 1e-6);
  const auto pixel = image->transformChain().p_from_w(ov::vector::dVector3(0.1, 0.01, 0.48));
  EXPECT_NEAR(face.landmarks[0].pixel_pos.x, pixel[0], 1e-3);
  EXPECT_NEAR(face.landmarks[0].pixel_pos.y, pixel[1], 1e-3);
  // The same column worked by hand, 320 + 600 * 0.1 / 0.48 = 445, so the check does not rest on
  // the transform chain alone. The face origin, at z 0.5, falls on column 440.
  EXPECT_NEAR(face.landmarks[0].pixel_pos.x, 320 + 600 * 0.1 / 0.48, 1e-2);
  EXPECT_NEAR(face.face_origin_world.x, 0.1, 1e-6);
  EXPECT_NEAR(face.face_origin_world.z, 0.5, 1e-6);
  EXPECT_NEAR(face.face_origin_pixel.x, 320 + 600 * 0.1 / 0.5, 1e-2);
}

TEST_F(EngineDataTest, ATextureWithoutLandmarksDescribesItsImageAsOnePlane)
{
  auto output = outputRecord(1);
  const auto face = addFace(*addFaceSet(*output), {{1, 0, 0, 0, 0, 0}});
  auto texture = std::make_shared<ov::eod::FaceTextureOutputData>();
  auto image = std::make_shared<ov::eod::ImageOutputData>();
  // 16 x 8 pixels of one byte with a step of 16 make 128 bytes.
  const std::vector<std::uint8_t> pixels(16 * 8, 9);
  image->setImage(16, 8, 16, pixels.data(), ov::image::GRAY_8U);
  texture->setTexture(0, image);
  texture->setTextureProjection(1.5f, 2.5f, 100.0f, 120.0f);
  face->setFaceTextureOutputData(texture);
  ASSERT_EQ(waitFor(output), OV_API_RC_OK);
  const ovFaceTexture* made = data.face_data[0].face_texture;
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->type, 0);
  EXPECT_EQ(made->num_mask_landmarks, 0);
  EXPECT_EQ(made->mask_landmarks, nullptr);
  EXPECT_EQ(made->image_info.format, ov::image::GRAY_8U);
  EXPECT_EQ(made->image_info.res.w, 16);
  EXPECT_EQ(made->image_info.res.h, 8);
  EXPECT_EQ(made->image_info.step_bytes[0], 16);
  // The record points at the output's own pixels and not at a copy, so the output has to live as
  // long as the record is in use.
  EXPECT_EQ(made->image_info.plane_addr[0], image->pixels());
  for (int i = 1; i < 4; ++i) {
    EXPECT_EQ(made->image_info.step_bytes[i], 0);
    EXPECT_EQ(made->image_info.plane_addr[i], nullptr);
  }
  EXPECT_FLOAT_EQ(made->origin.x, 1.5f);
  EXPECT_FLOAT_EQ(made->origin.y, 2.5f);
  EXPECT_FLOAT_EQ(made->scale.x, 100.0f);
  EXPECT_FLOAT_EQ(made->scale.y, 120.0f);
}

TEST_F(EngineDataTest, EyeRecordsFillBothEyesAndOnlyACalibratedClosure)
{
  auto output = outputRecord(1);
  // Two faces with the same values, differing only in calibration status: 0.5 for face 0 and 1.0
  // for face 1.
  for (const float status : {0.5f, 1.0f}) {
    const auto faceSet = addFaceSet(*output);
    addHead(*faceSet);
    auto eye = faceSet->addNewSubObject<ov::eod::EyeOutputData>(ov::eod::EyeOutputData::OBJECT_ID);
    auto closure = eye->addNewSubObject<ov::eod::EyeClosureOutputData>(ov::eod::EyeClosureOutputData::OBJECT_ID);
    closure->setCalibStatus(status);
    closure->setEyeClosure(0, 0.2f);
    closure->setEyeClosure(1, 0.9f);
    closure->setClosureConfidence(1, 0.7f);
    closure->setBlinking(true);
    auto gaze = eye->addNewSubObject<ov::eod::GazeOutputData>(ov::eod::GazeOutputData::OBJECT_ID);
    gaze->setEyeballCentre(0, {1, 2, 3});
    gaze->setEyeballCentre(1, {4, 5, 6});
    gaze->setGazeRotation(1, {0.25f, -0.5f});
    gaze->setSaccade(true);
    auto pupil = eye->addNewSubObject<ov::eod::PupilOutputData>(ov::eod::PupilOutputData::OBJECT_ID);
    pupil->setPupilPosition(0, {7, 8, 9});
    pupil->setPupilDiameter(1, 0.004f);
  }
  ASSERT_EQ(waitFor(output), OV_API_RC_OK);
  ASSERT_EQ(data.num_faces, 2);
  ASSERT_NE(data.eye_data, nullptr);
  // Below full calibration the closure values set above are withheld. The closure record itself is
  // still there, as zeros, so a client can follow the pointer for either face.
  EXPECT_TRUE(allZero(data.eye_data[0].eye_closure, sizeof(ovEngineEyeClosureData)));
  const ovEngineEyeClosureData& closure = *data.eye_data[1].eye_closure;
  EXPECT_FLOAT_EQ(closure.closure[0], 0.2f);
  EXPECT_FLOAT_EQ(closure.closure[1], 0.9f);
  EXPECT_FLOAT_EQ(closure.closure_confidence[1], 0.7f);
  EXPECT_EQ(closure.blinking, 1);
  for (int face = 0; face < 2; ++face) {
    const ovEngineGazeData& gaze = *data.eye_data[face].gaze;
    EXPECT_FLOAT_EQ(gaze.eyeball_pos[0].z, 3);
    EXPECT_FLOAT_EQ(gaze.eyeball_pos[1].x, 4);
    EXPECT_FLOAT_EQ(gaze.gaze_rot[1].y, -0.5f);
    // A saccade comes out as eye movement 2. No calibration was set on the gaze, so calibrated
    // reads 0.
    EXPECT_EQ(gaze.eye_movement, 2);
    EXPECT_EQ(gaze.calibrated, 0);
    const ovEnginePupilData& pupil = *data.eye_data[face].pupil;
    EXPECT_FLOAT_EQ(pupil.pupil_pos[0].y, 8);
    EXPECT_FLOAT_EQ(pupil.pupil_diameter[1], 0.004f);
    // Only eye 1 was given a diameter; the one left unset reads as 0.
    EXPECT_FLOAT_EQ(pupil.pupil_diameter[0], 0);
  }
}

TEST_F(EngineDataTest, AHeadRotationOfNoUnitLengthIsAnInternalException)
{
  auto output = outputRecord(1);
  const auto faceSet = addFaceSet(*output);
  // The quaternion has length 1.2, so it is no rotation. The resulting error must come back as a
  // return code and not as an exception through the C interface.
  addHead(*faceSet, {0, 0, 0.5}, {1.2, 0, 0, 0});
  addFace(*faceSet, {{1, 0, 0, 0, 0, 0}});
  LogCapture log;
  EXPECT_EQ(waitFor(output), OV_API_RC_INTERNAL_EXCEPTION);
  EXPECT_TRUE(log.contains("Unit norm error : "));
  // Filled so far: the destroy releases it.
  EXPECT_NE(data.holder_key, nullptr);
  EXPECT_EQ(ovEngineDataDestroy(&data), OV_API_RC_OK);
  EXPECT_EQ(data.holder_key, nullptr);
  EXPECT_EQ(ov::miravue::engineDataRegistry().size(), 0u);
}

TEST_F(EngineDataTest, DestroyReleasesOnceAndClearsAStaleKeyWithAWarning)
{
  {
    // Destroying a record that was never filled succeeds, changes nothing and logs nothing.
    LogCapture log;
    const ovEngineData zero{};
    EXPECT_EQ(ovEngineDataDestroy(&data), OV_API_RC_OK);
    EXPECT_EQ(std::memcmp(&zero, &data, sizeof data), 0);
    EXPECT_TRUE(log.lines().empty());
  }
  auto output = outputRecord(9);
  addHead(*addFaceSet(*output));
  const auto image = frameImage();
  ASSERT_EQ(waitFor(output, image), OV_API_RC_OK);
  const ovImageHandle frame = data.video_frame.image;
  EXPECT_TRUE(ov::miravue::imageExists(frame));
  EXPECT_EQ(ovEngineDataDestroy(&data), OV_API_RC_OK);
  // The local image pointer is still alive here, so the handle disappears because the record gave
  // up its registration, not because the image died.
  EXPECT_FALSE(ov::miravue::imageExists(frame));
  EXPECT_EQ(data.num_faces, 1); // kept, as are the header's other fields
  EXPECT_EQ(data.video_frame.frame_num, 9);
  {
    LogCapture log;
    // The first destroy cleared the key, so a second one has nothing to look up and stays silent.
    EXPECT_EQ(ovEngineDataDestroy(&data), OV_API_RC_OK);
    EXPECT_TRUE(log.lines().empty());
  }
  ASSERT_EQ(waitFor(output, image), OV_API_RC_OK);
  std::shared_ptr<ov::miravue::EngineDataHolder> taken;
  // Taking the holder out of the registry directly leaves the record with a stale key, while taken
  // keeps the holder and its image registration alive for the last check.
  ov::miravue::engineDataRegistry().remove(data.holder_key, taken);
  LogCapture log;
  EXPECT_EQ(ovEngineDataDestroy(&data), OV_API_RC_OK);
  EXPECT_TRUE(log.contains("WARNING: Unrecognized handle in ovEngineData."));
  EXPECT_EQ(data.holder_key, nullptr);
  EXPECT_EQ(data.head_pose_data, nullptr);
  EXPECT_EQ(data.video_frame.image, nullptr);
  // The image owner is the holder's, which this record no longer names.
  EXPECT_TRUE(ov::miravue::imageExists(taken->image));
}

TEST_F(EngineDataTest, TheRecordHoldsItsOwnImageOwnerAndARefillReleasesTheFirst)
{
  auto output = outputRecord(1);
  addHead(*addFaceSet(*output));
  const auto image = frameImage();
  // The client holds a handle of the frame image already (kept from a callback).
  const ovImageHandle client = ov::miravue::registerFrameImage(image);
  ASSERT_EQ(waitFor(output, image), OV_API_RC_OK);
  EXPECT_EQ(data.video_frame.image, client);
  // A second fill releases the first record's holder and its image owner.
  ASSERT_EQ(waitFor(output, frameImage()), OV_API_RC_OK);
  EXPECT_EQ(ov::miravue::engineDataRegistry().size(), 1u);
  // The refill dropped the first record's registration only; the client's still holds until it is
  // given up in the next line.
  EXPECT_TRUE(ov::miravue::imageExists(client));
  ov::miravue::unregisterImage(client);
  EXPECT_FALSE(ov::miravue::imageExists(client));
  EXPECT_EQ(ovEngineDataDestroy(&data), OV_API_RC_OK);
  EXPECT_EQ(ov::miravue::imageRegistry().size(), 0u);
}

TEST_F(EngineDataTest, QuitEmptiesTheRecordsAndALaterDestroyTakesTheKeyAsUnknown)
{
  auto output = outputRecord(1);
  addHead(*addFaceSet(*output));
  ASSERT_EQ(waitFor(output), OV_API_RC_OK);
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_EQ(ov::miravue::engineDataRegistry().size(), 0u);
  // Started again so that the destroy meets a running interface whose registry no longer knows the
  // key.
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
  LogCapture log;
  EXPECT_EQ(ovEngineDataDestroy(&data), OV_API_RC_OK);
  EXPECT_TRUE(log.contains("WARNING: Unrecognized handle in ovEngineData."));
}

TEST_F(EngineDataTest, AWaiterWhileAnotherThreadStopsAndDestroysTheEngineEndsCleanly)
{
  // Repeated with a pause of 0, 1 or 2 ms, so that the stop and destroy fall at different points
  // of the waiter's call.
  for (int round = 0; round < 20; ++round) {
    auto waiting = std::async(std::launch::async, [this] {
      ovEngineData mine{};
      // The time-out bounds the round even if the wait is not cut short. The record is the
      // thread's own, so data is not shared between threads.
      const ovReturnCode rc = ovEngineDataWaitNext(handle, &mine, 200);
      ovEngineDataDestroy(&mine);
      return rc;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 3));
    ovEngineStop(handle);
    // ovEngineDestroy takes the address of a handle. Passing a copy leaves the member untouched
    // while the waiter may still be reading it.
    ovEngineHandle gone = handle;
    // Drops the test's own reference, so that it does not keep the engine alive past the destroy.
    engine.reset();
    ASSERT_EQ(ovEngineDestroy(&gone), OV_API_RC_OK);
    // Joins the waiter before engine and handle are replaced for the next round; reassigning them
    // earlier would race with its read of handle.
    const ovReturnCode rc = waiting.get();
    // The code depends on timing, for instance INVALID_ARGUMENT when the handle was gone before
    // the wait began. OK is not accepted, since nothing was delivered.
    EXPECT_TRUE(rc == OV_API_RC_NO_DATA || rc == OV_API_RC_TIMEOUT || rc == OV_API_RC_INVALID_ARGUMENT) << rc;
    engine = std::make_shared<TestEngine>();
    handle = addEngine(engine);
  }
}

} // namespace api_engine_data_test
