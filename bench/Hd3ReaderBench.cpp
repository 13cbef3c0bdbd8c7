// Raw 12-bit sequence reading: readNextImage of 640 x 480 frames (k = 1,
// s = 16) from a file in the page cache, looping, and the 12-to-8-bit
// conversion of one such frame on its own.

#include "posekit/cameras/VideoFrame.h"
#include "posekit/videopipe/HD3Reader.h"
#include "posekit/videopipe/HD3Stream.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace {

constexpr int width = 640;
constexpr int height = 480;

std::filesystem::path writeSequence(int frames)
{
  const auto path = std::filesystem::temp_directory_path() /
                    ("pk_hd3_bench_" + std::to_string(::getpid()) + ".hd3");
  std::vector<char> header(708, 0);
  header[544] = 1;
  header[545] = 1;
  const auto put32 = [&header](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
      header[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put32(548, width);
  put32(552, height);
  header[584] = 16;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::vector<char> skipped(496 + 12 + 16, 0);
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint16_t>((i * 7) % 4096);
  for (int f = 0; f < frames; ++f) {
    out.write(skipped.data(), static_cast<std::streamsize>(skipped.size()));
    out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(2 * pixels.size()));
  }
  return path;
}

void BM_Hd3ReadNextImage(benchmark::State& state)
{
  const auto path = writeSequence(16);
  {
    VideoSourcePack::HD3Reader reader(QString::fromStdString(path.string()), 4);
    reader.setLoop(true);
    reader.start();
    for (auto _ : state) {
      auto frame = reader.readNextImage({});
      benchmark::DoNotOptimize(frame);
    }
    reader.stop();
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_Hd3ReadNextImage)->Unit(benchmark::kMillisecond);

void BM_Hd3Convert12To8(benchmark::State& state)
{
  std::vector<std::uint16_t> pixels(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = static_cast<std::uint16_t>((i * 7) % 4096);
  std::vector<std::uint8_t> out(pixels.size());
  for (auto _ : state) {
    for (int y = 0; y < height; ++y)
      VideoSourcePack::detail::convert12To8(pixels.data() + static_cast<std::size_t>(y) * width,
                                            out.data() + static_cast<std::size_t>(y) * width, width);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Hd3Convert12To8)->Unit(benchmark::kMicrosecond);

} // namespace
