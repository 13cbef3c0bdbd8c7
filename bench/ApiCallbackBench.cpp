// The C interface's cost per frame for its clients, on one core: one frame (timing,
// one face with its head record and a face record of 38 landmarks) through both
// callback adapters to no-op client callbacks, with the frame image registered and
// removed for the call (budget 20 us); one ovEngineDataWaitNext with time-out 0 that
// fills a record, and its ovEngineDataDestroy (budget 30 us).
#include "posekit/api/ApiFrame.h"
#include "posekit/api/ApiRegistries.h"
#include "posekit/api/tests/ApiTestEngine.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/ov_api.h"

#include "PinToOneProcessor.h"

#include <benchmark/benchmark.h>

namespace {

using namespace ov::miravue;
using api_testing::TestEngine;

void noPose(void*, ovEngineHeadPoseData, ovCameraVideoFrame) {}
void noFace(void*, ovEngineFaceData, ovCameraVideoFrame) {}

/// An initialised interface with a test engine registered, and the bench's frame.
struct Setup {
  Setup()
  {
    bench_support::pinToOneProcessor();
    setApiInitialized(true);
    engine->init();
    handle = engineRegistry().add(engine);
    auto output = api_testing::outputRecord(1);
    const auto faceSet = api_testing::addFaceSet(*output);
    api_testing::addHead(*faceSet);
    auto face = faceSet->addNewSubObject<ov::eod::FaceOutputDataV2>(ov::eod::FaceOutputDataV2::OBJECT_ID);
    for (int id = 0; id < 38; ++id)
      face->setLandmark({id, 0.001f * id, 0.002f * id, 0.01f, 0.5f, 0.5f});
    frame = {output, api_testing::frameImage()};
  }
  ~Setup()
  {
    ovHTRegisterHeadPoseCallback(handle, nullptr, nullptr);
    ovHTRegisterFaceDataCallback(handle, nullptr, nullptr);
    engineRegistry().clear();
    setApiInitialized(false);
  }

  std::shared_ptr<TestEngine> engine = std::make_shared<TestEngine>();
  ovEngineHandle handle = nullptr;
  ov::engine::EngineInterface::EODAndImage frame;
};

void BM_FrameThroughBothAdapters(benchmark::State& state)
{
  Setup setup;
  ovHTRegisterHeadPoseCallback(setup.handle, nullptr, noPose);
  ovHTRegisterFaceDataCallback(setup.handle, nullptr, noFace);
  for (auto _ : state)
    setup.engine->outputDataSignal().send(setup.frame);
}
BENCHMARK(BM_FrameThroughBothAdapters);

void BM_WaitNextAndDestroy(benchmark::State& state)
{
  Setup setup;
  setup.engine->deliver(setup.frame);
  ovEngineData data{};
  for (auto _ : state) {
    if (ovEngineDataWaitNext(setup.handle, &data, 0) != OV_API_RC_OK)
      state.SkipWithError("no record");
    ovEngineDataDestroy(&data);
  }
}
BENCHMARK(BM_WaitNextAndDestroy);

} // namespace
