// The tracking server's road through the interface, on the real head tracking
// engine: an image-push camera, an engine on it and a head pose callback that
// receives every pushed frame on the engine's own thread, then the way down.

#include "posekit/api/ApiHeadTracker.h"
#include "posekit/api/tests/ApiCameraTesting.h"
#include "posekit/diagnostics/ParamBool.h"
#include "posekit/engines/EngineControls.h"
#include "posekit/engines/EngineInterface.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace api_main_road_test {

using namespace api_testing;

// Filled by onPose on the engine's thread and read by the test, so both take the mutex. The
// vectors grow together: entry i of each belongs to the same call.
struct Received
{
  std::mutex mutex;
  std::vector<ovCameraVideoFrame> frames;
  std::vector<std::thread::id> threads;
};

// user_data is the pointer given at registration, so that Received must outlive any call. The
// frame structure is copied; later only its number and time are read, not its image handle.
void onPose(void* user_data, ovEngineHeadPoseData, ovCameraVideoFrame frame)
{
  auto& received = *static_cast<Received*>(user_data);
  std::lock_guard<std::mutex> lock(received.mutex);
  received.frames.push_back(frame);
  received.threads.push_back(std::this_thread::get_id());
}

using MainRoadTest = InitialisedTest;

TEST_F(MainRoadTest, EveryPushedFrameReachesTheHeadPoseCallbackInOrderAndNothingAfterTheWayDown)
{
  const ovCameraHandle camera = makePushCamera(videoFormat(OV_API_IMAGECODE_GRAY_8U, 320, 240), 4);
  ovEngineHandle engine = nullptr;
  ASSERT_EQ(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &engine), OV_API_RC_OK);
  // The first engine holds the camera, so a second one is refused and no second engine has to be
  // destroyed.
  ovEngineHandle second = nullptr;
  EXPECT_EQ(ovEngineCreateWithCamera(OV_API_ENGINE_TYPE_HEAD_TRACKER, camera, &second), OV_API_RC_CAMERA_IN_USE);
  // Every frame tracked, none skipped to keep up (the server's setting, made through the
  // settings family's functions later).
  ov::miravue::engineInterfacePtr(engine)->controls().realtimeTracking().set(false);
  ASSERT_EQ(ovEngineStart(engine), OV_API_RC_OK);
  // Registered after the start but before the first push, so no frame can arrive without a
  // callback to receive it.
  Received received;
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(engine, &received, onPose), OV_API_RC_OK);

  constexpr int kFrames = 30;
  for (int n = 0; n < kFrames; ++n) {
    ovCameraVideoFrame frame{};
    frame.image = makeImage(OV_API_IMAGECODE_GRAY_8U, 320, 240);
    frame.frame_num = 100 + n;
    // The microseconds step by 40000 and wrap after 25 frames: n = 24 gives 960000 and n = 25
    // gives 0, so they stay below one second.
    frame.time = {1700000000 + n, 40000 * (n % 25)};
    ASSERT_EQ(ovCameraImagePushBlock(camera, 1000, &frame, nullptr, nullptr), OV_API_RC_OK) << n;
    // The test gives up its own handle once the push has returned. The frame on its way does not
    // depend on it.
    ov::miravue::unregisterImage(frame.image);
  }
  // The pipe hands the last frame on within the wait of one more.
  ovEngineData data{};
  // At most 100 waits of 100 ms, about ten seconds, so a lost frame ends in a failed size check
  // and not in a hang. The lock is released before the wait; otherwise onPose could not add the
  // frame being waited for.
  for (int tries = 0; tries < 100; ++tries) {
    {
      std::lock_guard<std::mutex> lock(received.mutex);
      if (received.frames.size() >= static_cast<std::size_t>(kFrames))
        break;
    }
    ovEngineDataWaitNext(engine, &data, 100);
  }
  ovEngineDataDestroy(&data);
  // The engine stops and the callback is taken out before the frames are counted, so the list is
  // final by then.
  ASSERT_EQ(ovEngineStop(engine), OV_API_RC_OK);
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(engine, nullptr, nullptr), OV_API_RC_OK);
  std::vector<ovCameraVideoFrame> frames;
  {
    std::lock_guard<std::mutex> lock(received.mutex);
    frames = received.frames;
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    for (const std::thread::id id : received.threads) {
      // The calls come from one thread, and it is not the thread that pushes.
      EXPECT_NE(id, std::this_thread::get_id());
      EXPECT_EQ(id, received.threads.front());
    }
  }
  for (int n = 0; n < kFrames; ++n) {
    SCOPED_TRACE(n);
    // The list is compared by position, so a lost, repeated or swapped frame shows up here at its
    // own n.
    EXPECT_EQ(frames[n].frame_num, 100 + n);
    EXPECT_EQ(frames[n].time.secs, 1700000000 + n);
    EXPECT_EQ(frames[n].time.usecs, 40000 * (n % 25));
  }
  // The engine goes before the camera it was made on.
  ASSERT_EQ(ovEngineDestroy(&engine), OV_API_RC_OK);
  // ovCameraDestroy takes the address of a handle and camera is const, so it gets a copy.
  ovCameraHandle gone = camera;
  ASSERT_EQ(ovCameraDestroy(&gone), OV_API_RC_OK);
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_EQ(ov::miravue::imageRegistry().size(), 0u);
  EXPECT_EQ(ov::miravue::engineDataRegistry().size(), 0u);
  {
    // Counted once more after the shut-down, so a late call would show. The callback was
    // registered with the address of received, which is still alive here.
    std::lock_guard<std::mutex> lock(received.mutex);
    EXPECT_EQ(received.frames.size(), static_cast<std::size_t>(kFrames));
  }
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); // for the fixture's own shut-down
}

TEST_F(MainRoadTest, BothEngineTypesAreMadeIdleAndTheFaceSearchEngineNeverCallsAHeadPoseCallback)
{
  for (const ovEngineType type : {OV_API_ENGINE_TYPE_HEAD_TRACKER, OV_API_ENGINE_TYPE_FACE_SEARCHER}) {
    SCOPED_TRACE(type);
    ovCameraHandle camera = makePushCamera(videoFormat(OV_API_IMAGECODE_GRAY_8U, 320, 240), 4);
    ovEngineHandle engine = nullptr;
    ASSERT_EQ(ovEngineCreateWithCamera(type, camera, &engine), OV_API_RC_OK);
    ovEngineState state = 0;
    ovEngineType made = 0;
    EXPECT_EQ(ovEngineGetState(engine, &state), OV_API_RC_OK);
    EXPECT_EQ(state, OV_API_ENGINE_STATE_IDLE);
    EXPECT_EQ(ovEngineGetType(engine, &made), OV_API_RC_OK);
    EXPECT_EQ(made, type);
    // Only the face search engine is run; for the head tracker the case checks the state and type
    // after creation and goes straight to the destruction.
    if (type == OV_API_ENGINE_TYPE_FACE_SEARCHER) {
      Received received;
      ASSERT_EQ(ovHTRegisterHeadPoseCallback(engine, &received, onPose), OV_API_RC_OK);
      ASSERT_EQ(ovEngineStart(engine), OV_API_RC_OK);
      for (int n = 0; n < 5; ++n) {
        ovCameraVideoFrame frame{};
        frame.image = makeImage(OV_API_IMAGECODE_GRAY_8U, 320, 240);
        frame.frame_num = n;
        ASSERT_EQ(ovCameraImagePushBlock(camera, 1000, &frame, nullptr, nullptr), OV_API_RC_OK);
        ov::miravue::unregisterImage(frame.image);
      }
      ovEngineData data{};
      // This shows that the engine did deliver output, so an empty list below means that the
      // callback was not called, not that nothing ran. The output itself carries no head pose
      // either.
      EXPECT_EQ(ovEngineDataWaitNext(engine, &data, 1000), OV_API_RC_OK);
      EXPECT_EQ(data.head_pose_data, nullptr);
      ovEngineDataDestroy(&data);
      // Stopped before received goes out of scope at the end of this block, as the callback is
      // still registered with its address.
      ASSERT_EQ(ovEngineStop(engine), OV_API_RC_OK);
      std::lock_guard<std::mutex> lock(received.mutex);
      EXPECT_TRUE(received.frames.empty());
    }
    ASSERT_EQ(ovEngineDestroy(&engine), OV_API_RC_OK);
    ASSERT_EQ(ovCameraDestroy(&camera), OV_API_RC_OK);
  }
}

} // namespace api_main_road_test
