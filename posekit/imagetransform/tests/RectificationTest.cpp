// Rectification: the method chosen for each kind of chain, the square-pixel sizes, the
// map's single build and its reuse, clamped coordinates, neutral YUV chroma, and the round
// trip that ties every rectified pixel's ray to the source pixel it was sampled from, for
// source chains with an empty 2-D list, a half-size scaling, a crop and a mirror.

#include "posekit/imagetransform/Rectification.h"

#include "posekit/image/ChainedTransform2D.h"
#include "posekit/image/ChainedTransform3D.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageEvent.h"
#include "posekit/image/tests/ImageTestSupport.h"
#include "posekit/imagetransform/UndistortRadial.h"
#include "posekit/imagetransform/tests/GeometryTestSupport.h"
#include "posekit/numerics/MatrixOps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace rectification_test {

using namespace ov::image;
using ov::matrix::dMatrix3x3;
using ov::vector::dVector2;
using ov::vector::dVector3;
using ov::vector::iVector2;
using posekit::test::cameraMatrix;
using posekit::test::failureOf;
using posekit::test::lensChain;
using posekit::test::patternImage;
using posekit::test::preconditionText;
using posekit::test::samePixels;
using posekit::test::withStep;
namespace geom = ov::image::ops::geom;

// The principal point used with this size is the image centre, (63 / 2, 47 / 2), and equal focal
// lengths make the pixels square, so no axis has to shrink.
const iVector2 kSize(64, 48);
const dMatrix3x3 kK = cameraMatrix(60.0, 60.0, 31.5, 23.5);

// Takes the chain by value and changes that copy. The transform gives the chain a 3-D part, which
// rectification has to carry over to the result.
coords::ImageTransformChain posed(coords::ImageTransformChain chain)
{
  chain.setWorldToCameraTransform(ov::geom::Transform3DParameters(1, 0, 0, 0, 0.1, -0.2, 0.5));
  return chain;
}

// Names the four ways an image can be rectified; kMap is the one that fills the caller's
// RectificationMap.
enum class Path { kSquare, kWarp, kRadial, kMap };

// An undistorted chain goes to kSquare, or to kWarp if it has skew. Distortion goes to kRadial
// when the coefficients have the form (1, 0, k1) or (1, 0, k1, 0, k2), the pixels are square and
// there is neither skew nor a 2-D step. The remaining cases fall through to the map.
TEST(Rectification, ChoosesTheMethodInOrder)
{
  // Halves the size with pixel centres kept in place: source columns 0 and 1 meet at 0.5, and 0.5
  // * 0.5 - 0.25 = 0 is the centre of the first small pixel.
  const dMatrix3x3 half(0.5, 0.0, -0.25, 0.0, 0.5, -0.25, 0.0, 0.0, 1.0);
  struct Case
  {
    const char* what;
    coords::ImageTransformChain chain;
    Path path;
  };
  // Several cases sit just beside the radial form. A fourth coefficient of 1e-12 is enough to
  // leave it, and so is a list of four or six coefficients whose extra ones are zero, so both the
  // values and the length of the list count.
  const Case cases[] = {
      {"a plain pinhole", posed(lensChain(kK)), Path::kSquare},
      {"skew without distortion", lensChain(cameraMatrix(60.0, 60.0, 31.5, 23.5, 9.0)), Path::kWarp},
      {"(1, 0, k1)", posed(lensChain(kK, {1.0, 0.0, -0.1})), Path::kRadial},
      {"(1, 0, k1, 0, k2)", lensChain(kK, {1.0, 0.0, -0.1, 0.0, 0.02}), Path::kRadial},
      {"c3 = 1e-12", lensChain(kK, {1.0, 0.0, -0.1, 1e-12, 0.02}), Path::kMap},
      {"four coefficients", lensChain(kK, {1.0, 0.0, -0.1, 0.0}), Path::kMap},
      {"six coefficients", lensChain(kK, {1.0, 0.0, -0.1, 0.0, 0.02, 0.0}), Path::kMap},
      {"a 2-D transform", withStep(lensChain(kK, {1.0, 0.0, -0.1}), half), Path::kMap},
      {"skew with a projective 2-D step (no affine warp samples it)",
       withStep(lensChain(cameraMatrix(60.0, 60.0, 31.5, 23.5, 9.0)),
                dMatrix3x3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0005, 0.0, 1.0)),
       Path::kMap},
      {"distortion and skew", lensChain(cameraMatrix(60.0, 60.0, 31.5, 23.5, 9.0), {1.0, 0.0, -0.1}),
       Path::kMap},
      {"distortion and oblong pixels", lensChain(cameraMatrix(60.0, 70.0, 31.5, 23.5), {1.0, 0.0, -0.1}),
       Path::kMap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto src = patternImage(GRAY_8U, kSize, 1, c.chain);
    Image<GRAY_8U> dst;
    geom::RectificationMap map;
    geom::rectify(*src, dst, &map);
    EXPECT_TRUE(dst.transformChain().isRectified());
    // The map passed in stays empty unless the map path was taken, which makes it the witness for
    // the choice.
    EXPECT_EQ(map.isEmpty(), c.path != Path::kMap);
    switch (c.path) {
    // The focal lengths are equal, so nothing is resized and the pixels come through unchanged;
    // the chain is the source's with its 2-D part folded in.
    case Path::kSquare: {
      EXPECT_TRUE(samePixels(dst, *src));
      EXPECT_TRUE(dst.transformChain().equals(
          geom::detail::foldTransformsIntoProjection(src->transformChain())));
      break;
    }
    case Path::kRadial: {
      Image<GRAY_8U> radial;
      geom::undistortRadialImageBase(*src, radial);
      EXPECT_TRUE(samePixels(dst, radial));
      EXPECT_TRUE(dst.transformChain().equals(radial.transformChain()));
      break;
    }
    // Compares the chain alone; where the warp samples the source is checked in
    // RoundTripOfTheWarpPath.
    case Path::kWarp:
      EXPECT_TRUE(dst.transformChain().equals(
          geom::detail::computeRectifyingHomography(*src).chain));
      break;
    case Path::kMap:
      EXPECT_EQ(dst.size(), map.size());
      EXPECT_TRUE(dst.transformChain().equals(map.transformChain()));
      break;
    }
  }
}

// The ratio is the vertical focal length over the horizontal one. Above 1 the rows are divided by
// it, below 1 the columns are multiplied by it, so neither axis grows: 101 rows at ratio 2 give
// 50.5 and then 50, and 101 columns at 0.5 give the same.
TEST(Rectification, SquarePixelsShrinkOneAxisRoundingHalfToEven)
{
  struct Case
  {
    iVector2 size;
    double ratio;
    iVector2 expected;
  };
  const Case cases[] = {
      {iVector2(40, 101), 2.0, iVector2(40, 50)},  // 50.5 rows to the even 50
      {iVector2(40, 103), 2.0, iVector2(40, 52)},  // 51.5 to 52
      {iVector2(101, 40), 0.5, iVector2(50, 40)},  // 50.5 columns to 50
      {iVector2(101, 40), 1.0, iVector2(101, 40)}, // square already
  };
  for (const Case& c : cases)
    EXPECT_EQ(geom::detail::squarePixelSize(c.size, c.ratio), c.expected);

  // Pixels twice as wide as high halve the rows, and the other way round the columns.
  const auto wide = patternImage(GRAY_8U, iVector2(40, 101), 2, lensChain(cameraMatrix(100, 200, 20, 50)));
  EXPECT_NEAR(geom::detail::pixelAspectRatio(*wide), 2.0, 1e-12);
  Image<GRAY_8U> dst;
  geom::rectify(*wide, dst, nullptr);
  EXPECT_EQ(dst.size(), iVector2(40, 50));
  EXPECT_TRUE(dst.transformChain().isRectified());
  const auto tall = patternImage(GRAY_8U, iVector2(101, 40), 2, lensChain(cameraMatrix(200, 100, 50, 20)));
  geom::rectifySquare(*tall, dst);
  EXPECT_EQ(dst.size(), iVector2(50, 40));
  EXPECT_TRUE(dst.transformChain().isRectified());
  // A destination of another pixel type is refused, with the same precondition text from both
  // entry points.
  Image<GRAY_16U> deep;
  EXPECT_EQ(failureOf([&] { geom::rectifySquare(*tall, deep); }).message,
            preconditionText("src_base.imageCode() == dst_base.imageCode()"));
  EXPECT_EQ(failureOf([&] { geom::rectify(*tall, deep, nullptr); }).message,
            preconditionText("src_base.imageCode() == dst_base.imageCode()"));
}

// Without lens distortion a 2-D step can be multiplied into the camera matrix: the step used here
// turns focal length 60 into 30 and the principal point (31.5, 23.5) into (18.75, 12.75). The two
// rigid transforms become one, and the folded chain must still send a world point to the same
// pixel.
TEST(Rectification, FoldingKeepsTheThreeDimensionalListWithRigidRunsMerged)
{
  coords::ImageTransformChain chain = lensChain(kK);
  chain.setName(ov::string::String("camera 2"));
  chain.prependTransform3D(coords::EuclideanTransform3D(ov::geom::Transform3DParameters(1, 0, 0, 0, 1, 0, 0)), false);
  chain.prependTransform3D(coords::EuclideanTransform3D(ov::geom::Transform3DParameters(1, 0, 0, 0, 0, 2, 0)), false);
  chain = withStep(chain, dMatrix3x3(0.5, 0.0, 3.0, 0.0, 0.5, 1.0, 0.0, 0.0, 1.0));
  const coords::ImageTransformChain folded = geom::detail::foldTransformsIntoProjection(chain);
  EXPECT_EQ(folded.name(), chain.name());
  EXPECT_EQ(folded.chainedTransform3D().size(), 1u);
  EXPECT_TRUE(folded.chainedTransform2D().isEmpty());
  EXPECT_FALSE(folded.hasLensDistortion());
  const dVector3 w(0.3, -0.1, 4.0);
  const dVector2 a = folded.p_from_w(w);
  const dVector2 b = chain.p_from_w(w);
  EXPECT_NEAR(a.x(), b.x(), 1e-9);
  EXPECT_NEAR(a.y(), b.y(), 1e-9);
}

// Lives outside the test because countTables receives nothing but the event. It is atomic since
// the hook can run on both threads at once.
std::atomic<int> g_tableImages{0};

void countTables(const detail::ImageEvent* e)
{
  // The source and the outputs are 8-bit, so among the images of this test the float ones are the
  // map's tables. Empty images are left out by the column check. Relaxed order is enough because
  // the count is read after both joins.
  if (e->event == 0 && e->imageCode == GRAY_32F && e->cols > 0)
    g_tableImages.fetch_add(1, std::memory_order_relaxed);
}

// Four coefficients force the map path. Both threads share one empty map but write to separate
// outputs, so the build is the place where they meet; a second build would raise the count to 4.
TEST(Rectification, TwoThreadsBuildOneMapOnce)
{
  const auto src = patternImage(GRAY_8U, kSize, 3, lensChain(kK, {1.0, 0.0, -0.1, 0.0}));
  const auto map = std::make_shared<geom::RectificationMap>();
  Image<GRAY_8U> a;
  Image<GRAY_8U> b;
  g_tableImages = 0;
  // Set after the source exists and before the threads start, and put back after they have ended,
  // so no event of this test reaches the counter outside that span.
  const auto previous = detail::setImageEventHook(&countTables);
  std::thread first([&] { geom::rectify(*src, a, map.get()); });
  std::thread second([&] { geom::rectify(*src, b, map.get()); });
  first.join();
  second.join();
  detail::setImageEventHook(previous);
  EXPECT_EQ(g_tableImages.load(), 2); // the two tables of one build
  EXPECT_TRUE(samePixels(a, b));
  EXPECT_FALSE(map->isEmpty());
  // A built map is not built again.
  const Image<GRAY_32F>* table = &map->xMap();
  // The second image has another size and another lens, so a rebuild would have to replace the
  // tables.
  map->build(*patternImage(GRAY_8U, iVector2(20, 10), 0, lensChain(kK, {1.0, 0.0, 0.3, 0.0})));
  EXPECT_EQ(&map->xMap(), table);
}

// The map was built for a 64 x 48 source and is then applied to a 32 x 24 one. Its coordinates are
// not rescaled, so the output keeps 64 x 48 and many positions point beyond the small image.
TEST(Rectification, AMapUsedOnAnotherSizeKeepsItsOwnSizeAndCoordinates)
{
  const geom::RectificationMap map(*patternImage(GRAY_8U, kSize, 4, lensChain(kK, {1.0, 0.0, 0.2, 0.0})));
  ASSERT_EQ(map.size(), kSize);
  const auto small = patternImage(GRAY_8U, iVector2(32, 24), 5, lensChain(kK, {1.0, 0.0, 0.2, 0.0}));
  Image<GRAY_8U> dst;
  geom::rectify(*small, dst, const_cast<geom::RectificationMap*>(&map));
  EXPECT_EQ(dst.size(), kSize);
  for (int y = 0; y < kSize[1]; ++y)
    for (int x = 0; x < kSize[0]; ++x) {
      const float mx = map.xMap().pixelAt(x, y).get();
      const float my = map.yMap().pixelAt(x, y).get();
      // Checks the positions past the last column or row, which must come out as 0. Positions
      // inside the small image are not compared here.
      if (mx >= 32.0f || my >= 24.0f) {
        ASSERT_EQ(dst.pixelAt(x, y).get(), 0) << x << "," << y; // beyond the small image
      }
    }
}

TEST(Rectification, ClampedCoordinatesReadTheBorder)
{
  // Strong pincushion: the rectified corners look past the source's edges.
  const coords::ImageTransformChain chain = lensChain(kK, {1.0, 0.0, 0.6, 0.0});
  // With a constant source, any blend of real pixels gives 77 again, while a pixel filled with 0
  // for a position outside would stand out.
  Image<GRAY_8U> src(kSize);
  for (int y = 0; y < kSize[1]; ++y)
    for (int x = 0; x < kSize[0]; ++x)
      src.pixelAt(x, y).set(77);
  src.setImageTransformChain(chain);
  geom::RectificationMap map;
  Image<GRAY_8U> dst;
  geom::rectify(src, dst, &map);
  int clamped = 0;
  for (int y = 0; y < dst.rows(); ++y)
    for (int x = 0; x < dst.cols(); ++x) {
      const float mx = map.xMap().pixelAt(x, y).get();
      const float my = map.yMap().pixelAt(x, y).get();
      // The limits are the last column and row, 63 and 47. For scale, a ray through the source's
      // corner has a squared radius of about 0.429, so the lens stretches it by 1 + 0.6 * 0.429 =
      // 1.257 and lands near x = -8.1, which has to be pulled back to 0.
      ASSERT_TRUE(mx >= 0.0f && mx <= 63.0f && my >= 0.0f && my <= 47.0f);
      // Adds one per pixel, even in a corner where two of the conditions hold.
      clamped += mx == 0.0f || mx == 63.0f || my == 0.0f || my == 47.0f;
      ASSERT_EQ(dst.pixelAt(x, y).get(), 77) << x << "," << y;
    }
  // Without a clamped coordinate the test would pass and show nothing.
  EXPECT_GT(clamped, 0);
}

TEST(Rectification, YuvImagesComeOutWithNeutralChroma)
{
  // Three coefficients lead to the radial method and four to the map, so both are run for each of
  // the two YUV layouts. No map is passed, so the map path has to manage without one from the
  // caller.
  for (const auto& coeffs : {std::vector<double>{1.0, 0.0, -0.1}, std::vector<double>{1.0, 0.0, -0.1, 0.0}})
    for (ImageCode code : {YUY2, I420}) {
      SCOPED_TRACE(imageCodeName(code).toStdString() + " " + std::to_string(coeffs.size()));
      const auto src = patternImage(code, kSize, 6, lensChain(kK, coeffs));
      // Created empty, since rectify gives the destination its size; the pixel type has to match
      // the source beforehand.
      const auto dst = ops::create::create(code, iVector2(0, 0));
      geom::rectify(*src, *dst, nullptr);
      EXPECT_TRUE(dst->transformChain().isRectified());
      for (int y = 0; y < dst->rows(); ++y)
        for (int x = 0; x < dst->cols(); ++x) {
          const auto yuv = code == YUY2 ? static_cast<const Image<YUY2>&>(*dst).pixelAt(x, y).get()
                                        : static_cast<const Image<I420>&>(*dst).pixelAt(x, y).get();
          ASSERT_EQ(yuv[1], 128);
          ASSERT_EQ(yuv[2], 128);
        }
    }
}

// Builds that fail at two different stages must both leave a map that counts as empty and can be
// built again.
TEST(Rectification, AFailedBuildLeavesTheMapEmpty)
{
  // A 2-D list that is not a homography fails before the tables are made.
  coords::ImageTransformChain shear = lensChain(kK, {1.0, 0.0, -0.1});
  shear.appendTransform(posekit::test::ShearSquare2D(), false);
  geom::RectificationMap map;
  EXPECT_EQ(failureOf([&] { map.build(*patternImage(GRAY_8U, kSize, 0, shear)); }).code, 1203);
  EXPECT_TRUE(map.isEmpty());
  // A projective step whose horizon crosses the lens image at x = 2 fails while the tables are
  // filled (the camera and the four-coefficient identity polynomial are exact there).
  const coords::ImageTransformChain horizon =
      withStep(lensChain(cameraMatrix(1.0, 1.0, 0.0, 0.0), {1.0, 0.0, 0.0, 0.0}),
               dMatrix3x3(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 1.0, 0.0, -2.0));
  // The step's third row is (1, 0, -2), so its divisor is x - 2 and becomes 0 at x = 2, inside the
  // 8 x 4 image.
  EXPECT_EQ(failureOf([&] { map.build(*patternImage(GRAY_8U, iVector2(8, 4), 0, horizon)); }).code,
            1203);
  // Tables that were partly filled must not remain, or a later rectify would take them for a
  // finished map.
  EXPECT_TRUE(map.isEmpty());
  EXPECT_EQ(map.size(), iVector2(0, 0));
  // The next build tries again.
  map.build(*patternImage(GRAY_8U, kSize, 0, lensChain(kK, {1.0, 0.0, -0.1})));
  // An earlier failure is not remembered: the same object accepts a proper build.
  EXPECT_FALSE(map.isEmpty());
}

// Source chains of a 320 x 240 camera with oblong pixels and a lens distortion, seen through
// no 2-D step, a half-size scaling, a crop and a left-right mirror.
struct SourceView
{
  const char* what;
  // Takes pixels of the full camera image to pixels of the view; size below is the size of that
  // view.
  dMatrix3x3 step;
  iVector2 size;
};

// The crop moves pixel (40, 30) to the origin, and the mirror sends column x to 319 - x, so
// columns 0 and 319 change places. The half-size step turns 320 x 240 into 160 x 120.
const SourceView kViews[] = {
    {"an empty 2-D list", ov::matrix::ops::identityMatrix<dMatrix3x3>(), iVector2(320, 240)},
    {"a half-size scaling", dMatrix3x3(0.5, 0.0, -0.25, 0.0, 0.5, -0.25, 0.0, 0.0, 1.0), iVector2(160, 120)},
    {"a crop", dMatrix3x3(1.0, 0.0, -40.0, 0.0, 1.0, -30.0, 0.0, 0.0, 1.0), iVector2(200, 150)},
    {"a left-right mirror", dMatrix3x3(-1.0, 0.0, 319.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0), iVector2(320, 240)},
};

coords::ImageTransformChain viewChain(const SourceView& view, const dMatrix3x3& K,
                                      const std::vector<double>& coeffs)
{
  coords::ImageTransformChain chain = posed(lensChain(K, coeffs));
  // The identity is not appended, because the first view is meant to have an empty 2-D list and
  // not a list holding an identity.
  return view.step == ov::matrix::ops::identityMatrix<dMatrix3x3>() ? chain : withStep(chain, view.step);
}

// The source pixel a rectified pixel's ray lands on.
dVector2 sourcePixelOfRay(const coords::ImageTransformChain& source,
                          const coords::ImageTransformChain& rectified, const dVector2& x)
{
  // Goes from the rectified pixel to its ray in the camera frame, then through the source's lens
  // and 2-D steps to a pixel. This relies on both chains having the same camera frame.
  return source.p_from_c(rectified.c_dir_p(x));
}

// These five coefficients have the radial form, but focal lengths of 300 and 330 make the pixels
// oblong, so even the view without a 2-D step goes through the map. The map's coordinates are then
// compared with those found from the two chains, which do not use the tables.
TEST(Rectification, RoundTripOfTheMapPath)
{
  const dMatrix3x3 K = cameraMatrix(300.0, 330.0, 160.0, 120.0);
  for (const SourceView& view : kViews) {
    SCOPED_TRACE(view.what);
    const auto src = patternImage(GRAY_8U, view.size, 7, viewChain(view, K, {1.0, 0.0, -0.2, 0.0, 0.05}));
    geom::RectificationMap map;
    Image<GRAY_8U> dst;
    geom::rectify(*src, dst, &map);
    ASSERT_FALSE(map.isEmpty());
    const coords::ImageTransformChain& rectified = dst.transformChain();
    EXPECT_TRUE(rectified.isRectified());
    EXPECT_TRUE(rectified.chainedTransform2D().isEmpty());
    // The single entry is the pose added by posed().
    EXPECT_EQ(rectified.chainedTransform3D().size(), 1u);
    int checked = 0;
    for (int y = 0; y < dst.rows(); y += 7)
      for (int x = 0; x < dst.cols(); x += 7) {
        const double mx = map.xMap().pixelAt(x, y).get();
        const double my = map.yMap().pixelAt(x, y).get();
        // A clamped coordinate no longer agrees with its ray, so positions within a pixel of the
        // border are skipped.
        if (mx < 1.0 || my < 1.0 || mx > view.size[0] - 2.0 || my > view.size[1] - 2.0)
          continue; // clamped
        const dVector2 p = sourcePixelOfRay(src->transformChain(), rectified, dVector2(x, y));
        ASSERT_NEAR(p.x(), mx, 1e-3) << x << "," << y;
        ASSERT_NEAR(p.y(), my, 1e-3) << x << "," << y;
        ++checked;
      }
    // Guards against a rectification so far off that nearly every position is skipped.
    EXPECT_GT(checked, 100);
  }
}

// The warp path (skew, no distortion) samples the source where the rectified chain says: two
// float images holding their own column and row come out holding the positions sampled.
TEST(Rectification, RoundTripOfTheWarpPath)
{
  // The last argument is the skew, which together with the missing distortion selects the warp.
  const dMatrix3x3 K = cameraMatrix(300.0, 330.0, 160.0, 120.0, 40.0);
  for (const SourceView& view : kViews) {
    SCOPED_TRACE(view.what);
    const coords::ImageTransformChain chain = viewChain(view, K, {});
    // Interpolating between pixels that hold their own column number gives back the sampled x,
    // fractions included; the row image does the same for y.
    const posekit::test::CoordinateImages source = posekit::test::coordinateImages(view.size, chain);
    Image<GRAY_32F> sx;
    Image<GRAY_32F> sy;
    // Both images carry the same chain and size, so they are warped alike and sx's chain serves
    // for both below.
    geom::rectify(source.columns, sx, nullptr);
    geom::rectify(source.rows, sy, nullptr);
    EXPECT_TRUE(sx.transformChain().isRectified());
    int checked = 0;
    for (int y = 0; y < sx.rows(); y += 5)
      for (int x = 0; x < sx.cols(); x += 5) {
        const double px = sx.pixelAt(x, y).get();
        const double py = sy.pixelAt(x, y).get();
        if (px < 1.0 || py < 1.0 || px > view.size[0] - 2.0 || py > view.size[1] - 2.0)
          continue; // not sampled, or at the clamped edge
        const dVector2 p = sourcePixelOfRay(chain, sx.transformChain(), dVector2(x, y));
        ASSERT_NEAR(p.x(), px, 1e-3) << x << "," << y;
        ASSERT_NEAR(p.y(), py, 1e-3) << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 100);
  }
}

} // namespace rectification_test
