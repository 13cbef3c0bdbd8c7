// Feeds arbitrary bytes, as a file, to the file camera's reading path: the
// file reader graph is built on the movie (probe, source stage with FFmpeg's
// demuxer and decoder, frame timing), played to its end on its streaming
// thread, sought to a frame, rewound and played again briefly. Every sample
// must hold a whole 24-bit frame of the graph's size, and is read to its last
// byte. Any input must end in samples or the graph's own errors: never a
// crash, a hang, an overrun, a data race or another exception.
//
// Seeds: the movies of MovieProbeSeeds/, MovieReaderSeeds/ and MovieAtomsSeeds/.

#include "fuzz/FuzzInputFile.h"
#include "posekit/diagnostics/UserMessage.h"
#include "posekit/foundation/FoundationStartup.h"
#include "posekit/videopipe/media/DirectShowError.h"
#include "posekit/videopipe/media/DirectShowFileReaderGraph.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <thread>

extern "C" void av_log_set_level(int level);

namespace {

using DirectShow::MediaSample;
using DirectShow::Private::DirectShowFileReaderGraph;

// A frame count no seed reaches, and the longest a play may take: the first to the end, the
// ones after a seek or rewind for a few frames. (A graph that stands at its end, a file
// without frame numbers that could not be sought, reports no second end when started.)
constexpr int kMaxSamples = 64;
constexpr auto kFirstPlay = std::chrono::seconds(2);
constexpr auto kLaterPlay = std::chrono::milliseconds(300);

class Receiver
{
public:
  explicit Receiver(std::int64_t frameBytes) : _frameBytes(frameBytes) {}

  void onSample(std::shared_ptr<MediaSample> sample, bool)
  {
    if (sample->size() < _frameBytes || (_frameBytes > 0 && sample->data() == nullptr))
      std::abort();
    unsigned sum = 0;
    for (std::int64_t i = 0; i < _frameBytes; ++i)
      sum += sample->data()[i];
    _checksum += sum;
    ++_samples;
  }

  int samples() const { return _samples; }

  ov::pattern::signalslot::Slot<void(std::shared_ptr<MediaSample>, bool)> slot{this, &Receiver::onSample};

private:
  const std::int64_t _frameBytes;
  std::atomic<int> _samples{0};
  std::atomic<unsigned> _checksum{0};
};

void play(DirectShowFileReaderGraph& graph, const Receiver& receiver, int samples,
          std::chrono::steady_clock::duration budget)
{
  graph.start();
  const auto until = std::chrono::steady_clock::now() + budget;
  while (!graph.isAtEnd() && receiver.samples() < samples && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  graph.stop();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  av_log_set_level(-8); // quiet: the demuxer's and decoders' complaints are expected here
  ov::initializeFoundation();
  Debug::setInteractive(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static posekit::fuzz::InputFile input;
  input.write(data, size);
  std::unique_ptr<Receiver> receiver;
  try {
    DirectShowFileReaderGraph graph(QString::fromStdString(input.path()), false, 2);
    const ov::vector::iVector2 frame = graph.format().size();
    const std::int64_t rowBytes = (std::int64_t{frame.x()} * 3 + 3) & ~std::int64_t{3};
    receiver = std::make_unique<Receiver>(rowBytes * frame.y());
    graph.mediaSampleSignal().connect(receiver->slot,
                                      ov::pattern::signalslot::policy::DirectConnection());
    play(graph, *receiver, kMaxSamples, kFirstPlay);
    (void)graph.numFrames();
    (void)graph.currentFrame();
    (void)graph.seekFrame(1);
    play(graph, *receiver, receiver->samples() + 2, kLaterPlay);
    graph.rewind();
    play(graph, *receiver, receiver->samples() + 2, kLaterPlay);
  } catch (const DirectShow::Private::DirectShowException&) {
  }
  return 0;
}
