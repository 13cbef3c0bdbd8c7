// Frames of a 640 x 480 movie through the general movie reader: decoding on the
// graph's streaming thread, the conversion to bitmap rows and the copy into the
// reader's pooled image, all on one core. An H.264 movie with B-frames and a
// rawvideo AVI, each read through once before the figures start; at the end of
// a pass the reader rewinds outside the timing.

#include "bench/PinToOneProcessor.h"
#include "platform/movie/testing/TestMovieWriter.h"
#include "posekit/cameras/VideoFrame.h"
#include "posekit/videopipe/DirectShowReader.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

using platform::movie::testing::TestMovieRecipe;

// The movies live in a folder of their own while the program runs.
struct BenchMovies
{
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("pk_movie_reader_bench_" + std::to_string(::getpid()));
  BenchMovies() { std::filesystem::create_directories(dir); }
  ~BenchMovies() { std::filesystem::remove_all(dir); }

  std::string write(const std::string& name, TestMovieRecipe recipe)
  {
    recipe.path = (dir / name).string();
    recipe.width = 640;
    recipe.height = 480;
    platform::movie::testing::writeTestMovie(recipe);
    return recipe.path;
  }
};

BenchMovies& movies()
{
  static BenchMovies folder;
  return folder;
}

void readFrames(benchmark::State& state, const std::string& path, int frames)
{
  bench_support::pinToOneProcessor();
  VideoSourcePack::DirectShowReader reader(QString::fromStdString(path), 3);
  reader.start();
  const VideoSourcePack::ImageConversion none;
  int read = 0;
  for (auto _ : state) {
    if (read == frames) {
      state.PauseTiming();
      reader.rewind();
      read = 0;
      state.ResumeTiming();
    }
    const auto frame = reader.readNextImage(none);
    if (!frame) {
      state.SkipWithError("no frame");
      break;
    }
    benchmark::DoNotOptimize(frame.get());
    ++read;
  }
  reader.stop();
}

void BM_MovieReaderH264BFrames(benchmark::State& state)
{
  TestMovieRecipe recipe;
  recipe.container = "mp4";
  recipe.codec = "libx264";
  recipe.bFrames = true;
  recipe.frames = 250;
  static const std::string path = movies().write("h264.mp4", recipe);
  readFrames(state, path, recipe.frames);
}
BENCHMARK(BM_MovieReaderH264BFrames)->Unit(benchmark::kMillisecond);

void BM_MovieReaderRawAvi(benchmark::State& state)
{
  TestMovieRecipe recipe;
  recipe.codec = "rawvideo";
  recipe.frames = 50;
  static const std::string path = movies().write("raw.avi", recipe);
  readFrames(state, path, recipe.frames);
}
BENCHMARK(BM_MovieReaderRawAvi)->Unit(benchmark::kMillisecond);

} // namespace
