#pragma once
// The fixture of the engine family's tests: an initialised interface whose head
// tracking and face search engines are test engines, with helpers that register
// test engines and cameras as the creating functions would.

#include "posekit/api/ApiEngine.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/tests/ApiTestEngine.h"
#include "posekit/ov_api.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

namespace api_testing {

/// While it lives, the head tracking and face search engines made by the interface are
/// test engines on the camera given.
class TestEngineMakers
{
public:
  TestEngineMakers()
  {
    for (const ovEngineType type : {OV_API_ENGINE_TYPE_HEAD_TRACKER, OV_API_ENGINE_TYPE_FACE_SEARCHER})
      _previous[type - 1] = ov::miravue::setEngineMaker(type, [this, type](const auto& camera, bool) {
        auto engine = std::make_shared<TestEngine>(camera, type);
        if (initFault)
          engine->initFault = initFault;
        made = engine;
        return engine;
      });
  }
  ~TestEngineMakers()
  {
    for (const ovEngineType type : {OV_API_ENGINE_TYPE_HEAD_TRACKER, OV_API_ENGINE_TYPE_FACE_SEARCHER})
      ov::miravue::setEngineMaker(type, std::move(_previous[type - 1]));
  }
  TestEngineMakers(const TestEngineMakers&) = delete;
  TestEngineMakers& operator=(const TestEngineMakers&) = delete;

  /// What the next made engine's init raises.
  std::function<void()> initFault;
  /// The engine made last.
  std::weak_ptr<TestEngine> made;

private:
  ov::miravue::EngineMaker _previous[2];
};

/// An initialised test engine registered as a created one.
inline ovEngineHandle addEngine(const std::shared_ptr<TestEngine>& engine)
{
  engine->init();
  std::lock_guard<std::recursive_mutex> lock(ov::miravue::apiMutex());
  return ov::miravue::engineRegistry().add(engine);
}

class EngineFixture : public ::testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(ovAPIInit(), OV_API_RC_OK); }
  void TearDown() override { EXPECT_EQ(ovAPIQuit(), OV_API_RC_OK); }

  /// A camera registered as the camera family registers one.
  ovCameraHandle addCamera(const std::shared_ptr<CameraPack::Camera>& camera = pushCamera())
  {
    std::lock_guard<std::recursive_mutex> lock(ov::miravue::apiMutex());
    return ov::miravue::cameraRegistry().add(camera);
  }

  TestEngineMakers makers;
};

} // namespace api_testing
