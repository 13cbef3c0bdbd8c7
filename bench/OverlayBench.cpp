// Overlay lists as the pipe makes and the displays paint them, for every frame: one list
// built, filled with 100 mixed shapes (segments, rectangles, crosses, circles, texts,
// filled polygons and polylines) and destroyed; and that list painted onto a 640 x 480
// image. The process pins itself to one processor first.
// Budgets: under 50 us to build, fill and destroy; under 2 ms to paint.

#include "posekit/foundation/PooledAllocation.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/videopipe/OverlayData.h"

#include "PinToOneProcessor.h"

#include <QGuiApplication>
#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using ov::vector::fVector2;

void fill(videoLib::OverlayData& list)
{
  videoLib::OverlayTextStyle style;
  for (int i = 0; i < 100; ++i) {
    const float x = static_cast<float>(20 + (i * 37) % 560);
    const float y = static_cast<float>(20 + (i * 53) % 400);
    switch (i % 7) {
    case 0: list.addSegment({x, y}, {x + 40, y + 25}, 0xFF00FF00, 1.0f); break;
    case 1: list.addRect(ov::geom::iRect2D(static_cast<int>(x), static_cast<int>(y), 30, 20), 0xFFFF0000, 1.0f); break;
    case 2: list.addCross({x, y}, 0xFF0000FF, 1.0f); break;
    case 3: list.addCircle({x, y}, {24, 16}, 0xFFFFFF00, 1.0f); break;
    case 4:
      style.position = {x, y};
      list.addText("42.0 mm", style, 0xFF00FF00);
      break;
    case 5: list.addPolygon({{x, y}, {x + 30, y}, {x + 35, y + 20}, {x + 10, y + 30}, {x - 5, y + 15}}, true, true, 0x30FF0000, 1.0f); break;
    default:
      list.addPolyline({{x, y}, {x + 5, y + 8}, {x + 10, y + 3}, {x + 15, y + 9}, {x + 20, y + 2}, {x + 25, y + 7}},
                       true, 0xFF00FFFF, 1.0f);
    }
  }
}

void BM_OverlayListFillAndDestroy(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  for (auto _ : state) {
    auto list = std::allocate_shared<videoLib::OverlayData>(ov::memory::PoolAllocator<videoLib::OverlayData>());
    fill(*list);
    benchmark::DoNotOptimize(list->size());
  }
}
BENCHMARK(BM_OverlayListFillAndDestroy);

void BM_OverlayListPaint640x480(benchmark::State& state)
{
  bench_support::pinToOneProcessor();
  // The texts need Qt's fonts: an application on the offscreen platform.
  static int argc = 1;
  static char name[] = "OverlayBench";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QGuiApplication application(argc, argv);

  videoLib::OverlayData list;
  fill(list);
  ov::image::coords::ImageTransformChain chain;
  chain.appendTransform(ov::image::coords::HomographyTransform(ov::vector::dVector2(1.0, 1.0),
                                                               ov::vector::dVector2(0.0, 0.0)),
                        false);
  QImage image(640, 480, QImage::Format_RGB32);
  image.fill(0xFF000000);
  for (auto _ : state) {
    list.paint(image, chain, 1.0f);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OverlayListPaint640x480)->Unit(benchmark::kMicrosecond);

} // namespace
