// Many threads asking one pyramid for levels at once: every level is made once per
// generation, everyone gets the same image for the same level, and nothing deadlocks.

#include "posekit/imagetransform/ImagePyramid.h"

#include "posekit/image/ImageEvent.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <random>
#include <tuple>
#include <vector>

namespace image_pyramid_concurrency_test {

using namespace ov::image;
using ov::vector::dVector2;
using ov::vector::iVector2;

// Counts, per destination image, the steps (event 5) and conversions (event 7) that wrote it.
class BuildCounter
{
public:
  // The hook is a static function that finds its counter through s_active, so the pointer is set
  // before the hook is installed. There is a single pointer, so only one counter may exist at a
  // time.
  BuildCounter()
  {
    s_active.store(this);
    _previous = detail::setImageEventHook(&BuildCounter::hook);
  }
  ~BuildCounter()
  {
    // The earlier hook is put back before the pointer is cleared, the reverse of construction.
    detail::setImageEventHook(_previous);
    s_active.store(nullptr);
  }
  BuildCounter(const BuildCounter&) = delete;
  BuildCounter& operator=(const BuildCounter&) = delete;

  std::map<const ImageBase*, int> take()
  {
    std::lock_guard<std::mutex> lock(_mutex);
    // Hands the counts over and leaves an empty map, so each generation counts from zero.
    return std::exchange(_builds, {});
  }

private:
  static void hook(const detail::ImageEvent* e)
  {
    BuildCounter* self = s_active.load();
    if (self == nullptr || (e->event != 5 && e->event != 7))
      return;
    // Events may come from several client threads at once.
    std::lock_guard<std::mutex> lock(self->_mutex);
    ++self->_builds[e->image];
  }

  static inline std::atomic<BuildCounter*> s_active{nullptr};
  detail::ImageEventHook _previous = nullptr;
  std::mutex _mutex;
  std::map<const ImageBase*, int> _builds;
};

constexpr std::array<ImageCode, 4> kCodes{GRAY_8U, GRAY_32F, BGR_24U, GRAY_16U};
constexpr int kMinLevel = -2;
constexpr int kMaxLevel = 6; // of 160 x 120
constexpr int kThreads = 8;
// Four codes and 9 x 9 levels make 324 different requests. The 8 clients send about 4800 image
// requests (6 in 10 of 8000), so many of them ask for the same level.
constexpr int kRequests = 1000;

using Request = std::tuple<ImageCode, int, int>; // code, level columns, level rows

// Owning the image keeps its address from being reused before the client's list is compared.
struct Handed
{
  Request request;
  std::shared_ptr<const ImageBase> image;
};

std::vector<Handed> client(const ImagePyramid& pyramid, unsigned seed)
{
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> level(kMinLevel, kMaxLevel);
  std::uniform_int_distribution<int> code(0, static_cast<int>(kCodes.size()) - 1);
  std::uniform_int_distribution<int> kind(0, 9);
  std::vector<Handed> handed;
  for (int i = 0; i < kRequests; ++i) {
    // The braces fix the order of the draws: code, columns, rows. A seed thus repeats the same
    // requests, while thread timing still varies.
    const Request r{kCodes[static_cast<unsigned>(code(rng))], level(rng), level(rng)};
    const iVector2 at(std::get<1>(r), std::get<2>(r));
    // Kinds 0 to 3 mix in queries whose results are ignored; 4 to 9, six in ten, ask for an image
    // and keep it.
    switch (kind(rng)) {
    case 0:
      pyramid.hasImage(std::get<0>(r), at);
      break;
    case 1:
      pyramid.transformChainAtLevel(std::get<0>(r), at);
      break;
    case 2: {
      iVector2 found;
      pyramid.sizeToLevel(pyramid.sizeAtLevel(at), found);
      break;
    }
    case 3:
      pyramid.smallestImage(std::get<0>(r), dVector2(0.06, 0.06), 0.5, iVector2(20, 20));
      break;
    default:
      handed.push_back({r, pyramid.image(std::get<0>(r), at)});
    }
  }
  return handed;
}

TEST(ImagePyramidConcurrency, OneBuildPerLevelAndGenerationUnderManyClients)
{
  ImagePyramid pyramid;
  pyramid.setGenerateMethod(ImagePyramid::GENERATE_GAUSS5X5);
  BuildCounter counter;
  for (int generation = 0; generation < 2; ++generation) {
    SCOPED_TRACE(generation);
    auto source = ops::create::create(GRAY_8U, iVector2(160, 120));
    posekit::test::fillPattern(*source, generation * 31);
    source->setImageTransformChain(
        coords::ImageTransformChain(coords::LensParameters(200, 200, 80, 60, 0, 0, 160, 120)));
    pyramid.setSourceImage(source);
    // Discards what was counted while the source was made and set, leaving only what the clients
    // cause.
    counter.take();

    std::vector<std::future<std::vector<Handed>>> clients;
    // launch::async forces real threads; a deferred task would make wait_for below return
    // deferred, not ready. The seeds are 0 to 7, then 100 to 107.
    for (int t = 0; t < kThreads; ++t)
      clients.push_back(std::async(std::launch::async, client, std::cref(pyramid),
                                   static_cast<unsigned>(100 * generation + t)));
    for (auto& c : clients) {
      if (c.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::fputs("image pyramid clients did not finish: deadlock\n", stderr);
        // Aborts because leaving the test would destroy the futures, and the destructor of a
        // std::async future waits for its task, so a deadlock would hang the run.
        std::abort();
      }
    }
    std::map<Request, const ImageBase*> first;
    for (auto& c : clients)
      for (const Handed& h : c.get()) {
        // emplace keeps the first image seen for a request; later ones must have the same address.
        const auto [it, inserted] = first.emplace(h.request, h.image.get());
        EXPECT_EQ(it->second, h.image.get()) << "two images for one level";
      }
    ASSERT_FALSE(first.empty());

    // Every valid entry was written exactly once in this generation, and nothing else was
    // built (a second build of a level would have written an image the cache does not hold).
    const std::map<const ImageBase*, int> builds = counter.take();
    int cached = 0;
    for (ImageCode code : kCodes)
      for (int x = kMinLevel; x <= kMaxLevel; ++x)
        for (int y = kMinLevel; y <= kMaxLevel; ++y) {
          // Asked first because image() would make a missing level, and the build counts have
          // already been taken.
          if (!pyramid.hasImage(code, iVector2(x, y)))
            continue;
          const ImageBase* image = pyramid.image(code, iVector2(x, y)).get();
          // The source was supplied by the test, so it has no build to look for.
          if (image == source.get())
            continue;
          ++cached;
          const auto it = builds.find(image);
          EXPECT_TRUE(it != builds.end() && it->second == 1)
              << imageCodeName(code).toStdString() << " (" << x << ", " << y << ")";
        }
    EXPECT_EQ(builds.size(), static_cast<std::size_t>(cached));
    // Levels handed out must still be held once all clients are done.
    for (const auto& [request, image] : first)
      EXPECT_TRUE(pyramid.hasImage(std::get<0>(request),
                                   iVector2(std::get<1>(request), std::get<2>(request))));
  }
}

} // namespace image_pyramid_concurrency_test
