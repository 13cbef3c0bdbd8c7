// The CPU renderers on small synthetic sources whose pixels tell their place:
// pixel (y, x) of an image is (x, y, tag). The output is the source's width
// and twice its height, so the scaling is the identity and output rows 2y and
// 2y + 1 are row y of the image and of the synthesised view.

#include "parallaxa/VX_CPU.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cpu_renderer_test {

using parallaxa::VX_CPU;

constexpr unsigned char kTag = 0x5A;
// Not zero and different from kTag, so padding read as image or depth shows up as 238.
constexpr unsigned char kPadding = 0xEE;

std::int64_t stride(std::int64_t w)
{
  return ((3 * w + 3) / 4) * 4;
}

// Bytes in a row of an 8-bit depth map, one byte a sample: w 9 gives 12, where the 24-bit stride
// gives 28.
std::int64_t stride8(std::int64_t w)
{
  return ((w + 3) / 4) * 4;
}

using DepthOf = std::function<int(int y, int x)>;

DepthOf constantDepth(int d)
{
  return [d](int, int) { return d; };
}

// A buffer of 24-bit rows whose padding bytes are marked.
struct Buffer
{
  int width;
  int height;
  std::vector<unsigned char> bytes;

  Buffer(int w, int h)
      : width(w), height(h), bytes(static_cast<std::size_t>(stride(w) * h), kPadding)
  {
  }
  // Goes by the padded stride, not 3 * width, and checks no bounds. With width 7 a row is 24
  // bytes, so pixel (1, 0) starts at byte 24.
  unsigned char* pixel(int y, int x) { return &bytes[std::size_t(y * stride(width) + 3 * x)]; }
};

// Writes coordinates relative to the image, not to the buffer, so the expected pixels are the same
// in each layout. They identify a pixel only while w and h stay within 256.
void drawImage(Buffer& b, int firstRow, int firstColumn, int w, int h, unsigned char tag)
{
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = b.pixel(firstRow + y, firstColumn + x);
      p[0] = static_cast<unsigned char>(x);
      p[1] = static_cast<unsigned char>(y);
      p[2] = tag;
    }
}

// The depth goes into channel 0 alone; the zeros in the other two would read as the farthest depth
// if a renderer took the wrong channel.
void drawDepth(Buffer& b, int firstRow, int firstColumn, int w, int h, const DepthOf& depth)
{
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned char* p = b.pixel(firstRow + y, firstColumn + x);
      p[0] = static_cast<unsigned char>(depth(y, x));
      p[1] = p[2] = 0;
    }
}

// An 8-bit depth map; the row's padding samples continue the row's last depth.
std::vector<unsigned char> depthMap(int w, int h, const DepthOf& depth)
{
  // For w 10 a row holds 12 samples, and samples 10 and 11 repeat the depth of column 9.
  std::vector<unsigned char> map(static_cast<std::size_t>(stride8(w) * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < stride8(w); ++x)
      map[std::size_t(y * stride8(w) + x)] =
          static_cast<unsigned char>(depth(y, std::min(x, w - 1)));
  return map;
}

// One renderer of a technique with an image of w × h and its depth in the
// technique's layout, and its output.
class Source
{
public:
  // Adding 24 to the technique index gives the CPU types 24 to 26. The constructor only fills the
  // buffers; the renderer has no source until set().
  Source(int technique, int w, int h, const DepthOf& depth, unsigned char tag = kTag)
      : technique_(technique), w_(w), h_(h),
        renderer_(2, static_cast<E_DRIVER_TYPE>(24 + technique), code_)
  {
    if (technique == 0) {
      // Side by side: one buffer of double width, image in the left half and depth in the right.
      buffers_.emplace_back(2 * w, h);
      drawImage(buffers_[0], 0, 0, w, h, tag);
      drawDepth(buffers_[0], 0, w, w, h, depth);
    } else if (technique == 1) {
      // Stacked: one buffer of double height, with the depth above the image.
      buffers_.emplace_back(w, 2 * h);
      drawDepth(buffers_[0], 0, 0, w, h, depth);
      drawImage(buffers_[0], h, 0, w, h, tag);
    } else {
      // Separate: a 24-bit image buffer and an 8-bit depth map with its own stride.
      buffers_.emplace_back(w, h);
      drawImage(buffers_[0], 0, 0, w, h, tag);
      map_ = depthMap(w, h, depth);
    }
  }

  // The pointers lead into this object's own buffers, so the Source must outlive their use. The
  // image comes before the depth map, as the separate technique expects.
  std::vector<unsigned char*> pointers()
  {
    std::vector<unsigned char*> out{buffers_[0].bytes.data()};
    if (technique_ == 2)
      out.push_back(map_.data());
    return out;
  }

  void set()
  {
    // setTexture takes a non-const reference, so the list has to be a named variable.
    std::vector<unsigned char*> p = pointers();
    set(p);
  }
  void set(std::vector<unsigned char*>& p)
  {
    // The size handed over is that of the whole buffer, not of the image. For a 10 × 3 image it is
    // 20 × 3 side by side, 10 × 6 stacked and 10 × 3 separate.
    const int width = technique_ == 0 ? 2 * w_ : w_;
    const int height = technique_ == 1 ? 2 * h_ : h_;
    renderer_.setTexture(p, width, height, IMG_FORMAT_24BIT);
  }

  // Renders into an output of the source's width and twice its height.
  const unsigned char* render()
  {
    // Doubling the height leaves h rows for the image and h for the view. Needs a source set
    // before; otherwise the answer is null.
    renderer_.initSize(static_cast<float>(w_), static_cast<float>(2 * h_));
    return renderer_.texture();
  }

  VX_CPU& renderer() { return renderer_; }
  int code() const { return code_; }
  int width() const { return w_; }

private:
  int technique_;
  int w_;
  int h_;
  // Declared before renderer_ because members are initialised in that order: the 1 is in place
  // before the renderer's constructor writes its code. The other way round, the 1 would overwrite
  // that result.
  int code_ = 1;
  VX_CPU renderer_;
  std::vector<Buffer> buffers_;
  std::vector<unsigned char> map_;
};

// Text rather than bytes, so that a failed comparison prints the coordinates and the tag.
std::string pixelText(const unsigned char* p)
{
  return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
}

// Takes row before column but writes x first, matching the channel order of drawImage.
std::string sourceText(int y, int x, unsigned char tag = kTag)
{
  return std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(tag);
}

// Output row `row` of an unshifted view (depth 200): the image's rows, and
// in the view's rows pixel 0, which is never searched, from the first pixel.
std::string unshifted(int row, int x, unsigned char tag = kTag)
{
  // The first pixel is that of the whole image, not of the row: output row 3 shows "0,0" at column
  // 0 but "1,1" at column 1.
  return row % 2 == 1 && x == 0 ? sourceText(0, 0, tag) : sourceText(row / 2, x, tag);
}

const unsigned char* outputPixel(const unsigned char* out, int w, int row, int x)
{
  // The row counts interleaved output rows, so image row y is 2y and view row y is 2y + 1.
  return out + row * stride(w) + 3 * x;
}

// The synthesised view's row y as the source pixels it shows.
std::vector<std::string> viewRow(const unsigned char* out, int w, int y)
{
  std::vector<std::string> row;
  for (int x = 0; x < w; ++x)
    row.push_back(pixelText(outputPixel(out, w, 2 * y + 1, x)));
  return row;
}

// The parameter is the technique index, so each TEST_P below runs once for each CPU layout.
class EveryTechnique : public ::testing::TestWithParam<int>
{
};

INSTANTIATE_TEST_SUITE_P(Cpu, EveryTechnique, ::testing::Values(0, 1, 2),
                         [](const auto& info) { return "technique" + std::to_string(info.param); });

TEST_P(EveryTechnique, NearestDepthShiftsTwoLeftAndRepeatsTheLastPixel)
{
  const int w = 10;
  const int h = 3;
  Source source(GetParam(), w, h, constantDepth(255));
  ASSERT_EQ(source.code(), 0);
  source.set();
  const unsigned char* out = source.render();
  ASSERT_NE(out, nullptr);
  for (int y = 0; y < h; ++y) {
    std::vector<std::string> expected;
    for (int x = 0; x < w; ++x) {
      EXPECT_EQ(pixelText(outputPixel(out, w, 2 * y, x)), sourceText(y, x)) << y << " " << x;
      // With w 10, column 0 shows source column 2, column 7 shows 9, and columns 8 and 9 repeat 9
      // because nothing lies beyond it.
      expected.push_back(sourceText(y, std::min(x + 2, w - 1)));
    }
    EXPECT_EQ(viewRow(out, w, y), expected) << "row " << y;
  }
}

TEST_P(EveryTechnique, FarthestDepthShiftsSixRightAndFillsFromTheFirstPixel)
{
  const int w = 12;
  const int h = 3;
  Source source(GetParam(), w, h, constantDepth(0));
  source.set();
  const unsigned char* out = source.render();
  ASSERT_NE(out, nullptr);
  for (int y = 0; y < h; ++y) {
    std::vector<std::string> expected;
    // Columns 7 to 11 show source columns 1 to 5. Columns 0 to 6 show pixel (0, 0) of the image,
    // in rows 1 and 2 as well; column 6 does so although a shift of six would bring it source
    // column 0 of its own row.
    for (int x = 0; x < w; ++x)
      expected.push_back(x >= 7 ? sourceText(y, x - 6) : sourceText(0, 0));
    EXPECT_EQ(viewRow(out, w, y), expected) << "row " << y;
  }
}

TEST_P(EveryTechnique, AFallingStepBecomesARampAndARisingOneStays)
{
  // Falling: 200 up to column 3, then 0; smoothed to 190, 180, ... the sources
  // follow the ramp (unsmoothed, column 9 would show column 3).
  // Rising: 0 up to column 9, then 200.
  const int w = 30;
  const DepthOf depth = [](int y, int x) {
    return y == 0 ? (x <= 3 ? 200 : 0) : (x <= 9 ? 0 : 200);
  };
  Source source(GetParam(), w, 2, depth);
  source.set();
  const unsigned char* out = source.render();
  ASSERT_NE(out, nullptr);
  const std::vector<std::string> falling = viewRow(out, w, 0);
  const std::vector<std::string> rising = viewRow(out, w, 1);
  struct Case
  {
    int row;
    int x;
    int source;
  };
  // In row 0 the lag grows step by step: column 4 shows itself, columns 5 to 8 show the pixel one
  // to the left, column 9 the one two to the left. Row 1 jumps: column 9 at depth 0 shows 9 − 6 =
  // 3, and column 10 at depth 200 shows itself.
  for (const Case& c :
       {Case{0, 3, 3}, Case{0, 4, 4}, Case{0, 5, 4}, Case{0, 6, 5}, Case{0, 7, 6}, Case{0, 8, 7},
        Case{0, 9, 7}, Case{1, 9, 3}, Case{1, 10, 10}, Case{1, 12, 12}}) {
    const std::vector<std::string>& row = c.row == 0 ? falling : rising;
    EXPECT_EQ(row[std::size_t(c.x)], sourceText(c.row, c.source))
        << "row " << c.row << " column " << c.x;
  }
}

TEST(CpuDepthTest, TheDepthTestsDifferJustBelowAThreshold)
{
  // 221 lies between 221.68 − 1 and 221.68: only the truncated test passes.
  struct Case
  {
    int technique;
    // Pixels the view moves to the left at depth 221; with shift 1 the columns show 1, 2 and so on
    // to 7, then 7 again.
    int shift;
  };
  const int w = 8;
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 1}}) {
    // One row is enough, and in row 0 the fill pixel (0, 0) equals column 0's own pixel, so shift
    // 0 needs no exception as in unshifted().
    Source source(c.technique, w, 1, constantDepth(221));
    source.set();
    const unsigned char* out = source.render();
    ASSERT_NE(out, nullptr);
    std::vector<std::string> expected;
    for (int x = 0; x < w; ++x)
      expected.push_back(sourceText(0, std::min(x + c.shift, w - 1)));
    EXPECT_EQ(viewRow(out, w, 0), expected) << "technique " << c.technique;
  }
}

// Depth 200 leaves the view unshifted in every technique, so image and view
// rows both show where the image was read from.
TEST(CpuLayout, SideBySideTakesTheHalvesOfEachPaddedRow)
{
  // 7 pixels a row: image 0 to 2, depth 3 to 5, pixel 6 and the padding unused.
  Buffer buffer(7, 2);
  drawImage(buffer, 0, 0, 3, 2, kTag);
  // The depth starts right after the image, at column 3, since 7 / 2 is cut to 3. Pixel 6 keeps
  // the padding mark.
  drawDepth(buffer, 0, 3, 3, 2, constantDepth(200));
  int code = 0;
  VX_CPU renderer(2, DRIVER_CPU_LR_2DD, code);
  std::vector<unsigned char*> buffers{buffer.bytes.data()};
  renderer.setTexture(buffers, 7, 2, IMG_FORMAT_24BIT);
  EXPECT_EQ(renderer.sourceWidth(), 3);
  EXPECT_EQ(renderer.sourceHeight(), 2);
  renderer.initSize(3, 4);
  const unsigned char* out = renderer.texture();
  ASSERT_NE(out, nullptr);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(pixelText(outputPixel(out, 3, row, x)), unshifted(row, x)) << row << " " << x;
}

TEST(CpuLayout, StackedTakesTheDepthFromTheFirstRowsAndTheImageFromTheSecond)
{
  // The buffer is 5 × 6; the renderer must report half that height as its source height.
  Source source(1, 5, 3, constantDepth(200));
  source.set();
  EXPECT_EQ(source.renderer().sourceWidth(), 5);
  EXPECT_EQ(source.renderer().sourceHeight(), 3);
  const unsigned char* out = source.render();
  ASSERT_NE(out, nullptr);
  for (int row = 0; row < 6; ++row)
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(pixelText(outputPixel(out, 5, row, x)), unshifted(row, x)) << row << " " << x;
}

TEST(CpuLayout, SeparateTakesImagesFromEvenAndDepthsFromOddBuffers)
{
  const int w = 9;
  Buffer first(w, 2);
  Buffer last(w, 2);
  // The tags 1 and 2 tell which image buffer a pixel came from, as their coordinates are equal.
  drawImage(first, 0, 0, w, 2, 1);
  drawImage(last, 0, 0, w, 2, 2);
  // If this map were used, view columns 0 to 6 would all show the first pixel, unlike the
  // unshifted rows expected.
  std::vector<unsigned char> shifting = depthMap(w, 2, constantDepth(0));
  std::vector<unsigned char> still = depthMap(w, 2, constantDepth(200));
  // Image "last" and depth "still" win.
  std::vector<unsigned char*> buffers{first.bytes.data(), shifting.data(), first.bytes.data(),
                                      still.data(), last.bytes.data()};
  int code = 0;
  VX_CPU renderer(2, DRIVER_CPU_SLR_2DD, code);
  renderer.setTexture(buffers, w, 2, IMG_FORMAT_24BIT);
  renderer.initSize(w, 4);
  const unsigned char* out = renderer.texture();
  ASSERT_NE(out, nullptr);
  for (int row = 0; row < 4; ++row)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(pixelText(outputPixel(out, w, row, x)), unshifted(row, x, 2)) << row << " " << x;
}

TEST(CpuLayout, TheLastBufferWins)
{
  for (int technique : {0, 1}) {
    Source older(technique, 6, 2, constantDepth(0), 1);
    Source newer(technique, 6, 2, constantDepth(200), 2);
    std::vector<unsigned char*> buffers = older.pointers();
    // Both sources have the same size, so one call can describe the two buffers. The older one's
    // map would shift the view by six and fill all six columns with its first pixel.
    buffers.push_back(newer.pointers()[0]);
    older.set(buffers);
    const unsigned char* out = older.render();
    ASSERT_NE(out, nullptr);
    // Output row 1 is the view of image row 0, so one row checks both choices: tag 2 proves the
    // image, the unshifted columns prove the depth.
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(pixelText(outputPixel(out, 6, 1, x)), sourceText(0, x, 2))
          << "technique " << technique << " column " << x;
  }
}

TEST(CpuOutput, ScalingIsBilinearWithTruncationAndCopiesTheLastColumnAndRow)
{
  // 16 × 2 to 32 × 4 a view: channel 0 is 7x + 1 + 40y, so a half step mixes
  // to x.5 values that are truncated.
  const int sw = 16;
  Buffer buffer(2 * sw, 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < sw; ++x) {
      unsigned char* p = buffer.pixel(y, x);
      // The largest value is 7 * 15 + 1 + 40 = 146, so nothing wraps in a byte.
      p[0] = static_cast<unsigned char>(7 * x + 1 + 40 * y);
      p[1] = 0;
      // Mixing equal values must give the same value back, so a weight lost to rounding would show
      // as 254.
      p[2] = 255;
    }
  drawDepth(buffer, 0, sw, sw, 2, constantDepth(200));
  int code = 0;
  VX_CPU renderer(2, DRIVER_CPU_LR_2DD, code);
  std::vector<unsigned char*> buffers{buffer.bytes.data()};
  renderer.setTexture(buffers, 2 * sw, 2, IMG_FORMAT_24BIT);
  // Eight output rows are four for each view, so both directions are scaled by 2.
  renderer.initSize(32, 8);
  const unsigned char* out = renderer.texture();
  ASSERT_NE(out, nullptr);

  struct Case
  {
    int i;
    int j;
    int value;
    const char* what;
  };
  // At (0, 29) the source column is 14.5: 99 and 106 mix to 102.5, cut to 102. At (1, 31) the
  // column is 15.5, without a right neighbour, so row 0 is copied as 106 instead of being mixed
  // down to 126. At (3, 3) the position is cut to row 1, column 1: 7 + 1 + 40 = 48.
  for (const Case& c : {
           Case{0, 0, 1, "on a source pixel"},
           Case{0, 1, 4, "half way across: 4.5 truncated"},
           Case{0, 10, 36, "on source column 5"},
           Case{0, 29, 102, "the last mixed column"},
           Case{0, 30, 106, "the last source column copied"},
           Case{0, 31, 106, "the last source column copied"},
           Case{1, 0, 21, "half way down"},
           Case{1, 1, 24, "half way across and down: 24.5 truncated"},
           Case{1, 31, 106, "the last column copies row 0"},
           Case{2, 0, 41, "the last source row copied"},
           Case{3, 3, 48, "the last source row copied, column 1"},
       }) {
    // Only the even output rows are checked here, those that show the image itself.
    const unsigned char* p = outputPixel(out, 32, 2 * c.i, c.j);
    EXPECT_EQ(p[0], c.value) << c.what << " (" << c.i << ", " << c.j << ")";
    EXPECT_EQ(p[2], 255) << c.what;
  }
}

TEST(CpuOutput, AnOddOutputHeightLeavesTheLastRowUnwritten)
{
  Source source(0, 6, 2, constantDepth(200));
  source.set();
  // Five rows give 5 / 2 = 2 rows to each view, so rows 0 to 3 are written and row 4 is left over.
  source.renderer().initSize(6, 5);
  const unsigned char* out = source.renderer().texture();
  ASSERT_NE(out, nullptr);
  for (int x = 0; x < 6; ++x) {
    EXPECT_EQ(pixelText(outputPixel(out, 6, 3, x)), unshifted(3, x));
    // No source pixel can look like this, since each carries the tag 90 in channel 2.
    EXPECT_EQ(pixelText(outputPixel(out, 6, 4, x)), "0,0,0");
  }
}

TEST(CpuTechnique, SetDriverSwitchesWithinTheFamilyOnly)
{
  Source source(0, 8, 1, constantDepth(221));
  source.set();
  VX_CPU& renderer = source.renderer();
  // 12 and 23 are the ends of the Direct3D range, 30 is one past the last CPU type, and −1 is
  // below all families.
  for (int outside : {23, 30, -1, 12})
    renderer.setDriver(static_cast<E_DRIVER_TYPE>(outside));
  EXPECT_EQ(renderer.technique(), 0);
  // The same layout under the truncated test: one pixel to the left.
  renderer.setDriver(DRIVER_CPU_TB_2DD);
  EXPECT_EQ(renderer.technique(), 1);
  // Renders without a new set(): the source taken under technique 0 must still serve after the
  // switch to technique 1.
  const unsigned char* out = source.render();
  ASSERT_NE(out, nullptr);
  // Output row 1 is view row 0. At depth 221 technique 0 would show column 0 here, technique 1
  // shows column 1.
  EXPECT_EQ(pixelText(outputPixel(out, 8, 1, 0)), sourceText(0, 1));

  // No technique, no output; an 8-bit depth layout is not read as 24-bit one.
  renderer.setDriver(DRIVER_CPU_NONE_5);
  // Type 29 lies within the family, so the switch is accepted and only the rendering answers null.
  EXPECT_EQ(source.render(), nullptr);
  Source separate(2, 8, 2, constantDepth(200));
  separate.set();
  separate.renderer().setDriver(DRIVER_CPU_LR_2DD);
  EXPECT_EQ(separate.render(), nullptr);
}

TEST(CpuSource, SizesItCannotUseLeaveItWithoutASource)
{
  struct Case
  {
    int technique;
    int width;
    int height;
  };
  // 98312 bytes, enough for each positive size below: 16386 × 1 takes 49160 and 1 × 16386 takes
  // 65544. A size accepted by mistake then fails the expectation instead of reading past the end.
  std::vector<unsigned char> big(static_cast<std::size_t>(stride(16385)) * 2, 0);
  // A width of 1 side by side and a height of 1 stacked leave halves of 0. The last three are too
  // large in one direction.
  for (const Case& c : {Case{0, 0, 4}, Case{0, 4, 0}, Case{1, -3, 4}, Case{2, 4, -1}, Case{0, 1, 4},
                        Case{1, 4, 1}, Case{0, 16386, 1}, Case{2, 16385, 1}, Case{1, 1, 16386}}) {
    SCOPED_TRACE(testing::Message()
                 << "technique " << c.technique << " " << c.width << " × " << c.height);
    Source source(c.technique, 4, 2, constantDepth(200));
    source.set();
    // A good source renders first, so the null below shows that the refused call also drops the
    // source held before.
    ASSERT_NE(source.render(), nullptr);
    // Two buffers that are not null satisfy each technique, which leaves the size as the only
    // reason for a refusal.
    std::vector<unsigned char*> buffers{big.data(), big.data()};
    source.renderer().setTexture(buffers, c.width, c.height, IMG_FORMAT_24BIT);
    EXPECT_EQ(source.render(), nullptr);
  }
}

TEST(CpuSource, MissingBuffersAndOutputSizesGiveNoImage)
{
  int code = 0;
  VX_CPU fresh(2, DRIVER_CPU_LR_2DD, code);
  fresh.initSize(4, 4);
  EXPECT_EQ(fresh.texture(), nullptr) << "before any source";

  Source separate(2, 4, 2, constantDepth(200));
  // The separate technique needs at least one buffer at an odd place for the depth.
  std::vector<unsigned char*> imageOnly{separate.pointers()[0]};
  separate.set(imageOnly);
  EXPECT_EQ(separate.render(), nullptr) << "no depth map";

  Source withNull(0, 4, 2, constantDepth(200));
  // The first buffer alone would do; the null after it must make the whole list unusable.
  std::vector<unsigned char*> buffers{withNull.pointers()[0], nullptr};
  withNull.set(buffers);
  EXPECT_EQ(withNull.render(), nullptr) << "a null buffer";

  Source source(0, 4, 2, constantDepth(200));
  source.set();
  // 1e30 does not fit an int, so the renderer has to test the float before converting it. The
  // source stays set throughout, and each bad size is tried as width and then as height beside a
  // good 4.
  for (float size : {0.0f, -4.0f, 1e30f}) {
    source.renderer().initSize(size, 4);
    EXPECT_EQ(source.renderer().texture(), nullptr) << size;
    source.renderer().initSize(4, size);
    EXPECT_EQ(source.renderer().texture(), nullptr) << size;
  }
}

} // namespace cpu_renderer_test
