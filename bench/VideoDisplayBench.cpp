// The video display as the pipe's display processor feeds it, offscreen, on one processor:
// setImage of a 640 x 480 BGR_24U frame with 20 overlay shapes and one paint of a 640 x 480
// QPainter display; and the choice of the image to show from a pyramid holding three images.
// Budgets: under 5 ms for the frame and its paint; under 20 us for the choice.

#include "posekit/image/Image.h"
#include "posekit/imagetransform/ImagePyramid.h"
#include "posekit/videodisplay/DisplayImageSelection.h"
#include "posekit/videodisplay/VideoDisplayQt.h"
#include "posekit/videopipe/OverlayData.h"

#include "PinToOneProcessor.h"

#include <QApplication>
#include <QPixmap>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using ov::vector::iVector2;

QApplication& application()
{
  static int argc = 1;
  static char name[] = "VideoDisplayBench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

std::shared_ptr<ov::image::Image<ov::image::BGR_24U>> frame(int cols, int rows)
{
  auto image = std::make_shared<ov::image::Image<ov::image::BGR_24U>>(iVector2(cols, rows));
  for (int y = 0; y < rows; ++y) {
    unsigned char* row = image->rowPointer(y);
    for (int x = 0; x < 3 * cols; ++x)
      row[x] = static_cast<unsigned char>(x + y);
  }
  return image;
}

void BM_SetImageAndPaint640x480(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  application();
  videoLib::VideoDisplayQt display(640, 480);
  const auto image = frame(640, 480);
  auto list = std::make_shared<videoLib::OverlayData>();
  for (int i = 0; i < 20; ++i) {
    const float x = static_cast<float>(20 + (i * 37) % 560);
    const float y = static_cast<float>(20 + (i * 53) % 400);
    if (i % 2)
      list->addCross({x, y}, 0xFF00FF00, 1.0f);
    else
      list->addSegment({x, y}, {x + 40, y + 25}, 0xFFFF0000, 1.0f);
  }
  const videoLib::VideoDisplayInterface::OverlayVector overlays{list};
  QPixmap target(640, 480);
  for (auto _ : state) {
    display.setImage(image, overlays, false);
    display.render(&target);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SetImageAndPaint640x480)->Unit(benchmark::kMicrosecond);

void BM_SelectDisplayImage(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  ov::image::ImagePyramid pyramid;
  pyramid.setSourceImage(frame(640, 480));
  pyramid.image(ov::image::GRAY_8U, iVector2(0, 0), 1);
  pyramid.image(ov::image::GRAY_8U, iVector2(1, 1), 1);
  const std::vector<ov::image::ImageCode> gray{ov::image::GRAY_8U};
  const std::vector<ov::image::ImageCode> colour{ov::image::BGR_24U};
  for (auto _ : state)
    benchmark::DoNotOptimize(videoLib::selectDisplayImage(pyramid, iVector2(320, 240), gray, colour, false, false));
}
BENCHMARK(BM_SelectDisplayImage)->Unit(benchmark::kMicrosecond);

} // namespace
