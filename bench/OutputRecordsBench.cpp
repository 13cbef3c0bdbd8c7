// The per-frame cost of the output records: a typical frame's root record
// built through the factory and the accessors as the pipe and the trackers
// fill it (timing, engine state with the head-tracker state, one face set
// with head, 38 landmarks and eye closure, gaze and pupils), serialised and
// read back through the factory. Budget: under 20 µs per frame on one core.
// Then the two outlets: a frame logged into four output-data files, and a
// frame sent as one datagram to a receiver on 127.0.0.1.
#include "posekit/outputdata/EngineOutputData.h"
#include "posekit/outputdata/EngineOutputDataFileWriter.h"
#include "posekit/outputdata/SerializableFactory.h"
#include "posekit/outputdata/UdpSocket.h"
#include "posekit/outputdata/tests/TypicalFrame.h"

#include "platform/udpsocket/LoopbackReceiver.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace {

using namespace ov::eod;
using posekit::test::typicalFrame;

void BM_FrameBuild(benchmark::State& state)
{
  std::uint32_t n = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(typicalFrame(++n));
}
BENCHMARK(BM_FrameBuild);

void BM_FrameSerialize(benchmark::State& state)
{
  const auto frame = typicalFrame(1);
  std::vector<char> bytes;
  for (auto _ : state) {
    bytes.clear();
    frame->serialize(bytes);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_FrameSerialize);

void BM_FrameRead(benchmark::State& state)
{
  std::vector<char> bytes;
  typicalFrame(1)->serialize(bytes);
  const SerializableFactory& factory = SerializableFactory::instance();
  for (auto _ : state) {
    std::int32_t pos = 0;
    benchmark::DoNotOptimize(factory.newObject(bytes, pos));
  }
}
BENCHMARK(BM_FrameRead);

// The budgeted whole: build, serialise, read back and look up the head.
void BM_FrameBuildSerializeRead(benchmark::State& state)
{
  const SerializableFactory& factory = SerializableFactory::instance();
  std::vector<char> bytes;
  std::uint32_t n = 0;
  for (auto _ : state) {
    bytes.clear();
    typicalFrame(++n)->serialize(bytes);
    std::int32_t pos = 0;
    const auto back = std::static_pointer_cast<EngineOutputData>(factory.newObject(bytes, pos));
    benchmark::DoNotOptimize(back->headOutputData());
  }
}
BENCHMARK(BM_FrameBuildSerializeRead);

// The output-data logger's work per frame: head, face, timing and engine
// state records into their files through 32 KiB buffers.
void BM_FileWriterFrame(benchmark::State& state)
{
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("posekit-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  {
    io::EngineOutputDataFileWriter writer;
    writer.newLogFiles({10, 16, 40, 93}, ov::string::String(folder.string()), "", 32768);
    const auto frame = typicalFrame(1);
    for (auto _ : state)
      writer.write(*frame);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FileWriterFrame);

// The network logger's work per frame: serialise the root record and send it
// as one datagram.
void BM_UdpSendFrame(benchmark::State& state)
{
  platform::udpsocket::LoopbackReceiver receiver;
  io::UdpSocket socket(0, 65536, 65507);
  socket.connect(io::SocketAddress(receiver.port(), "127.0.0.1"));
  const auto frame = typicalFrame(1);
  std::vector<char> bytes;
  for (auto _ : state) {
    bytes.clear();
    frame->serialize(bytes);
    socket.send(bytes);
    receiver.receive(std::chrono::seconds(1));
  }
}
BENCHMARK(BM_UdpSendFrame);

} // namespace
