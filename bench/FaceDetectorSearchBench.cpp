// The level-0 face detector's search over a run of 640 x 480 frames in steady
// state (the frame-result cache full, the face built and followed), on one
// core: a cascade of a trained one's size (9 stages of 3 to 50 rectangle
// features on a 24 x 24 window, each passing about half the windows of a
// textured background), a pinhole lens of focal length 600 pixels, one drawn
// face on that background, the default depth grid.
//
//   FrameScanOneRoll   the full-frame scan with the roll constrained to 0°. Budget: under
//                      15 ms a frame.
//   FrameScanAllRolls  the scan over all rolls of the default roll grid (no budget).
//   SearchOneRoll      search in steady state, roll 0°: the scan, then the segmentation of
//                      every cached frame's raw results and the faces (no budget; on this
//                      background the cascade accepts about one window in 500, so the
//                      segmentation sees thousands of raw results a frame and dominates).
//   UpdateOneFace      update around the drawn face alone (no budget).
//
// Counters: the raw results of the newest frame and the faces found.

#include "posekit/facedetection/FaceDetector.h"
#include "posekit/facedetection/OpenMpThreadCounts.h"
#include "posekit/facedetection/SearchGrid.h"
#include "posekit/facedetection/tests/support/DetectorTestBundles.h"
#include "posekit/facedetection/tests/support/DrawnFrames.h"
#include "posekit/facedetection/tests/support/SchematicFaces.h"
#include "posekit/facedetection/tests/support/SearchBenchModel.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/imagetransform/VideoFrame.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

using namespace ov::facedetection::test;
using ov::image::GRAY_8U;
using ov::image::Image;
using ov_ks_fsv2::facedetector::FaceDetector;

constexpr int kCols = 640;
constexpr int kRows = 480;
constexpr double kFocal = 600.0;

/// A detector of the bench bundle on one core, and the frames of a face that moves a little to
/// and fro, up times 1/30 s apart.
class Run
{
public:
  explicit Run(bool one_roll) : _detector(ov::string::String(kSearchBenchBundleList))
  {
    ov_ks_fsv2::omp_threads_face_detector_search.setRequested(1);
    ov_ks_fsv2::omp_threads_face_detector_search_frames.setRequested(1);
    ov_ks_fsv2::omp_threads_segmentation.setRequested(1);
    if (one_roll) {
      ov::facesearch::FaceSearcherConstraints constraints;
      constraints.c_roll_deg = ov::facesearch::dRange(0.0, 0.0);
      _detector.setConstraints(constraints);
    }
    // A face about 80 pixels wide, drawn at the grid depth nearest that.
    const auto flat = drawnImage(kCols, kRows, flatBackground, kFocal);
    const std::vector<double> depths =
        ov_ks_fsv2::facedetector::computeCZs(*flat, {}, {}, searchBenchLevel0Model().depth_ratio,
                                             ov::facesearch::kDefaultSearchFarEnd);
    double z = depths.front();
    for (double d : depths)
      if (std::fabs(d - kSchematicFaceSize * kFocal / 80) <
          std::fabs(z - kSchematicFaceSize * kFocal / 80))
        z = d;
    _face_pixel = faceCentrePixel(SchematicFace{ov::vector::dVector3(0.1, -0.05, z), 0.0}, kCols,
                                  kRows, kFocal);
    for (int i = 0; i < 4; ++i) {
      const SchematicFace face{ov::vector::dVector3(0.1 + 0.004 * i, -0.05, z), 0.0};
      _images.push_back(schematicFaceImage(kCols, kRows, {face}, benchBackground, kFocal));
    }
  }

  std::vector<FaceDetector::FramePtr> nextFrame()
  {
    ++_number;
    const auto& image = _images[_number % 4 < 2 ? _number % 4 : 4 - _number % 4];
    return {videoFrame(_number, ov::timer::PreciseTimeValue(_number / 30.0), image)};
  }

  /// Fills the cache and builds the face.
  void warmUp()
  {
    for (int i = 0; i < 12; ++i)
      _detector.search(nextFrame(), _state);
  }

  /// Keeps of the state's faces the one nearest the drawn face.
  void keepDrawnFace()
  {
    auto& faces = _state.face_results;
    auto distance = [&](const ov_ks_fsv2::facedetector::FaceResult& f) {
      const ov::vector::dVector3 t = f.pose.translation();
      return std::hypot(kFocal * t.x() / t.z() + (kCols - 1) / 2.0 - _face_pixel.x(),
                        kFocal * t.y() / t.z() + (kRows - 1) / 2.0 - _face_pixel.y());
    };
    if (faces.empty())
      return;
    const auto nearest =
        std::min_element(faces.begin(), faces.end(),
                         [&](const auto& a, const auto& b) { return distance(a) < distance(b); });
    faces = {*nearest};
  }

  FaceDetector& detector() { return _detector; }
  FaceDetector::SearchState& state() { return _state; }

private:
  DetectorTestBundleFolder _folder;
  FaceDetector _detector;
  std::vector<std::shared_ptr<Image<GRAY_8U>>> _images;
  FaceDetector::SearchState _state;
  std::uint32_t _number = 0;
  ov::vector::dVector2 _face_pixel;
};

void report(benchmark::State& state, Run& run)
{
  const auto& frame_results = run.state().frame_results;
  state.counters["raw_results"] =
      frame_results.empty() ? 0.0 : static_cast<double>(frame_results.back().raw_results.size());
  state.counters["faces"] = static_cast<double>(run.state().face_results.size());
}

void frameScan(benchmark::State& state, bool one_roll)
{
  ov::initializeFoundation();
  Run run(one_roll);
  ov_ks_fsv2::facedetector::FrameResult frame_result;
  for (auto _ : state) {
    const auto frames = run.nextFrame();
    run.detector().searchFrame(frames, frame_result);
  }
  state.counters["raw_results"] = static_cast<double>(frame_result.raw_results.size());
}

void FrameScanOneRoll(benchmark::State& state)
{
  frameScan(state, true);
}
BENCHMARK(FrameScanOneRoll)->Unit(benchmark::kMillisecond);

void FrameScanAllRolls(benchmark::State& state)
{
  frameScan(state, false);
}
BENCHMARK(FrameScanAllRolls)->Unit(benchmark::kMillisecond);

/// One run for the steady-state benchmarks, warmed up once.
Run& warmRun()
{
  static Run& run = []() -> Run& {
    ov::initializeFoundation();
    static Run r(true);
    r.warmUp();
    return r;
  }();
  return run;
}

void SearchOneRoll(benchmark::State& state)
{
  Run& run = warmRun();
  for (auto _ : state) {
    const auto frames = run.nextFrame();
    benchmark::DoNotOptimize(run.detector().search(frames, run.state()));
  }
  report(state, run);
}
BENCHMARK(SearchOneRoll)->Unit(benchmark::kMillisecond)->Iterations(2);

void UpdateOneFace(benchmark::State& state)
{
  Run& run = warmRun();
  run.keepDrawnFace();
  const FaceDetector::SearchState built = run.state();
  for (auto _ : state) {
    const auto frames = run.nextFrame();
    // A face lost by the update is searched for again, as the face searcher does.
    if (run.state().face_results.empty())
      run.state() = built;
    benchmark::DoNotOptimize(run.detector().update(frames, run.state()));
  }
  report(state, run);
}
BENCHMARK(UpdateOneFace)->Unit(benchmark::kMillisecond);

} // namespace
