// The head pose and face data callbacks: registration, which frames reach a
// client, the frame image's handle during the call, failures in the client,
// replacement and removal against a call in progress, and the latest head pose.

#include "posekit/api/ApiHeadTracker.h"
#include "posekit/api/tests/ApiEngineFixture.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/outputdata/FaceOutputDataV2.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace api_callback_test {

using namespace api_testing;
using testing_support::LogCapture;
using EODAndImage = ov::engine::EngineInterface::EODAndImage;

/// What a client's callbacks saw.
struct Seen
{
  // Guards the three vectors while a callback appends and while count() reads, since some tests
  // deliver from a second thread. Tests index the vectors without it, once the delivery they look
  // at has returned.
  std::mutex mutex;
  std::vector<ovCameraVideoFrame> frames;
  std::vector<ovEngineHeadPoseData> poses;
  std::vector<int> landmarks;
  // Optional hook run inside the client's callback, after the frame was recorded. It is not
  // guarded by the mutex, so it is assigned only while no delivery is running.
  std::function<void(const ovCameraVideoFrame&)> during;

  std::size_t count()
  {
    std::lock_guard<std::mutex> lock(mutex);
    return frames.size();
  }
};

// Takes user_data back as the Seen given at registration. Frame and pose are appended under one
// lock, so the same index in both vectors belongs to the same call.
void onHeadPose(void* user_data, ovEngineHeadPoseData pose, ovCameraVideoFrame frame)
{
  auto& seen = *static_cast<Seen*>(user_data);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.frames.push_back(frame);
    seen.poses.push_back(pose);
  }
  // The lock has ended by now: a hook may block for as long as a test wants, and count() from
  // another thread must not block with it. The mutex is not recursive, so a hook that called
  // count() under the lock would deadlock.
  if (seen.during)
    seen.during(frame);
}

// Works as onHeadPose does, but keeps just the number of landmarks from the face data. A Seen used
// for faces therefore has frames and landmarks in step, and its poses stay empty.
void onFaceData(void* user_data, ovEngineFaceData face, ovCameraVideoFrame frame)
{
  auto& seen = *static_cast<Seen*>(user_data);
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    seen.frames.push_back(frame);
    seen.landmarks.push_back(face.num_landmarks);
  }
  if (seen.during)
    seen.during(frame);
}

// Never touches its user data, so it can be registered with a null one.
void throwing(void*, ovEngineHeadPoseData, ovCameraVideoFrame) { throw std::runtime_error("client fault"); }

class CallbackTest : public EngineFixture
{
protected:
  void SetUp() override
  {
    EngineFixture::SetUp();
    engine = std::make_shared<TestEngine>();
    handle = addEngine(engine);
  }

  /// A frame numbered number with timing, a tracked head and a face with one landmark.
  static EODAndImage frame(int number, bool head = true, bool timing = true, int landmarks = 1)
  {
    auto output = outputRecord(number, timing);
    const auto faceSet = addFaceSet(*output);
    if (head)
      addHead(*faceSet);
    // The face object is added even when landmarks is 0. That gives a record with a face that
    // holds nothing, which is a different case from a record without a face.
    auto face = faceSet->addNewSubObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID);
    for (int id = 0; id < landmarks; ++id)
      face->setLandmark({id, 0, 0, 0, 0, 0});
    return {output, frameImage()};
  }

  // A second owner beside the engine registry. The engine therefore outlives ovEngineDestroy and
  // ovAPIQuit, and can still deliver afterwards, unless a test resets this pointer first.
  std::shared_ptr<TestEngine> engine;
  // Tests that destroy the engine pass a copy of this handle, so the value here stays usable as
  // the key into the adapter maps.
  ovEngineHandle handle = nullptr;
};

// All four outcomes return OK and differ only in what is logged. The cases depend on their order,
// each starting from what the one before left: nothing to remove, first registration, replacement,
// removal.
TEST_F(CallbackTest, RegistrationHasFourOutcomesAndRefusesAnUnknownEngine)
{
  Seen seen;
  struct Case
  {
    ovHTHeadPoseCallback callback;
    const char* logged;
  };
  for (const Case c : {Case{nullptr, "WARNING: No existing callback was registered."},
                       Case{onHeadPose, "Ok (registered)"}, Case{onHeadPose, "Ok (re-registered)"},
                       Case{nullptr, "Ok (unregistered)"}}) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    EXPECT_EQ(ovHTRegisterHeadPoseCallback(handle, &seen, c.callback), OV_API_RC_OK);
    // Compares the whole list, so a second message in the same call would fail as well.
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.logged});
  }
  LogCapture log;
  EXPECT_EQ(ovHTRegisterFaceDataCallback(handle, &seen, onFaceData), OV_API_RC_OK);
  EXPECT_EQ(ovHTRegisterFaceDataCallback(nullptr, &seen, onFaceData), OV_API_RC_INVALID_ARGUMENT);
  // The address of a Seen is a non-null value under which no engine is registered. It gets the
  // same return code as the null handle above.
  EXPECT_EQ(ovHTRegisterHeadPoseCallback(reinterpret_cast<ovEngineHandle>(&seen), &seen, onHeadPose),
            OV_API_RC_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("WARNING: Invalid ovEngineHandle."));
}

// Of the six deliveries, the head pose callback gets frames 3 and 6 and the face callback gets
// frame 6 alone. Frame 2 does carry a face with one landmark, yet without a head it reaches
// neither client.
TEST_F(CallbackTest, OnlyFramesWithTimingHeadAndFaceContentAreCalled)
{
  Seen poses, faces;
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &poses, onHeadPose), OV_API_RC_OK);
  ASSERT_EQ(ovHTRegisterFaceDataCallback(handle, &faces, onFaceData), OV_API_RC_OK);
  LogCapture log;
  engine->deliver(frame(1, true, false));     // no timing
  engine->deliver(frame(2, false, true));     // no head
  engine->deliver(frame(3, true, true, 0));   // a face without landmarks or texture
  engine->deliver({nullptr, frameImage()});   // no output record
  // The record itself is complete, with timing, head and landmark; the missing image alone keeps
  // it from both clients.
  engine->deliver({frame(5).outputData, nullptr}); // no image
  engine->deliver(frame(6));
  ASSERT_EQ(poses.count(), 2u);
  EXPECT_EQ(poses.frames[0].frame_num, 3);
  EXPECT_EQ(poses.frames[1].frame_num, 6);
  EXPECT_FLOAT_EQ(poses.poses[1].confidence, 0.75f);
  // The frame time arrives split in two: whole seconds, and the remaining quarter of a second as
  // 250000 microseconds.
  EXPECT_EQ(poses.frames[1].time.secs, 1700000000);
  EXPECT_EQ(poses.frames[1].time.usecs, 250000);
  ASSERT_EQ(faces.count(), 1u);
  EXPECT_EQ(faces.frames[0].frame_num, 6);
  EXPECT_EQ(faces.landmarks[0], 1);
  // Leaving out an incomplete frame is ordinary and logs nothing, neither for the five partial
  // deliveries nor for the full one.
  EXPECT_TRUE(log.lines().empty());
}

// Follows the image's handle through three situations: dropped after the call, kept by an extra
// registration made during the call, and owned by the client before the call.
TEST_F(CallbackTest, TheFrameImageHandleLivesForTheCallUnlessTheClientKeepsIt)
{
  Seen seen;
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &seen, onHeadPose), OV_API_RC_OK);
  bool valid_during = false;
  bool keep = false;
  seen.during = [&](const ovCameraVideoFrame& f) {
    valid_during = ov::miravue::imageExists(f.image);
    // Registering again from inside the call adds an owner, so the handle is still there when the
    // delivery gives up its own.
    if (keep) // as ovImageAddRef does
      ov::miravue::registerFrameImage(ov::miravue::imageInterfacePtr(f.image));
  };
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept);
    keep = kept;
    // The local copy keeps the image alive past the delivery, so its address can still be compared
    // with the handle the client saw.
    const EODAndImage f = frame(1);
    engine->deliver(f);
    EXPECT_TRUE(valid_during);
    // The handle's value is the address of the image object itself, which is why the same image
    // has the same handle each time.
    EXPECT_EQ(seen.frames.back().image, reinterpret_cast<ovImageHandle>(const_cast<ov::image::ImageBase*>(f.image.get())));
    EXPECT_EQ(ov::miravue::imageExists(seen.frames.back().image), kept);
  }
  // Gives back the one owner that the second round added.
  ov::miravue::unregisterImage(seen.frames.back().image);

  // An image that has a handle already is passed with it, and keeps its one owner.
  const EODAndImage f = frame(2);
  const ovImageHandle client = ov::miravue::registerFrameImage(f.image);
  keep = false;
  engine->deliver(f);
  EXPECT_EQ(seen.frames.back().image, client);
  EXPECT_TRUE(ov::miravue::imageExists(client));
  ov::miravue::unregisterImage(client);
  // A single unregistration is enough to remove the handle, which shows that the delivery left no
  // owner of its own behind.
  EXPECT_FALSE(ov::miravue::imageExists(client));
}

TEST_F(CallbackTest, AThrowingCallbackIsLoggedOncePerFrameAndKeepsBeingCalled)
{
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, nullptr, throwing), OV_API_RC_OK);
  LogCapture log;
  for (int n = 1; n <= 3; ++n)
    engine->deliver(frame(n));
  int warnings = 0;
  for (const std::string& message : log.messages())
    if (message == "WARNING: Exception in client ovHTHeadPoseCallback!")
      ++warnings;
  // Three frames give three warnings: the exception does not leave deliver, and the first one does
  // not disconnect the callback.
  EXPECT_EQ(warnings, 3);
  // The handle made for the frame's image is released on the exception path too; otherwise three
  // images would still be registered here.
  EXPECT_EQ(ov::miravue::imageRegistry().size(), 0u);
}

// Head pose frames 1 and 2 go to first and frame 3 to second, while the face callback, which is
// not touched by the replacement, counts all three.
TEST_F(CallbackTest, BothCallbacksGetEveryFrameWithTheirOwnUserDataAndAReplacementTakesTheNext)
{
  Seen first, second, faces;
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &first, onHeadPose), OV_API_RC_OK);
  ASSERT_EQ(ovHTRegisterFaceDataCallback(handle, &faces, onFaceData), OV_API_RC_OK);
  engine->deliver(frame(1));
  engine->deliver(frame(2));
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &second, onHeadPose), OV_API_RC_OK);
  engine->deliver(frame(3));
  EXPECT_EQ(first.count(), 2u);
  EXPECT_EQ(second.count(), 1u);
  EXPECT_EQ(faces.count(), 3u);
  EXPECT_EQ(second.frames[0].frame_num, 3);
}

TEST_F(CallbackTest, AReplacementWaitsForTheCallInProgressAndAnUnregistrationOutlivesIt)
{
  Seen old_client, new_client;
  // entered tells the test that the callback is running, and release lets it return. A promise can
  // be set only once, so the hook below is good for a single frame.
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  old_client.during = [&](const ovCameraVideoFrame&) {
    entered.set_value();
    released.wait();
  };
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &old_client, onHeadPose), OV_API_RC_OK);
  auto delivering = std::async(std::launch::async, [&] { engine->deliver(frame(1)); });
  entered.get_future().wait();
  auto replacing = std::async(std::launch::async, [&] {
    return ovHTRegisterHeadPoseCallback(handle, &new_client, onHeadPose);
  });
  // The delivery is parked inside the old callback, so the replacement must still be blocked after
  // 50 ms. std::launch::async matters here: a deferred task would report deferred instead of
  // timeout.
  EXPECT_EQ(replacing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(replacing.get(), OV_API_RC_OK);
  delivering.get();
  EXPECT_EQ(old_client.count(), 1u);
  // Frame 1 stayed with the old client although the replacement was requested while it was being
  // delivered.
  EXPECT_EQ(new_client.count(), 0u);

  // Removing waits for the call in progress too, and the adapter goes after it.
  std::promise<void> entered_again, release_again;
  std::shared_future<void> released_again = release_again.get_future().share();
  // Written on the delivering thread and read on the test's thread, hence atomic.
  std::atomic<bool> returned{false};
  new_client.during = [&](const ovCameraVideoFrame&) {
    entered_again.set_value();
    released_again.wait();
    returned = true;
  };
  auto second_delivery = std::async(std::launch::async, [&] { engine->deliver(frame(2)); });
  entered_again.get_future().wait();
  auto removing = std::async(std::launch::async, [&] { return ovHTRegisterHeadPoseCallback(handle, nullptr, nullptr); });
  EXPECT_EQ(removing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release_again.set_value();
  EXPECT_EQ(removing.get(), OV_API_RC_OK);
  // Read before second_delivery is joined, so it is the removal itself that must have waited for
  // the callback to get past its block.
  EXPECT_TRUE(returned);
  second_delivery.get();
  engine->deliver(frame(3));
  // The one call is frame 2; frame 3 came after the removal and finds nobody.
  EXPECT_EQ(new_client.count(), 1u);
}

TEST_F(CallbackTest, AfterTheEngineGoesTheAdapterStaysAndIsFoundUnderTheSameHandle)
{
  Seen seen;
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &seen, onHeadPose), OV_API_RC_OK);
  ovEngineHandle gone = handle;
  ASSERT_EQ(ovEngineDestroy(&gone), OV_API_RC_OK);
  // Destroying an engine takes it out of the registry but leaves its adapter in the map under the
  // old handle value.
  EXPECT_EQ(ov::miravue::headPoseCallbackAdapters().count(handle), 1u);
  // The same engine object registered again has the same handle value.
  std::lock_guard<std::recursive_mutex> lock(ov::miravue::apiMutex());
  ASSERT_EQ(ov::miravue::engineRegistry().add(engine), handle);
  LogCapture log;
  EXPECT_EQ(ovHTRegisterHeadPoseCallback(handle, &seen, onHeadPose), OV_API_RC_OK);
  // The word "re-registered" is the proof that the adapter left from before was found; a new one
  // would log "registered".
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Ok (re-registered)"});
  engine->deliver(frame(1));
  // One frame gives one call, so registering again did not connect the surviving adapter a second
  // time.
  EXPECT_EQ(seen.count(), 1u);
}

TEST_F(CallbackTest, ADestroyedEngineMakesNoMoreCalls)
{
  Seen seen;
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &seen, onHeadPose), OV_API_RC_OK);
  std::weak_ptr<TestEngine> watched = engine;
  // Leaves the registry's reference as the last one the test knows of. If the adapter, which stays
  // in the map, owned the engine, watched could not expire after the destroy.
  engine.reset();
  ovEngineHandle gone = handle;
  ASSERT_EQ(ovEngineDestroy(&gone), OV_API_RC_OK);
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(seen.count(), 0u);
  EXPECT_EQ(ov::miravue::headPoseCallbackAdapters().count(handle), 1u);
}

// Registration is accepted for this engine type as for the others. The frame has faces but no
// head, and a frame without a head does not reach a head pose client.
TEST_F(CallbackTest, AHeadPoseCallbackOnAFaceSearchEngineIsNeverCalled)
{
  auto searcher = std::make_shared<TestEngine>(nullptr, OV_API_ENGINE_TYPE_FACE_SEARCHER);
  const ovEngineHandle searcher_handle = addEngine(searcher);
  Seen seen;
  EXPECT_EQ(ovHTRegisterHeadPoseCallback(searcher_handle, &seen, onHeadPose), OV_API_RC_OK);
  searcher->deliver(frame(1, false)); // its output carries faces, no head
  EXPECT_EQ(seen.count(), 0u);
}

TEST_F(CallbackTest, ACallbackCannotStopStartOrDestroyItsOwnEngine)
{
  Seen seen;
  std::vector<ovReturnCode> codes;
  ovEngineHandle own = handle;
  seen.during = [&](const ovCameraVideoFrame&) {
    // A braced list is evaluated from left to right, so the codes stand in the order stop, start,
    // destroy. The assignment replaces the codes of an earlier frame.
    codes = {ovEngineStop(handle), ovEngineStart(handle), ovEngineDestroy(&own)};
  };
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &seen, onHeadPose), OV_API_RC_OK);
  LogCapture log;
  engine->deliver(frame(1));
  EXPECT_EQ(codes, (std::vector<ovReturnCode>{OV_API_RC_NOT_POSSIBLE, OV_API_RC_NOT_POSSIBLE,
                                               OV_API_RC_NOT_POSSIBLE}));
  EXPECT_TRUE(log.contains("WARNING: Function cannot be called from this engine's callback"));
  // A refused destroy leaves the caller's handle as it was.
  EXPECT_EQ(own, handle);
  // Another engine is not this callback's own.
  const ovEngineHandle other = addEngine(std::make_shared<TestEngine>());
  // Shows that the refusal depends on which engine is making the call, not on being inside a
  // callback at all.
  seen.during = [&](const ovCameraVideoFrame&) { codes = {ovEngineStart(other)}; };
  engine->deliver(frame(2));
  EXPECT_EQ(codes, std::vector<ovReturnCode>{OV_API_RC_OK});
}

TEST_F(CallbackTest, ACallbackRegisteredAgainAfterItsRemovalIsCalledOncePerFrame)
{
  Seen seen;
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &seen, onHeadPose), OV_API_RC_OK);
    engine->deliver(frame(round));
    ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, nullptr, nullptr), OV_API_RC_OK);
    engine->deliver(frame(10 + round));
  }
  // Frames 0 and 1 are delivered while registered, 10 and 11 after a removal. A connection left
  // over from the first round would call the client twice for frame 1 and raise the count to
  // three.
  ASSERT_EQ(seen.count(), 2u);
  EXPECT_EQ(seen.frames[0].frame_num, 0);
  EXPECT_EQ(seen.frames[1].frame_num, 1);
}

TEST_F(CallbackTest, ACallbackRemovedDuringItsOwnCallFinishesOnALiveAdapter)
{
  Seen poses, faces;
  std::vector<ovReturnCode> codes;
  // Each callback removes the other's adapter and its own (the signal's order of the two
  // is not fixed); its own adapter must stay sound to its call's end.
  faces.during = [&](const ovCameraVideoFrame&) {
    codes.push_back(ovHTRegisterHeadPoseCallback(handle, nullptr, nullptr));
    codes.push_back(ovHTRegisterFaceDataCallback(handle, nullptr, nullptr));
  };
  poses.during = [&](const ovCameraVideoFrame&) {
    codes.push_back(ovHTRegisterHeadPoseCallback(handle, nullptr, nullptr));
    codes.push_back(ovHTRegisterFaceDataCallback(handle, nullptr, nullptr));
  };
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &poses, onHeadPose), OV_API_RC_OK);
  ASSERT_EQ(ovHTRegisterFaceDataCallback(handle, &faces, onFaceData), OV_API_RC_OK);
  // Held weakly so that the test does not itself keep the adapter alive and hide when it goes.
  const std::weak_ptr<ov::miravue::HeadPoseCallbackAdapter> adapter =
      ov::miravue::headPoseCallbackAdapters().at(handle);
  engine->deliver(frame(1));
  EXPECT_TRUE(adapter.expired()) << "the adapter goes when its call has returned";
  EXPECT_EQ(poses.count() + faces.count(), 1u) << "the one called first removed the other";
  // One callback ran and made both removals, hence two codes. Removing the adapter whose call is
  // in progress returns OK at once instead of waiting for that call, which could never end.
  EXPECT_EQ(codes.size(), 2u);
  for (const ovReturnCode code : codes)
    EXPECT_EQ(code, OV_API_RC_OK);
  engine->deliver(frame(2));
  EXPECT_EQ(poses.count() + faces.count(), 1u);
  EXPECT_TRUE(ov::miravue::headPoseCallbackAdapters().empty());
  EXPECT_TRUE(ov::miravue::faceDataCallbackAdapters().empty());
}

// One callback tries four things. Replacing its own existing registration works; connecting a
// first face callback, waiting for the next data and quitting the interface are each refused.
TEST_F(CallbackTest, InsideACallbackAReplacementTakesTheNextFrameAndWhatWouldWaitIsRefused)
{
  Seen first, second, faces;
  std::vector<ovReturnCode> codes;
  first.during = [&](const ovCameraVideoFrame&) {
    // Zeroed first, because the wait below is refused and ovEngineDataDestroy is still given the
    // structure afterwards.
    ovEngineData data{};
    codes = {ovHTRegisterHeadPoseCallback(handle, &second, onHeadPose),
             ovHTRegisterFaceDataCallback(handle, &faces, onFaceData), ovEngineDataWaitNext(handle, &data, 50),
             ovAPIQuit()};
    ovEngineDataDestroy(&data);
  };
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &first, onHeadPose), OV_API_RC_OK);
  LogCapture log;
  engine->deliver(frame(1));
  engine->deliver(frame(2));
  EXPECT_EQ(codes, (std::vector<ovReturnCode>{OV_API_RC_OK, OV_API_RC_NOT_POSSIBLE, OV_API_RC_NOT_POSSIBLE,
                                               OV_API_RC_NOT_POSSIBLE}));
  EXPECT_TRUE(log.contains("WARNING: A callback cannot be connected from inside a callback of the same engine"));
  EXPECT_TRUE(log.contains("WARNING: Function cannot be called from inside a callback"));
  // The replacement made during frame 1 takes effect with frame 2: the first client is not called
  // again, and the second does not get frame 1 late.
  EXPECT_EQ(first.count(), 1u);
  ASSERT_EQ(second.count(), 1u);
  EXPECT_EQ(second.frames[0].frame_num, 2);
  EXPECT_EQ(faces.count(), 0u);
  EXPECT_TRUE(ov::miravue::apiInitialized());
}

TEST_F(CallbackTest, QuitRemovesTheAdaptersOfBothKinds)
{
  Seen poses, faces;
  ASSERT_EQ(ovHTRegisterHeadPoseCallback(handle, &poses, onHeadPose), OV_API_RC_OK);
  ASSERT_EQ(ovHTRegisterFaceDataCallback(handle, &faces, onFaceData), OV_API_RC_OK);
  const std::weak_ptr<ov::miravue::HeadPoseCallbackAdapter> pose_adapter =
      ov::miravue::headPoseCallbackAdapters().at(handle);
  const std::weak_ptr<ov::miravue::FaceDataCallbackAdapter> face_adapter =
      ov::miravue::faceDataCallbackAdapters().at(handle);
  ASSERT_EQ(ovAPIQuit(), OV_API_RC_OK);
  EXPECT_TRUE(ov::miravue::headPoseCallbackAdapters().empty());
  EXPECT_TRUE(ov::miravue::faceDataCallbackAdapters().empty());
  // The maps being empty is not enough: the weak pointers show that nothing else, the still living
  // engine included, holds on to the adapters.
  EXPECT_TRUE(pose_adapter.expired());
  EXPECT_TRUE(face_adapter.expired());
  // The engine outlives the interface here (the test holds it): nothing reaches the clients.
  engine->deliver(frame(1));
  EXPECT_EQ(poses.count() + faces.count(), 0u);
  // Quit succeeded above, so the interface is initialised again to leave it as the test found it.
  ASSERT_EQ(ovAPIInit(), OV_API_RC_OK);
}

TEST_F(CallbackTest, CurrentHeadPoseIsZeroBeforeOutputAndThenTheLatest)
{
  ovEngineHeadPoseData pose;
  // Fills the structure with a non-zero pattern, so the zeros checked below must have been written
  // by the call.
  std::memset(&pose, 0x5A, sizeof pose);
  // Asking before the first output is not an error: it returns OK with an all-zero pose, and so a
  // confidence of 0.
  EXPECT_EQ(ovHTCurrentHeadPose(handle, &pose), OV_API_RC_OK);
  const ovEngineHeadPoseData zero{};
  EXPECT_EQ(std::memcmp(&pose, &zero, sizeof pose), 0);
  engine->deliver(frame(1));
  EXPECT_EQ(ovHTCurrentHeadPose(handle, &pose), OV_API_RC_OK);
  EXPECT_FLOAT_EQ(pose.head_pos.z, 0.6f);
  EXPECT_FLOAT_EQ(pose.confidence, 0.75f);
  EXPECT_EQ(ovHTCurrentHeadPose(handle, nullptr), OV_API_RC_INVALID_ARGUMENT);
  EXPECT_EQ(ovHTCurrentHeadPose(nullptr, &pose), OV_API_RC_INVALID_ARGUMENT);
}

} // namespace api_callback_test
