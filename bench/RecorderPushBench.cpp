// The recorders' pushing side, one 640 x 480 GRAY_8U image a push, on one core
// (run under taskset -c 0). Budgets:
// - pushImages into a recording QuickTime recorder, on the pushing thread: under 20 us;
// - the same into a recording Windows Media recorder (uncompressed AVI chain): under 50 us;
// - the QuickTime worker writing one frame (a push, then the wait until the worker has
//   written it): under 2 ms.
// The recordings go to a temporary folder that is removed afterwards; each benchmark runs
// a fixed number of pushes, so that the files stay small.

#include "posekit/diagnostics/ThreadRegistry.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/ops/Create.h"
#include "posekit/videopipe/recording/DirectShowRecorder.h"
#include "posekit/videopipe/recording/QuickTimeRecorder.h"

#include <QString>
#include <QStringList>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

constexpr int kCols = 640;
constexpr int kRows = 480;
constexpr int kPushes = 600;

void startUp()
{
  static const bool started = [] {
    ov::initializeFoundation();
    Debug::setInteractive(false);
    Thread::ThreadRegistryHolder::instance().registerMainThread();
    return true;
  }();
  static_cast<void>(started);
}

/// A fresh temporary folder, removed with the object.
class Folder
{
public:
  Folder()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "pk_recorder_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()))
      _path = pattern;
  }
  ~Folder()
  {
    std::error_code ignored;
    std::filesystem::remove_all(_path, ignored);
  }
  QString file(const char* name) const { return QString::fromStdString((_path / name).string()); }

private:
  std::filesystem::path _path;
};

std::vector<std::shared_ptr<const ov::image::ImageBase>> onePush()
{
  auto image = ov::image::ops::create::create(ov::image::GRAY_8U, ov::vector::iVector2(kCols, kRows));
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kCols; ++x)
      image->rowPointer(y)[x] = static_cast<unsigned char>(x + y);
  return {image};
}

const CameraPack::VideoFormat kFormat(ov::image::GRAY_8U, 30.0, kCols, kRows);

template <class Recorder>
void pushInto(benchmark::State& state)
{
  startUp();
  Folder folder;
  Recorder recorder(kFormat, 1);
  QStringList files;
  if (recorder.startRecording(folder.file("take.avi"), files, -1, false, false, false) <= 0) {
    state.SkipWithError("the recording did not start");
    return;
  }
  const auto images = onePush();
  for (auto _ : state) {
    if (!recorder.pushImages(images)) {
      state.SkipWithError("a push was refused");
      break;
    }
  }
  recorder.stopRecording(2147483647);
  recorder.waitTillIdle(-1);
}

void BM_QuickTimeRecorderPush(benchmark::State& state)
{
  pushInto<CameraPack::QuickTimeRecorder>(state);
}
BENCHMARK(BM_QuickTimeRecorderPush)->Iterations(kPushes)->Unit(benchmark::kMicrosecond);

void BM_DirectShowRecorderPush(benchmark::State& state)
{
  pushInto<CameraPack::DirectShowRecorder>(state);
}
BENCHMARK(BM_DirectShowRecorderPush)->Iterations(kPushes)->Unit(benchmark::kMicrosecond);

void BM_QuickTimeWorkerWritesOneFrame(benchmark::State& state)
{
  startUp();
  Folder folder;
  CameraPack::QuickTimeRecorder recorder(kFormat, 1);
  QStringList files;
  if (recorder.startRecording(folder.file("take.avi"), files, -1, false, false, false) <= 0) {
    state.SkipWithError("the recording did not start");
    return;
  }
  const auto images = onePush();
  int written = 0;
  for (auto _ : state) {
    recorder.pushImages(images);
    ++written;
    while (recorder.numFramesRecorded() < written)
      std::this_thread::yield();
  }
  recorder.stopRecording(2147483647);
  recorder.waitTillIdle(-1);
}
BENCHMARK(BM_QuickTimeWorkerWritesOneFrame)->Iterations(kPushes)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
