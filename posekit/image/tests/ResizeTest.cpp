// Resize: the interpolation values, the recorded homographies and their agreement with the
// pixels on every code and mode, the halving and general paths, regions, the work codes and
// their conversion methods, failures that leave the destination alone, and the event.

#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/RectangleHomography.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/ops/Interpolation.h"
#include "posekit/image/ops/Resize.h"
#include "posekit/image/primitives/SimdLevel.h"
#include "posekit/image/tests/ConvertTestSupport.h"
#include "posekit/image/tests/GeometryTestSupport.h"
#include "posekit/image/tests/ImageTypeTestSupport.h"
#include "posekit/image/tests/PixelTestSupport.h"
#include "posekit/numerics/tests/NumericsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace resize_test {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::iVector2;
using ops::InterpolationMode;
using posekit::test::EventRecorder;
using posekit::test::failureOf;
using posekit::test::preconditionText;
using posekit::test::readValue;
namespace geom = ov::image::ops::geom;

const char* const kMinSize = "src_size[0] >= min_size && src_size[1] >= min_size && "
                             "dst_size[0] >= min_size && dst_size[1] >= min_size";

const InterpolationMode kModes[] = {InterpolationMode::nn(), InterpolationMode::linear(),
                                    InterpolationMode::cubic(), InterpolationMode::super(),
                                    InterpolationMode::lanczos()};

dMatrix3x3 recorded(const ImageBase& image)
{
  return image.transformChain().l_H_p().forwardHomography();
}

void expectMatrixNear(const dMatrix3x3& a, const dMatrix3x3& b)
{
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      EXPECT_NEAR(a(i, j), b(i, j), 1e-12) << "element " << i << "," << j;
}

TEST(Interpolation, TableRoundTripsAndRefusesOtherValues)
{
  const int codes[] = {1, 2, 4, 8, 16};
  for (int v = 0; v < ops::INTERPOLATION_END; ++v) {
    const auto value = static_cast<ops::Interpolation>(v);
    EXPECT_EQ(ops::toInterpolationMode(value).interp(), codes[v]);
    EXPECT_EQ(ops::fromInterpolationMode(ops::toInterpolationMode(value)), value);
    EXPECT_EQ(kModes[v].interp(), codes[v]);
  }
  EXPECT_EQ(failureOf([] { ops::toInterpolationMode(ops::INTERPOLATION_END); }).message,
            preconditionText("interpolation < INTERPOLATION_END"));
  EXPECT_EQ(failureOf([] { ops::fromInterpolationMode(InterpolationMode(3)); }).message,
            preconditionText("false && \"Unknown InterpolationMode.interp() value\""));
}

TEST(ResizeHomography, FormsBySizeCodeAndRegion)
{
  const iRect2D whole(0, 0, 640, 480);
  // The halving kernel's pixel-centre form, x / 2 - 0.25.
  expectMatrixNear(geom::computeResizeHomography(GRAY_8U, whole, iVector2(320, 240),
                                                 InterpolationMode::linear()),
                   dMatrix3x3(0.5, 0, -0.25, 0, 0.5, -0.25, 0, 0, 1));
  // Any other mode or code: corner-aligned.
  expectMatrixNear(geom::computeResizeHomography(GRAY_8U, whole, iVector2(320, 240),
                                                 InterpolationMode::cubic()),
                   dMatrix3x3(319.0 / 639, 0, 0, 0, 239.0 / 479, 0, 0, 0, 1));
  expectMatrixNear(geom::computeResizeHomography(I420, whole, iVector2(320, 240),
                                                 InterpolationMode::linear()),
                   coords::computePixelGridHomography(whole, 320, 240));
  // A region at x = 8 misses the kernel's 16-byte rule: corner-aligned, with its offset.
  const iRect2D at8(8, 0, 632, 480);
  expectMatrixNear(geom::computeResizeHomography(GRAY_8U, at8, iVector2(316, 240),
                                                 InterpolationMode::linear()),
                   coords::computePixelGridHomography(at8, 316, 240));
  // BIT and GRAY_8S halve their work image, always at (0, 0): pixel-centre, with the offset.
  for (ImageCode code : {BIT, GRAY_8S})
    expectMatrixNear(geom::computeResizeHomography(code, at8, iVector2(316, 240),
                                                   InterpolationMode::linear()),
                     coords::computePixelCentreHomography(at8, 316, 240));
  // Equal sizes: the identity.
  expectMatrixNear(geom::computeResizeHomography(GRAY_16U, whole, iVector2(640, 480),
                                                 InterpolationMode::cubic()),
                   dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1));

  EXPECT_EQ(failureOf([] {
              geom::computeResizeHomography(GRAY_8U, iRect2D(0, 0, 1, 10), iVector2(4, 4),
                                            InterpolationMode::linear());
            }).message,
            preconditionText(kMinSize));
  const auto unknown = failureOf([] {
    geom::computeResizeHomography(static_cast<ImageCode>(13), iRect2D(0, 0, 4, 4), iVector2(2, 2),
                                  InterpolationMode::linear());
  });
  EXPECT_EQ(unknown.code, 999);
  EXPECT_EQ(unknown.message,
            "This feature is not yet implemented: resize not implemented for that imagecode");
}

// The camera-sized halving: the floor of every 2 x 2 mean, merged into the source's chain.
TEST(Resize, HalvingTakesTheFlooredBlockMeans)
{
  Image<GRAY_8U> src = posekit::test::randomGray(640, 480, 11);
  src.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)), false);
  Image<GRAY_8U> dst(iVector2(320, 240));
  geom::resize(src, dst, InterpolationMode::linear());
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const int sum = src.pixelAt(2 * x, 2 * y).get() + src.pixelAt(2 * x + 1, 2 * y).get() +
                      src.pixelAt(2 * x, 2 * y + 1).get() + src.pixelAt(2 * x + 1, 2 * y + 1).get();
      ASSERT_EQ(dst.pixelAt(x, y).get(), sum / 4) << x << "," << y;
    }
  ASSERT_EQ(dst.transformChain().chainedTransform2D().size(), 1u);
  expectMatrixNear(recorded(dst), dMatrix3x3(1, 0, -0.25, 0, 1, -0.25, 0, 0, 1));
}

// The kernel's 16-byte rule concerns the regions' x alone: camera memory shared with a step
// off the rule halves through the unaligned twin, with the pixels and the chain of an own
// copy.
TEST(Resize, HalvingOfSharedMemoryWithAnOddStep)
{
  const int step = 648;
  auto memory = std::make_shared<std::vector<unsigned char>>(std::size_t(step) * 480 + 64);
  auto* first = reinterpret_cast<unsigned char*>(
      (reinterpret_cast<std::uintptr_t>(memory->data()) + 31) & ~std::uintptr_t{31});
  posekit::test::Lcg lcg(3);
  for (int i = 0; i < step * 480; ++i)
    first[i] = static_cast<unsigned char>(lcg.next());
  Image<GRAY_8U> shared;
  shared.shareMemory(iVector2(640, 480), first, step, memory);
  const Image<GRAY_8U> own(shared);
  for (const iRect2D& roi : {iRect2D(0, 0, 640, 480), iRect2D(16, 2, 320, 240)}) {
    Image<GRAY_8U> a(iVector2(roi.cols() / 2, roi.rows() / 2));
    Image<GRAY_8U> b(a.size());
    geom::resize(shared, roi, a, InterpolationMode::linear());
    geom::resize(own, roi, b, InterpolationMode::linear());
    ASSERT_EQ(std::memcmp(a.rowPointer(0), b.rowPointer(0), std::size_t(a.stepBytes()) * a.rows()),
              0);
    expectMatrixNear(recorded(a), recorded(b));
    expectMatrixNear(recorded(a), coords::computePixelCentreHomography(roi, a.cols(), a.rows()));
  }
}

TEST(Resize, EqualSizesCopyEveryDirectCodeAndRecordTheIdentity)
{
  for (ImageCode code : {GRAY_8U, GRAY_16U, GRAY_32F, BGR_24U, RGB_24U}) {
    for (const InterpolationMode mode : kModes) {
      SCOPED_TRACE(testing::Message() << imageCodeName(code).toStdString() << " " << mode.interp());
      const auto src = ops::create::create(code, iVector2(9, 7));
      posekit::test::fillPattern(*src);
      const auto dst = ops::create::create(code, iVector2(9, 7));
      geom::resize(*src, *dst, mode);
      const std::int64_t row = ImagePlane::rowBytes(9, src->bitsPerPixel());
      for (int y = 0; y < 7; ++y)
        ASSERT_EQ(std::memcmp(src->rowPointer(y), dst->rowPointer(y), std::size_t(row)), 0) << y;
      expectMatrixNear(recorded(*dst), dMatrix3x3(1, 0, 0, 0, 1, 0, 0, 0, 1));
    }
  }
}

// The rule of the whole part: a linear ramp resampled by any code and mode shows, at every
// destination pixel, the ramp's value where the recorded chain maps that pixel back.
template <ImageCode C> void expectRampsLandWhereTheChainSays()
{
  const double scale = posekit::test::valueScale<C>();
  const double offset = posekit::test::valueOffset<C>();
  const auto ramp = [&](double x, double y) { return offset + scale * (10 + 5 * x + 3 * y); };
  // BIT holds an edge along the ramp's level line instead; only pixels clear of it count.
  const auto edge = [](double x, double y) { return 5 * x + 3 * y - 120; };
  const Image<C> src = posekit::test::imageOfValues<C>(32, 24, [&](int x, int y) {
    return C == BIT ? (edge(x, y) > 0 ? 1.0 : 0.0) : ramp(x, y);
  });
  // Extra tolerance of the work codes' conversions (YUV through BGR_24U).
  const double conversion = (C == YUY2 || C == I420) ? 2.0 : 0.0;
  const struct
  {
    InterpolationMode mode;
    double tolerance; // in 8-bit units of the ramp
  } modes[] = {{InterpolationMode::nn(), 4.5},
               {InterpolationMode::linear(), 1.5},
               {InterpolationMode::cubic(), 1.5},
               {InterpolationMode::super(), 3.5},
               {InterpolationMode::lanczos(), 2.0}};
  // Shrinking, halving (a kernel for GRAY_8U, BIT and GRAY_8S) and enlarging, of the whole
  // source and of a region off the 16-byte rule, which still halves on the work codes.
  const struct
  {
    iRect2D from;
    iVector2 to;
  } cases[] = {{src.rect(), iVector2(14, 10)},       {src.rect(), iVector2(16, 12)},
               {src.rect(), iVector2(46, 32)},       {iRect2D(8, 2, 24, 20), iVector2(12, 10)},
               {iRect2D(8, 2, 24, 20), iVector2(24, 10)}};
  for (const auto& c : cases) {
    const iVector2 size = c.to;
    for (const auto& m : modes) {
      SCOPED_TRACE(testing::Message() << imageCodeName(C).toStdString() << " from x " << c.from.x()
                                      << " to " << size[0] << "x" << size[1] << " mode "
                                      << m.mode.interp());
      Image<C> dst(size);
      geom::resize(src, c.from, dst, m.mode);
      const coords::HomographyTransform h = dst.transformChain().l_H_p();
      for (int y = 0; y < size[1]; ++y)
        for (int x = 0; x < size[0]; ++x) {
          const dVector2 p = h.doBwd(dVector2(x, y));
          const double value = readValue(dst, x, y);
          if (C == BIT) {
            if (std::fabs(edge(p.x(), p.y())) > 12) {
              ASSERT_EQ(value, edge(p.x(), p.y()) > 0 ? 1.0 : 0.0) << x << "," << y;
            }
          } else {
            ASSERT_NEAR(value, ramp(p.x(), p.y()), (m.tolerance + conversion) * scale)
                << x << "," << y << " maps to " << p.x() << "," << p.y();
          }
        }
    }
  }
}

TEST(Resize, EveryCodeAndModeIsTrueToItsChain)
{
  for (ImageCode code : posekit::test::kAllCodes)
    visitImageCode(code, [](auto c) { expectRampsLandWhereTheChainSays<decltype(c)::value>(); });
}

// Kernels, checked at positions of their own: nearest halves to even, the super-sampling
// average of whole footprints, and the fixed-point bilinear of GRAY_8U within 1 of the exact
// blend (and exact where the blend is an integer).
TEST(Resize, FiltersAtKnownPositions)
{
  // 4 onto 7 columns samples 0, 0.5, 1, ..., 3: the halves go to 0, 2, 2.
  const Image<GRAY_16U> four =
      posekit::test::imageOfValues<GRAY_16U>(4, 2, [](int x, int) { return 100 * (x + 1); });
  Image<GRAY_16U> seven(iVector2(7, 2));
  geom::resize(four, seven, InterpolationMode::nn());
  const double columns[] = {0, 0, 1, 2, 2, 2, 3};
  for (int x = 0; x < 7; ++x)
    EXPECT_EQ(readValue(seven, x, 0), 100 * (columns[x] + 1)) << x;

  // 13 onto 4 columns: footprints 3.25 wide about 0, 4, 8 and 12, clipped to the region.
  const Image<GRAY_32F> row =
      posekit::test::imageOfValues<GRAY_32F>(13, 2, [](int x, int) { return x * x; });
  Image<GRAY_32F> shrunk(iVector2(4, 2));
  geom::resize(row, shrunk, InterpolationMode::super());
  const auto area = [&](double lo, double hi) {
    double sum = 0;
    for (int i = 0; i < 13; ++i)
      sum += std::max(0.0, std::min(hi, i + 0.5) - std::max(lo, i - 0.5)) * i * i;
    return sum / (hi - lo);
  };
  EXPECT_NEAR(readValue(shrunk, 0, 0), area(-0.5, 1.625), 1e-4);
  EXPECT_NEAR(readValue(shrunk, 1, 0), area(4 - 1.625, 4 + 1.625), 1e-4);
  EXPECT_NEAR(readValue(shrunk, 3, 0), area(12 - 1.625, 12.5), 1e-4);

  const Image<GRAY_8U> gray = posekit::test::randomGray(37, 29, 8);
  for (const iVector2& size : {iVector2(42, 31), iVector2(11, 7), iVector2(73, 57)}) {
    Image<GRAY_8U> dst(size);
    geom::resize(gray, dst, InterpolationMode::linear());
    int exact = 0;
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        const double u = double(x) * 36 / (size[0] - 1);
        const double v = double(y) * 28 / (size[1] - 1);
        const int i = std::min(int(u), 35);
        const int j = std::min(int(v), 27);
        const double fx = u - i;
        const double fy = v - j;
        const auto p = [&](int a, int b) { return double(gray.pixelAt(a, b).get()); };
        const double blend = ((1 - fx) * p(i, j) + fx * p(i + 1, j)) * (1 - fy) +
                             ((1 - fx) * p(i, j + 1) + fx * p(i + 1, j + 1)) * fy;
        const double got = dst.pixelAt(x, y).get();
        ASSERT_LE(std::fabs(got - std::nearbyint(blend)), 1.0) << x << "," << y;
        exact += got == std::nearbyint(blend);
      }
    // Off by one only where the exact blend lies near a half: no bias.
    EXPECT_GT(exact, size[0] * size[1] * 3 / 4);
  }
}

// Catmull-Rom through every tap of a 4 x 4 neighbourhood, against the kernel written out.
TEST(Resize, CubicIsCatmullRomWithClampedTaps)
{
  const Image<GRAY_32F> src = posekit::test::imageOfValues<GRAY_32F>(
      6, 5, [](int x, int y) { return std::sin(x * 1.3) * 40 + y * y; });
  Image<GRAY_32F> dst(iVector2(11, 9));
  geom::resize(src, dst, InterpolationMode::cubic());
  const auto keys = [](double d) {
    d = std::fabs(d);
    return d <= 1 ? 1.5 * d * d * d - 2.5 * d * d + 1
           : d < 2 ? -0.5 * d * d * d + 2.5 * d * d - 4 * d + 2
                   : 0.0;
  };
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 11; ++x) {
      const double u = x * 5.0 / 10;
      const double v = y * 4.0 / 8;
      double sum = 0;
      for (int j = int(v) - 1; j <= int(v) + 2; ++j)
        for (int i = int(u) - 1; i <= int(u) + 2; ++i)
          sum += keys(u - i) * keys(v - j) *
                 readValue(src, std::clamp(i, 0, 5), std::clamp(j, 0, 4));
      ASSERT_NEAR(readValue(dst, x, y), sum, 1e-4) << x << "," << y;
    }
}

// A destination region: only its pixels change, the chain stays, and BGRA_32U writes alpha
// 255 inside the region alone.
TEST(Resize, ARegionLeavesTheRestOfTheDestination)
{
  const iRect2D roi(4, 2, 10, 6);
  const auto check = [&](ImageBase& dst, const std::vector<unsigned char>& before) {
    for (int y = 0; y < dst.rows(); ++y) {
      const int bytes = dst.bitsPerPixel() / 8;
      for (int b = 0; b < dst.cols() * bytes; ++b) {
        if (!roi.contains(iVector2(b / bytes, y))) {
          ASSERT_EQ(dst.rowPointer(y)[b], before[std::size_t(y) * dst.stepBytes() + b])
              << "byte " << b << " of row " << y;
        }
      }
    }
  };
  for (ImageCode code : {GRAY_8U, BGRA_32U, GRAY_8S, YUY2}) {
    SCOPED_TRACE(imageCodeName(code).toStdString());
    const auto src = ops::create::create(code, iVector2(30, 20));
    posekit::test::fillPattern(*src, 9);
    const auto dst = ops::create::create(code, iVector2(18, 12));
    posekit::test::fillPattern(*dst, 1);
    dst->appendTransform(coords::HomographyTransform(dVector2(3.0, 3.0), dVector2(1.0, 0.0)),
                         false);
    const coords::ImageTransformChain chain = dst->transformChain();
    std::vector<unsigned char> before(dst->rowPointer(0),
                                      dst->rowPointer(0) + std::size_t(dst->stepBytes()) * 12);
    geom::detail::resizeRegion(*src, iRect2D(2, 2, 20, 12), *dst, roi,
                               InterpolationMode::linear());
    check(*dst, before);
    EXPECT_TRUE(dst->transformChain().equals(chain));
    if (code != BGRA_32U)
      continue;
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 18; ++x)
        ASSERT_EQ(dst->rowPointer(y)[4 * x + 3],
                  roi.contains(iVector2(x, y)) ? 255
                                               : before[std::size_t(y) * dst->stepBytes() + 4 * x + 3]);
  }
  // A region of one column records nothing, so no size rule applies, even on a work code.
  const Image<BIT> bits = posekit::test::imageOfValues<BIT>(8, 8, [](int x, int) { return x % 2; });
  Image<BIT> narrow(iVector2(8, 8));
  ops::create::set<BIT>(false, narrow);
  geom::detail::resizeRegion(bits, bits.rect(), narrow, iRect2D(3, 0, 1, 8),
                             InterpolationMode::nn());
}

// BIT pixels go through GRAY_8U as 0 and 255 and come back set from 127: the block of two set
// pixels means 127 and stays set, the block of one means 63 and clears.
TEST(Resize, BitGoesThroughGrayAndBack)
{
  const Image<BIT> src = posekit::test::imageOfValues<BIT>(
      4, 4, [](int x, int y) { return y == 0 && x < 3 ? 1.0 : 0.0; });
  Image<BIT> dst(iVector2(2, 2));
  geom::resize(src, dst, InterpolationMode::linear());
  EXPECT_TRUE(dst.pixelAt(0, 0).get());
  EXPECT_FALSE(dst.pixelAt(1, 0).get());
  EXPECT_FALSE(dst.pixelAt(0, 1).get());
}

// The work codes' conversions: the scalings of GRAY_8S and GRAY_16S keep negative values, the
// casts of the 32- and 64-bit codes keep magnitudes (within float precision), and GRAY_64F
// keeps ordinary values, which a scaling of the double range would flush to 0.
TEST(Resize, WorkCodeConversionsKeepTheValues)
{
  const auto roundTrip = [](auto code, std::vector<double> values, double tolerance) {
    constexpr ImageCode C = decltype(code)::value;
    const int n = static_cast<int>(values.size());
    const Image<C> src =
        posekit::test::imageOfValues<C>(n, 2, [&](int x, int) { return values[std::size_t(x)]; });
    Image<C> dst(iVector2(n, 2));
    geom::resize(src, dst, InterpolationMode::linear());
    for (int x = 0; x < n; ++x)
      EXPECT_NEAR(readValue(dst, x, 1), values[std::size_t(x)], tolerance)
          << imageCodeName(C).toStdString() << " value " << values[std::size_t(x)];
  };
  roundTrip(std::integral_constant<ImageCode, GRAY_8S>{}, {-128, -1, 0, 127}, 0);
  roundTrip(std::integral_constant<ImageCode, GRAY_16S>{}, {-32768, -300, 5, 32767}, 0);
  roundTrip(std::integral_constant<ImageCode, GRAY_32S>{}, {-4000000, -7, 0, 4000000}, 0);
  roundTrip(std::integral_constant<ImageCode, GRAY_32U>{}, {0, 7, 16777216, 4e9}, 256);
  roundTrip(std::integral_constant<ImageCode, GRAY_64U>{}, {0, 12, 1e12}, 1e5);
  roundTrip(std::integral_constant<ImageCode, GRAY_64F>{}, {-1.5, 0.25, 12.5, 1e30}, 1e24);
  roundTrip(std::integral_constant<ImageCode, ARGB_32U>{}, {3, 200}, 0);
}

TEST(Resize, FailuresComeBeforeAnyPixelOrChainChange)
{
  const Image<GRAY_8U> src = posekit::test::randomGray(20, 10, 2);
  Image<GRAY_8U> thin(iVector2(1, 5));
  ops::create::set<GRAY_8U>(7, thin);
  thin.appendTransform(coords::HomographyTransform(dVector2(2.0, 2.0), dVector2(0.0, 0.0)), false);
  const coords::ImageTransformChain chain = thin.transformChain();
  EXPECT_EQ(failureOf([&] { geom::resize(src, thin, InterpolationMode::linear()); }).message,
            preconditionText(kMinSize));
  EXPECT_TRUE(thin.transformChain().equals(chain));
  for (int y = 0; y < 5; ++y)
    ASSERT_EQ(thin.pixelAt(0, y).get(), 7);

  Image<GRAY_8U> dst(iVector2(8, 8));
  EXPECT_EQ(failureOf([&] {
              geom::resize(src, iRect2D(15, 0, 10, 10), dst, InterpolationMode::linear());
            }).message,
            preconditionText("src_roi.isInside(src.rect()) && !dst.rect().isEmpty()"));
  Image<GRAY_8U> empty;
  EXPECT_EQ(failureOf([&] { geom::resize(src, empty, InterpolationMode::linear()); }).message,
            preconditionText("src_roi.isInside(src.rect()) && !dst.rect().isEmpty()"));
  EXPECT_EQ(failureOf([&] {
              geom::resize(src, src.rect(), dst, iRect2D(4, 4, 8, 8), InterpolationMode::nn());
            }).message,
            preconditionText("roi.isInside(image.rect())"));
  EXPECT_EQ(failureOf([&] { geom::resize(src, dst, InterpolationMode(32)); }).message,
            preconditionText("false && \"Unknown InterpolationMode.interp() value\""));

  const Image<GRAY_16U> deep(iVector2(4, 4));
  Image<GRAY_8U> gray(iVector2(4, 4));
  EXPECT_EQ(failureOf([&] {
              geom::resize(static_cast<const ImageBase&>(deep), static_cast<ImageBase&>(gray),
                           InterpolationMode::nn());
            }).message,
            preconditionText("src_base.imageCode() == dst_base.imageCode()"));
  posekit::test::UnknownCodeImage a(iVector2(4, 4));
  posekit::test::UnknownCodeImage b(iVector2(2, 2));
  EXPECT_EQ(failureOf([&] { geom::resize(a, b, InterpolationMode::nn()); }).code, 999);
}

TEST(Resize, RaisesOneEventWithThePublicInterpolation)
{
  const Image<GRAY_32F> src(iVector2(12, 10));
  Image<GRAY_32F> dst(iVector2(7, 6));
  EventRecorder recorder;
  geom::resize(src, iRect2D(1, 1, 9, 8), dst, InterpolationMode::cubic());
  ASSERT_EQ(recorder.kinds(), std::vector<int>{5});
  const auto& e = recorder.events()[0];
  EXPECT_EQ(e.image, &dst);
  EXPECT_EQ(e.extra1, reinterpret_cast<std::intptr_t>(&src));
  EXPECT_EQ(e.extra2, ops::INTERPOLATION_CUBIC);
  EXPECT_EQ((std::vector<std::intptr_t>{e.extra3, e.extra4, e.extra5, e.extra6}),
            (std::vector<std::intptr_t>{9, 8, 7, 6}));
}

// The portable twins of the halvings and of the general path give the vector paths' pixels.
TEST(Resize, ScalarAndVectorPathsAgree)
{
  const Image<GRAY_8U> src = posekit::test::randomGray(333, 97, 4);
  const struct
  {
    iRect2D from;
    iVector2 to;
  } cases[] = {{iRect2D(0, 0, 332, 96), iVector2(166, 48)},
               {iRect2D(0, 0, 333, 96), iVector2(333, 48)},
               {iRect2D(16, 1, 316, 96), iVector2(158, 96)},
               {iRect2D(0, 0, 333, 97), iVector2(120, 50)},
               // the detectors' scales: shrinking by less than two, widths off the lane count
               {iRect2D(0, 0, 333, 97), iVector2(291, 85)},
               {iRect2D(5, 3, 101, 61), iVector2(93, 57)},
               // enlarging, the narrowest sources and fewer columns than a vector
               {iRect2D(0, 0, 40, 30), iVector2(97, 71)},
               {iRect2D(2, 2, 2, 40), iVector2(13, 9)},
               {iRect2D(0, 0, 333, 2), iVector2(150, 3)},
               {iRect2D(7, 7, 9, 9), iVector2(5, 7)}};
  for (const auto& c : cases) {
    Image<GRAY_8U> fast(c.to);
    geom::resize(src, c.from, fast, InterpolationMode::linear());
    Image<GRAY_8U> slow(c.to);
    {
      ov::image::primitives::ForceScalarSimdLevel scalar;
      geom::resize(src, c.from, slow, InterpolationMode::linear());
    }
    for (int y = 0; y < c.to[1]; ++y)
      ASSERT_EQ(std::memcmp(fast.rowPointer(y), slow.rowPointer(y), std::size_t(c.to[0])), 0) << y;
    expectMatrixNear(recorded(fast), recorded(slow));
  }
}

} // namespace resize_test
