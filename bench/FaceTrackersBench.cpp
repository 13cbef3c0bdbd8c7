// The per-frame work of the mouth and eyebrow tracking on 640 x 480 frames (the drawn lips of the
// synthetic mouth model scaled up; drawn eyebrows of the synthetic eyebrow model), one core.
// Budgets: one MouthTracker::track step with the minimiser (third frame on) under 6 ms; one
// EyebrowPCATracker::track step under 3 ms; each processor's processVideoData of a frame it does
// not track under 20 µs.

#include "PinToOneProcessor.h"

#include "posekit/cameras/VideoFrame.h"
#include "posekit/facedetection/FaceSearcherResult.h"
#include "posekit/facetrackers/EyebrowPCATracker.h"
#include "posekit/facetrackers/EyebrowProcessorV3.h"
#include "posekit/facetrackers/MouthModelResource.h"
#include "posekit/facetrackers/MouthProcessorV3.h"
#include "posekit/facetrackers/MouthTracker.h"
#include "posekit/facetrackers/tests/support/DrawnBrows.h"
#include "posekit/facetrackers/tests/support/DrawnLips.h"
#include "posekit/facetrackers/tests/support/EyebrowModel.h"
#include "posekit/facetrackers/tests/support/MouthContourTables.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/headmodel/MouthV2.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineStateOutputData.h"
#include "posekit/outputdata/FaceOutputDataV2.h"
#include "posekit/outputdata/HeadOutputDataV2.h"
#include "posekit/outputdata/HeadTrackerStateOutputData.h"
#include "posekit/outputdata/TimingOutputData.h"
#include "posekit/rendering/LinearShapeModel.h"
#include "posekit/videopipe/VideoData.h"
#include "posekit/videopipe/tests/support/FakeVideoPipe.h"
#include "posekit/videopipe/tests/support/ScriptedCamera.h"

#include <benchmark/benchmark.h>

namespace {

using HeadModelPack::MouthV2;
using Image = ov::image::Image<ov::image::GRAY_8U>;

// The whole of the drawn picture, whatever its own size, is stretched linearly over a new 640 x
// 480 image, so the trackers are given a full-size frame. The mouth is only read while drawing;
// the returned image holds no reference to it.
std::shared_ptr<Image> fullSizeFrame(const ov::projgeom::Euclidean3D<double>& pose, const MouthV2& mouth)
{
  const auto half = posekit::test::drawnLipsImage(pose, &mouth);
  auto frame = std::make_shared<Image>(ov::vector::iVector2(640, 480));
  ov::image::ops::geom::resize(*half, half->rect(), *frame, ov::image::ops::InterpolationMode::linear());
  return frame;
}

// Members are initialised in the order they are declared, so started has to stay first: its comma
// expression runs initializeFoundation and then yields true, before the model tree, the tables,
// the mouth and the pose are made. The benchmarks declare their Data ahead of the tracker or
// processor, so the model files and tables are also destroyed after it.
struct Data
{
  Data()
      : started((ov::initializeFoundation(), true)),
        model_tree(posekit::test::mouthShapeModelFile(*posekit::test::syntheticMouthShapeModel())),
        tables(posekit::test::catalogueTables())
  {
    // The constructor body runs after the members are built, so only what follows, the timed loop
    // included, runs pinned.
    bench_support::pinToOneProcessor();
  }
  bool started;
  posekit::test::MouthModelTree model_tree;
  posekit::test::ContourTableTree tables;
  MouthV2 neutral = posekit::test::syntheticMouth({0.2});
  ov::projgeom::Euclidean3D<double> pose = posekit::test::lipHeadPose();
};

// The tracker gets its templates and shape from one search result, is stepped twice untimed, and
// is then timed on the same two frames in turn. Drawing and scaling the pictures stays outside the
// timing.
void MouthTrackerStep(benchmark::State& state)
{
  Data data;
  FaceTrackerPack::MouthTracker tracker;
  auto result = posekit::test::lipSearchResult(data.pose, data.neutral);
  tracker.initialiseTemplates(*result);
  tracker.initialiseShape(*result->faceOutputData);
  // Two frames of a slightly opening mouth under a slowly turning head, alternated.
  ov::image::ImagePyramid pyramids[2];
  // Frame 0 pairs head pose 0.0 with mouth shape 0.2, frame 1 pairs 0.01 with 0.25. Each pose must
  // stay with the picture drawn from it, as track gets both under the same index.
  ov::projgeom::Euclidean3D<double> poses[2] = {posekit::test::lipHeadPose(0.0), posekit::test::lipHeadPose(0.01)};
  pyramids[0].setSourceImage(fullSizeFrame(poses[0], posekit::test::syntheticMouth({0.2})));
  pyramids[1].setSourceImage(fullSizeFrame(poses[1], posekit::test::syntheticMouth({0.25})));
  MouthV2 mouth;
  // These two steps use up the frames before the minimiser starts, so the first timed step is
  // already the third frame.
  for (int k = 0; k < 2; ++k)
    tracker.track(pyramids[k], poses[k], mouth);
  // The untimed steps ended on frame 1, so starting at 0 gives each timed step a different picture
  // from the step before: 0, 1, 0, 1.
  int k = 0;
  for (auto _ : state) {
    tracker.track(pyramids[k], poses[k], mouth);
    benchmark::DoNotOptimize(mouth);
    k ^= 1;
  }
  // Without this check, a run of cheaper steps that skipped the minimiser would be reported as if
  // it met the budget.
  if (!tracker.minimiserRan())
    state.SkipWithError("the minimiser did not run");
}
BENCHMARK(MouthTrackerStep)->Unit(benchmark::kMillisecond);

// One item is built before the loop and passed again on each pass, so anything a call leaves in it
// is still there for the next call.
void MouthProcessorUntrackedFrame(benchmark::State& state)
{
  Data data;
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe{CameraPack::SynchronizedCameraSet::CameraList{camera}};
  FaceTrackerPack::MouthProcessorV3 processor{pipe};
  auto video_frame = std::make_shared<CameraPack::VideoFrame>();
  video_frame->setSourceImage(fullSizeFrame(data.pose, data.neutral));
  video_frame->setReadOnly();
  auto item = VideoPipePack::VideoData::create(1);
  item->setVideoFrames({video_frame});
  const auto eod = item->engineOutputData();
  eod->addNewSubObject<ov::eod::TimingOutputData>(ov::eod::TimingOutputData::OBJECT_ID);
  // Each call returns the record it has just added, so the head tracker state goes inside the
  // engine state record, not beside it, and setState acts on that innermost record.
  eod->addNewSubObject<ov::eod::EngineStateOutputData>(ov::eod::EngineStateOutputData::OBJECT_ID)
      ->addNewSubObject<ov::eod::HeadTrackerStateOutputData>(ov::eod::HeadTrackerStateOutputData::OBJECT_ID)
      ->setState(3);
  ov::facesearch::setHeadPoseOfOutputData(*eod->ensureHeadOutputData(), data.pose);
  posekit::test::setLipLandmarks(*eod->ensureFaceOutputData(), data.neutral);
  for (auto _ : state)
    benchmark::DoNotOptimize(processor.processVideoData(item));
}
BENCHMARK(MouthProcessorUntrackedFrame)->Unit(benchmark::kMicrosecond);

// The eyebrow model as a resource of its own, whatever the build compiles in.
const char* const kEyebrowModel = ":/bench_eyebrow/eyebrowmodel.bin";

// The folder and file name given here together make the path in kEyebrowModel, so they have to
// change together. As in Data, started comes first so that the foundation is up before the model
// file is made.
struct EyebrowData
{
  EyebrowData()
      : started((ov::initializeFoundation(), true)),
        model_tree(QStringLiteral("/bench_eyebrow"), {{"eyebrowmodel.bin", posekit::test::syntheticEyebrowModelFile()}})
  {
    bench_support::pinToOneProcessor();
  }
  bool started;
  posekit::test::ResourceTree model_tree;
};

void EyebrowTrackerStep(benchmark::State& state)
{
  EyebrowData data;
  FaceTrackerPack::EyebrowPCATracker tracker{QString::fromLatin1(kEyebrowModel)};
  const posekit::test::BrowScene neutral;
  // The factor turns degrees into radians: 50 degrees is about 0.873. The same 5, 9 and angle are
  // passed to track below; keep the two calls in step.
  if (!tracker.initialise(*posekit::test::browSearchResult(neutral), 5, 9, 50.0 * 0.017453292519943295, true)) {
    state.SkipWithError("no initialisation");
    return;
  }
  // Two frames of slightly raised eyebrows under a slowly turning head, alternated.
  std::shared_ptr<Image> images[2];
  ov::projgeom::Euclidean3D<double> poses[2];
  // Pass 0 gives the unturned head with all shape values zero; pass 1 gives pose 0.01 and a first
  // shape value of 0.05.
  for (int k = 0; k < 2; ++k) {
    posekit::test::BrowScene scene;
    scene.pose = posekit::test::BrowScene::browHeadPose(0.01 * k);
    scene.shape = {0.05 * k, 0.0, 0.0, 0.0, 0.0};
    ov::image::ImagePyramid pyramid;
    pyramid.setSourceImage(posekit::test::drawnBrowImage(scene));
    // The pyramid ends with this pass, so the level is kept as an image object of its own, and
    // building the pyramid is not timed.
    images[k] = std::make_shared<Image>(*pyramid.grayImageAtLevel(1));
    poses[k] = scene.pose;
  }
  std::vector<ov::vector::dVector3> points[2];
  int k = 0;
  bool tracked = true;
  for (auto _ : state) {
    // The call to track stands left of && on purpose: with the operands swapped, one failed step
    // would short-circuit all later ones and the loop would time nothing. A single failure still
    // leaves tracked false to the end.
    tracked = tracker.track(*images[k], poses[k], 5, 9, 50.0 * 0.017453292519943295, 1, points[0], points[1]) && tracked;
    benchmark::DoNotOptimize(points);
    k ^= 1;
  }
  if (!tracked)
    state.SkipWithError("a step failed");
}
BENCHMARK(EyebrowTrackerStep)->Unit(benchmark::kMillisecond);

// The processor is first initialised on a frame made with 4, and then timed on one made with 3.
// The check between them makes sure that the time is that of an initialised processor.
void EyebrowProcessorUntrackedFrame(benchmark::State& state)
{
  EyebrowData data;
  auto camera = std::make_shared<testing_support::ScriptedCamera>(640, 480, ov::image::GRAY_8U, 30.0);
  testing_support::FakeVideoPipe pipe{CameraPack::SynchronizedCameraSet::CameraList{camera}};
  FaceTrackerPack::EyebrowProcessorV3 processor{pipe, kEyebrowModel};
  processor.processVideoData(posekit::test::drawnBrowFrame(posekit::test::BrowScene{}, 4, true));
  if (!processor.isInitialised()) {
    state.SkipWithError("no initialisation");
    return;
  }
  const auto item = posekit::test::drawnBrowFrame(posekit::test::BrowScene{}, 3);
  for (auto _ : state)
    benchmark::DoNotOptimize(processor.processVideoData(item));
}
BENCHMARK(EyebrowProcessorUntrackedFrame)->Unit(benchmark::kMicrosecond);

} // namespace
