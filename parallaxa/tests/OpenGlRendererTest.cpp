// The OpenGL renderers, drawing into a framebuffer object on Mesa's software
// rasteriser and read back.

#include "parallaxa/Parallaxa.h"
#include "parallaxa/RendererTable.h"
#include "parallaxa/ShaderResource.h"
#include "parallaxa/VX_OPenGL.h"
#include "platform/glcontext/GlContext.h"
#include "posekit/image/Image.h"
#include "posekit/image/png/PngSave.h"

#include "ShaderPack.h"
#include "support/OffscreenGl.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace open_gl_renderer_test {

using parallaxa::RendererTable;
using parallaxa::VX_OPenGL;
using parallaxa::testing::OffscreenGl;

using Rgba = std::vector<std::uint8_t>;

// Pixels of a texture or a read-back framebuffer, RGBA, row 0 first.
struct Picture
{
  int width;
  int height;
  // Four bytes per pixel, rows packed without padding, so the size is width * height * 4.
  Rgba rgba;
  // Points into rgba, so it holds only while the picture lives, and x and y must be inside it. For
  // width 16, the pixel at column 3, row 2 starts at byte (2 * 16 + 3) * 4 = 140.
  const std::uint8_t* at(int x, int y) const
  {
    return &rgba[(static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)) *
                 4];
  }
};

// Calls colour once per pixel, row by row. The components are narrowed to bytes, so the callback
// must keep them within 0 to 255.
Picture picture(int width, int height, const std::function<std::array<int, 3>(int, int)>& colour)
{
  Picture p{width, height, Rgba(static_cast<std::size_t>(width * height) * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const auto c = colour(x, y);
      std::uint8_t* px = &p.rgba[(static_cast<std::size_t>(y * width + x)) * 4];
      for (int i = 0; i < 3; ++i)
        px[i] = static_cast<std::uint8_t>(c[static_cast<std::size_t>(i)]);
      // Opaque alpha, because the comparisons with the framebuffer include the fourth byte.
      px[3] = 255;
    }
  return p;
}

// Where two pictures of one size first differ in colour, or "" when they do
// not.
std::string firstDifference(const Picture& got, const Picture& wanted)
{
  // Scans row by row and assumes equal sizes, since wanted is read at the coordinates of got.
  for (int y = 0; y < got.height; ++y)
    for (int x = 0; x < got.width; ++x) {
      const std::uint8_t* g = got.at(x, y);
      const std::uint8_t* w = wanted.at(x, y);
      if (!std::equal(g, g + 4, w))
        return "column " + std::to_string(x) + " row " + std::to_string(y) + ": (" +
               std::to_string(g[0]) + ", " + std::to_string(g[1]) + ", " + std::to_string(g[2]) +
               ") for (" + std::to_string(w[0]) + ", " + std::to_string(w[1]) + ", " +
               std::to_string(w[2]) + ")";
    }
  return {};
}

// A failing test keeps what it drew beside the test program, for a person to
// look at.
void keepWhenFailed(const Picture& p, const std::string& name)
{
  // HasFailure covers the whole running test, so after one failing case in a loop the pictures of
  // the later cases are kept as well.
  if (!::testing::Test::HasFailure())
    return;
  // The PNG holds three bytes per pixel; alpha is dropped in the copy.
  ov::image::Image<ov::image::RGB_24U> image(ov::vector::iVector2(p.width, p.height));
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      std::copy_n(p.at(x, y), 3, image.rowPointer(y) + 3 * x);
  const std::string path = std::string(PK_TEST_BINARY_DIR) + "/" + name + ".png";
  ov::image::io::png::save(ov::string::String(path), image);
  ADD_FAILURE() << "drawn: " << path;
}

// Tests that compare texels exactly leave linear off; the ones that measure shifts, which fall
// between texels, turn it on.
unsigned upload(const Picture& p, bool linear = false)
{
  return OffscreenGl::texture(p.width, p.height, p.rgba, linear);
}

// The view of an output row (0 left, 1 right) by the programs' parity formula,
// p = floor(y * H + 0.5) mod 2, at the row's centre in the coordinate y the
// program names: the texture coordinate, or half of it (stacked image with
// depth).
int parity(int rowFromTop, int height, bool halfCoordinate)
{
  // With height 12 and the full coordinate, row 0 gives floor(0.5 + 0.5) = 1 and row 1 gives 2, so
  // the views alternate from the right view at the top. With the half coordinate, row 0 gives
  // floor(0.75) = 0, rows 1 and 2 give 1, rows 3 and 4 give 2: after the first row the views
  // change every two rows.
  double y = (rowFromTop + 0.5) / height;
  if (halfCoordinate)
    y /= 2.0;
  const double line = std::floor(y * height + 0.5);
  return static_cast<int>(line - std::floor(line / 2.0) * 2.0);
}

// Gives each test its own GL context and framebuffer. Tests create renderers by handle, draw a
// frame and compare the pixels read back, and look into the renderer object itself where pixels
// cannot show the state.
class OpenGlRenderer : public ::testing::Test
{
protected:
  // Small enough for position-coded colours: in a doubled picture the last column is 31 and the
  // last row 23, and 31 * 7 = 217 and 23 * 9 = 207 still fit a byte.
  static constexpr int kWidth = 16;
  static constexpr int kHeight = 12;

  void SetUp() override { start(kWidth, kHeight); }
  void TearDown() override
  {
    // The renderers delete GL programs and textures, so this has to come before target.reset()
    // takes their context away.
    VXStreoDestroy();
    parallaxa::detail::restoreShaderResources();
    target.reset();
  }

  void start(int width, int height)
  {
    // Drops the old context before the new one is made. The assignment alone would build the new
    // target first and destroy the old one after it.
    target.reset();
    target = std::make_unique<OffscreenGl>(width, height);
    // Returns from start() only, but as a fatal failure during SetUp it also keeps the test body
    // from running.
    ASSERT_TRUE(target->ok()) << target->error();
  }

  // Takes the output size from target, so it cannot be used once the target has been reset.
  unsigned create(E_DRIVER_TYPE type, int code = 0)
  {
    unsigned handle = 0;
    EXPECT_EQ(VXOnCreate(type, &handle, nullptr), code) << type;
    VXInitSize(handle, target->width(), target->height());
    return handle;
  }

  // For a handle that exists; a renderer of another family makes the cast throw. The reference is
  // good until VXStreoDestroy.
  static VX_OPenGL& renderer(unsigned handle)
  {
    return dynamic_cast<VX_OPenGL&>(*RendererTable::instance().find(handle)->renderer);
  }

  Picture draw(unsigned handle, int expected = 0)
  {
    EXPECT_EQ(VXStreoDisplay(handle), expected);
    // GL holds an error until it is read, so this also reports one raised by the test's own calls
    // since the last check.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return {target->width(), target->height(), target->read()};
  }

  // Held by pointer so that SetUp can choose the size and a test can give up the context early.
  std::unique_ptr<OffscreenGl> target;
};

TEST_F(OpenGlRenderer, EveryProgramCompilesAndLinks)
{
  // Index 6 is left out because it has no program;
  // TechniquesWithoutAProgramOrShaderSupportAreRefused covers it.
  for (const int type : {0, 1, 2, 3, 4, 5, 7, 9, 11}) {
    VX_OPenGL& r = renderer(create(static_cast<E_DRIVER_TYPE>(type)));
    EXPECT_EQ(r.builtTechnique(), type) << r.compileLog() << r.linkLog();
    EXPECT_NE(r.program(), 0u) << type;
  }
}

TEST_F(OpenGlRenderer, StereoPairsShowTheViewOfEachLinesParity)
{
  // Texel colours say where they were sampled: red the column, green the row,
  // blue the view (separate textures) or nothing (one frame).
  const auto coded = [](int blue) {
    // Steps of 7 and 9 per texel make a sample taken one column or row off show as a different
    // colour.
    return [blue](int x, int y) { return std::array<int, 3>{x * 7, y * 9, blue}; };
  };
  struct Case
  {
    E_DRIVER_TYPE type;
    const char* layout;
  };
  for (const Case c : {Case{DRIVER_OGL_LR_PERFECT_DP, "side by side"},
                       Case{DRIVER_OGL_TB_PERFECT_DP, "stacked"},
                       Case{DRIVER_OGL_SLR_PERFECT_DP, "separate"}}) {
    SCOPED_TRACE(c.layout);
    const unsigned handle = create(c.type);
    std::vector<unsigned> names;
    if (c.type == DRIVER_OGL_LR_PERFECT_DP)
      names = {upload(picture(2 * kWidth, kHeight, coded(40)))};
    else if (c.type == DRIVER_OGL_TB_PERFECT_DP)
      names = {upload(picture(kWidth, 2 * kHeight, coded(40)))};
    else
      names = {upload(picture(kWidth, kHeight, coded(40))),
               upload(picture(kWidth, kHeight, coded(200)))};
    VXSetTexture(handle, names);
    const Picture out = draw(handle);

    int rightRows = 0;
    for (int y = 0; y < kHeight; ++y)
      rightRows += parity(y, kHeight, false);
    // The source texel of each row's view at the layout's sampling position.
    const Picture expected = picture(kWidth, kHeight, [&c](int x, int y) {
      // For column 3, row 0 the parity is 1: the side by side layout samples column 3 + 16 = 19,
      // which is red 133, while the separate layout keeps column 3 and changes blue to 200.
      const int p = parity(y, kHeight, false);
      int sx = x;
      int sy = y;
      int blue = 40;
      if (p == 1 && c.type == DRIVER_OGL_LR_PERFECT_DP)
        sx += kWidth;
      else if (p == 1 && c.type == DRIVER_OGL_TB_PERFECT_DP)
        sy += kHeight;
      else if (p == 1)
        blue = 200;
      return std::array<int, 3>{sx * 7, sy * 9, blue};
    });
    EXPECT_EQ(firstDifference(out, expected), "");
    // Guards the expectation itself: were the parity the same on all rows, the comparison above
    // would cover one view only.
    EXPECT_EQ(rightRows, kHeight / 2);
    keepWhenFailed(out, std::string("stereo-pair-") + std::to_string(c.type));
  }
}

TEST_F(OpenGlRenderer, FlatDrawsTheReferenceOverTheOutputWithoutAProgram)
{
  const Picture source = picture(kWidth, kHeight, [](int x, int y) {
    return std::array<int, 3>{x * 15, y * 20, x < kWidth / 2 ? 0 : 255};
  });
  const unsigned texture = upload(source);
  // (Index 6 takes no textures: it would draw its own empty name.)
  for (const int type : {0, 4, 7, 9, 11}) {
    const unsigned handle = create(static_cast<E_DRIVER_TYPE>(type));
    // The same texture fills both places, so the result does not depend on which of them a type
    // takes as its reference.
    std::vector<unsigned> names{texture, texture};
    VXSetTexture(handle, names);
    VXSetFlat(handle, true);
    // Each type draws the same picture, so without the clear a renderer that draws nothing would
    // pass on what the previous one left.
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    const Picture out = draw(handle);
    EXPECT_EQ(out.rgba, source.rgba) << type;
    keepWhenFailed(out, "flat-" + std::to_string(type));
  }
}

// A picture of two halves side by side: the image with a horizontal gradient
// (red = column) left, a uniform depth right.
Picture sideBySideGradient(int imageWidth, int height, int depth)
{
  // Red equals the column, so a colour read back from the output names the column that was
  // sampled. This needs an image no wider than 256.
  return picture(2 * imageWidth, height, [imageWidth, depth](int x, int) {
    return x < imageWidth ? std::array<int, 3>{x, 0, 0} : std::array<int, 3>{depth, 0, 0};
  });
}

// The image over a uniform depth.
Picture stackedGradient(int width, int imageHeight, int depth)
{
  return picture(width, 2 * imageHeight, [imageHeight, depth](int x, int y) {
    return y < imageHeight ? std::array<int, 3>{x, 0, 0} : std::array<int, 3>{depth, 0, 0};
  });
}

struct DepthCase
{
  E_DRIVER_TYPE type;
  const char* what;
};

// The source of a 2D-plus-depth technique with a horizontal gradient (the
// column) where its right view samples and a uniform depth (red) where its
// depth window samples; with the texels the gradient spans per unit of
// texture coordinate and the channel that shows it on the right view's lines.
struct GradientSource
{
  std::vector<unsigned> names;
  // Turns a shift counted in columns into texture units. A side by side texture for a 256 wide
  // image has 512 texels, so 12.8 columns are 0.025.
  double texelsPerUnit;
  int channel;
  // Handed to parity(), so that the rows picked as right view match the coordinate the program
  // uses.
  bool halfCoordinate;
};

GradientSource gradientSource(E_DRIVER_TYPE type, int width, int height, int depth)
{
  switch (type) {
  case DRIVER_OGL_LR_2DD:
  case DRIVER_OGL_LR_PERFECT_2DD:
    return {{upload(sideBySideGradient(width, height, depth), true)}, 2.0 * width, 0, false};
  case DRIVER_OGL_TB_2DD:
  case DRIVER_OGL_TB_PERFECT_2DD:
    return {{upload(stackedGradient(width, height, depth), true)}, double(width), 0, true};
  case DRIVER_OGL_SLR_2DD: {
    // Depth and the right view both from the second texture.
    const auto image = picture(width, height, [](int, int) { return std::array<int, 3>{9, 9, 9}; });
    // Depth and gradient share one texture, depth in red and column in green, which is why this
    // case reads channel 1.
    const auto depthAndGradient =
        picture(width, height, [depth](int x, int) { return std::array<int, 3>{depth, x, 0}; });
    return {{upload(image, true), upload(depthAndGradient, true)}, double(width), 1, false};
  }
  default: {
    // The depth window on the first texture, the right view from the second.
    const auto depthMap =
        picture(width, height, [depth](int, int) { return std::array<int, 3>{depth, 0, 0}; });
    const auto gradient = picture(width, height, [](int x, int) { return std::array<int, 3>{x, 0, 0}; });
    return {{upload(depthMap, true), upload(gradient, true)}, double(width), 0, false};
  }
  }
}

class OpenGlDepthRenderer : public OpenGlRenderer
{
protected:
  // One column for each value of a byte, so the gradient is exact over the whole width.
  static constexpr int kImageWidth = 256;
  static constexpr int kRows = 8;
  void SetUp() override { start(kImageWidth, kRows); }

  // The mean shift, in texture units, of the right view's lines against the
  // unshifted gradient, over columns in the middle of the image.
  double measuredShift(E_DRIVER_TYPE type, int depth, float focus, float viewScale,
                       float nearPlane = 1.0f, float farPlane = 20.0f)
  {
    const unsigned handle = create(type);
    GradientSource source = gradientSource(type, kImageWidth, kRows, depth);
    VXSetTexture(handle, source.names);
    VXSetConRatio(handle, focus);
    VXSetConAngleRatio(handle, viewScale);
    VXSetNear(handle, nearPlane);
    VXSetFar(handle, farPlane);
    const Picture out = draw(handle);
    double sum = 0.0;
    int count = 0;
    for (int y = 0; y < kRows; ++y) {
      // Only the right view is shifted; lines of the left view would pull the mean towards zero.
      if (parity(y, kRows, source.halfCoordinate) != 1)
        continue;
      // Leaves room on both sides for the shift. The largest one to the left, focus 0.3 with view
      // scale 0.25, is about 26 columns and still samples inside the image.
      for (int x = 40; x <= 120; ++x) {
        sum += out.at(x, y)[source.channel] - x;
        ++count;
      }
    }
    return sum / count / source.texelsPerUnit;
  }
};

TEST_F(OpenGlDepthRenderer, FocusAtTheDepthShowsTheLeftViewOnTheRightLines)
{
  // Depth maps: d is the depth texel's red channel.
  const float d = 128.0f / 255.0f;
  for (const DepthCase c : {DepthCase{DRIVER_OGL_LR_PERFECT_2DD, "side by side"},
                            DepthCase{DRIVER_OGL_TB_PERFECT_2DD, "stacked"}}) {
    const unsigned handle = create(c.type);
    const Picture frame = c.type == DRIVER_OGL_LR_PERFECT_2DD
                              ? sideBySideGradient(kImageWidth, kRows, 128)
                              : stackedGradient(kImageWidth, kRows, 128);
    std::vector<unsigned> names{upload(frame)};
    VXSetTexture(handle, names);
    // The shift is (focus - depth) * view scale, so with focus equal to depth it is zero although
    // the view scale is not.
    VXSetConRatio(handle, d);
    VXSetConAngleRatio(handle, 0.3f);
    const Picture out = draw(handle);
    // Columns whose depth window lies inside the depth half.
    int differing = 0;
    // Row 0 is the reference and the other rows hold lines of both views, so any shift left over
    // shows as a difference.
    for (int y = 1; y < kRows; ++y)
      for (int x = 20; x < kImageWidth - 20; ++x)
        differing += out.at(x, y)[0] != out.at(x, 0)[0];
    EXPECT_EQ(differing, 0) << c.what;
    keepWhenFailed(out, std::string("focus-at-depth-") + std::to_string(c.type));
  }
}

TEST_F(OpenGlDepthRenderer, TheRightViewShiftsByFocusLessDepthTimesViewScale)
{
  struct Case
  {
    float focus;
    float viewScale;
  };
  const double d = 128.0 / 255.0;
  for (const DepthCase c : {DepthCase{DRIVER_OGL_LR_PERFECT_2DD, "side by side"},
                            DepthCase{DRIVER_OGL_TB_PERFECT_2DD, "stacked"},
                            DepthCase{DRIVER_OGL_SLR_PERFECT_2DD, "separate"}})
    for (const Case s : {Case{0.6f, 0.25f}, Case{0.3f, 0.25f}, Case{0.9f, 0.1f}}) {
      // For focus 0.6 and view scale 0.25 this is (0.6 - 0.502) * 0.25 = 0.0245, about 12.5
      // columns of the side by side texture. Focus 0.3 lies below the depth and shifts the other
      // way.
      const double expected = (s.focus - d) * s.viewScale;
      EXPECT_NEAR(measuredShift(c.type, 128, s.focus, s.viewScale), expected, 1.0 / 512)
          << c.what << " focus " << s.focus << " view scale " << s.viewScale;
      // measuredShift creates a renderer on each call and leaves it standing, so it is removed
      // here.
      VXStreoDestroy();
    }
}

TEST_F(OpenGlDepthRenderer, DepthBufferValuesAreLinearised)
{
  const float nearPlane = 1.0f;
  const float farPlane = 20.0f;
  const float focus = 0.5f;
  const float viewScale = 0.2f;
  for (const DepthCase c : {DepthCase{DRIVER_OGL_LR_2DD, "side by side (103)"},
                            DepthCase{DRIVER_OGL_TB_2DD, "stacked (107)"},
                            DepthCase{DRIVER_OGL_SLR_2DD, "separate (105)"}})
    for (const int depth : {0, 64, 191}) {
      const double zb = depth / 255.0;
      // Runs from near / far at a buffer value of 0 to 1 at a value of 1. For 0 this is 1 / 20 =
      // 0.05, whose fourth root is 0.473, so d is 0.527 squared, about 0.278.
      const double q = nearPlane / (farPlane - zb * (farPlane - nearPlane));
      const double d = std::pow(1.0 - std::sqrt(std::sqrt(q)), 2.0);
      const double shift = measuredShift(c.type, depth, focus, viewScale, nearPlane, farPlane);
      // Solves shift = (focus - d) * viewScale for d. The tolerance of 0.01 is a shift of 0.002,
      // about one texel in a texture 512 wide.
      EXPECT_NEAR(focus - shift / viewScale, d, 0.01) << c.what << " depth " << depth;
      VXStreoDestroy();
    }
}

TEST_F(OpenGlDepthRenderer, TheSideBySideProgramKeepsTheShiftInTheImageHalf)
{
  // A shift past the image half samples at 0.499, one below 0.01 at 0.01.
  for (const float viewScale : {10.0f, -10.0f}) {
    // Depth 0 and focus 1 make the shift about 0.72 * 10 = 7.2 texture units either way, so every
    // column runs into a limit.
    const unsigned handle = create(DRIVER_OGL_LR_2DD);
    std::vector<unsigned> names{upload(sideBySideGradient(kImageWidth, kRows, 0), true)};
    VXSetTexture(handle, names);
    VXSetConRatio(handle, 1.0f);
    VXSetConAngleRatio(handle, viewScale);
    VXSetNear(handle, 1.0f);
    VXSetFar(handle, 20.0f);
    const Picture out = draw(handle);
    // A coordinate t lies at column t * 512 - 0.5, counted from texel centres. 0.499 gives 254.99,
    // still short of the depth half that begins at column 256, and 0.01 gives 4.62.
    const double clamped = viewScale > 0 ? 0.499 : 0.01;
    for (int y = 0; y < kRows; ++y) {
      if (parity(y, kRows, false) != 1)
        continue;
      for (int x = 0; x < kImageWidth; ++x)
        ASSERT_NEAR(out.at(x, y)[0], clamped * 2 * kImageWidth - 0.5, 1.0)
            << "view scale " << viewScale << " column " << x << " row " << y;
    }
    VXStreoDestroy();
  }
}

TEST_F(OpenGlRenderer, TechniquesWithoutAProgramOrShaderSupportAreRefused)
{
  // Creation returns 0 for this type; the refusal comes with the frame.
  EXPECT_EQ(VXStreoDisplay(create(DRIVER_OGL_NONE_6)), -27);
  VXStreoDestroy();

  // A core context has no extension string.
  target.reset();
  OffscreenGl core(kWidth, kHeight, OffscreenGl::Profile::Core);
  ASSERT_TRUE(core.ok()) << core.error();
  unsigned handle = 0;
  // Calls VXOnCreate directly because create() reads the size from target, which is gone by now.
  EXPECT_EQ(VXOnCreate(DRIVER_OGL_LR_PERFECT_DP, &handle, nullptr), 104);
  EXPECT_EQ(handle, 5000u);
  EXPECT_EQ(VXStreoDisplay(handle), 104);
  // Must run here, since core is a local and its context ends before TearDown.
  VXStreoDestroy();
}

TEST_F(OpenGlRenderer, ATechniqueChangeBuildsTheNewProgramOnceAtTheNextFrame)
{
  const unsigned handle = create(DRIVER_OGL_LR_PERFECT_DP);
  VX_OPenGL& r = renderer(handle);
  EXPECT_EQ(r.programBuilds(), 1) << "the constructor's program";
  draw(handle);
  EXPECT_EQ(r.programBuilds(), 1) << "counts as built";
  VXSetDriver(handle, DRIVER_OGL_TB_PERFECT_DP);
  EXPECT_EQ(r.programBuilds(), 1) << "not before the frame";
  // Two frames after one change: the first builds, the second finds the program in place.
  draw(handle);
  draw(handle);
  EXPECT_EQ(r.programBuilds(), 2);
  EXPECT_EQ(r.builtTechnique(), DRIVER_OGL_TB_PERFECT_DP);
  VXSetDriver(handle, static_cast<E_DRIVER_TYPE>(12));
  draw(handle);
  EXPECT_EQ(r.programBuilds(), 2) << "a type of another family changes nothing";
}

TEST_F(OpenGlRenderer, AProgramThatCannotBeBuiltGives105UntilItCan)
{
  struct Case
  {
    const char* what;
    std::vector<std::uint8_t> archive;
    bool compileLog;
  };
  // Names an undeclared variable, so the compiler rejects it and leaves a log.
  const std::string broken = "#version 110\nvoid main() { gl_FragColor = undefinedColour; }\n";
  // Declares colour() without defining it. That compiles, so the compile log stays empty and the
  // failure comes at linking.
  const std::string unlinked = "#version 110\nvec4 colour();\nvoid main() { gl_FragColor = colour(); }\n";
  const Case cases[] = {
      {"does not compile",
       shaderpack::zipOneEntry("MultiByte", std::vector<std::uint8_t>(broken.begin(), broken.end())),
       true},
      {"does not link",
       shaderpack::zipOneEntry("MultiByte",
                               std::vector<std::uint8_t>(unlinked.begin(), unlinked.end())),
       false},
      {"missing", {}, false},
  };
  for (const Case& c : cases) {
    const unsigned handle = create(DRIVER_OGL_LR_PERFECT_DP);
    VX_OPenGL& r = renderer(handle);
    // Replaced after creation, so the constructor's side by side program is built from the real
    // resources and only the stacked one, read at the next frame, fails.
    parallaxa::detail::replaceShaderResource(118, c.archive);
    VXSetDriver(handle, DRIVER_OGL_TB_PERFECT_DP);
    draw(handle, 105);
    // The former program is already gone when the new one fails, so nothing is left to draw with.
    EXPECT_EQ(r.program(), 0u) << c.what;
    EXPECT_EQ(!r.compileLog().empty(), c.compileLog) << c.what << ": " << r.compileLog();
    // Back to the technique whose program was deleted: built again.
    VXSetDriver(handle, DRIVER_OGL_LR_PERFECT_DP);
    draw(handle, 0);
    EXPECT_NE(r.program(), 0u) << c.what;
    parallaxa::detail::restoreShaderResources();
    // The same type that gave 105 builds once its resource is back, so the failure is not
    // remembered.
    VXSetDriver(handle, DRIVER_OGL_TB_PERFECT_DP);
    draw(handle, 0);
    VXStreoDestroy();
  }
}

TEST_F(OpenGlRenderer, TheApplicationsMatricesAreKept)
{
  const auto matrix = [](GLenum which) {
    std::array<GLfloat, 16> m{};
    glGetFloatv(which, m.data());
    return m;
  };
  struct Case
  {
    E_DRIVER_TYPE type;
    bool flat;
    int code;
  };
  // One case for each way through a frame: with a program, flat without one, and refused with -27.
  for (const Case c : {Case{DRIVER_OGL_LR_PERFECT_DP, false, 0},
                       Case{DRIVER_OGL_LR_PERFECT_DP, true, 0},
                       Case{DRIVER_OGL_NONE_6, false, -27}}) {
    const unsigned handle = create(c.type);
    VXSetFlat(handle, c.flat);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Both matrices are made different from identity, so a renderer that merely resets them is
    // caught.
    glFrustum(-1, 1, -1, 1, 1, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(1, 2, 3);
    glRotatef(30, 0, 0, 1);
    // Leaves an unusual matrix mode current, which the frame has to put back too.
    glMatrixMode(GL_TEXTURE);
    // Read after creation, so the comparison covers only what the frame does.
    const auto projection = matrix(GL_PROJECTION_MATRIX);
    const auto modelView = matrix(GL_MODELVIEW_MATRIX);
    draw(handle, c.code);
    EXPECT_EQ(matrix(GL_PROJECTION_MATRIX), projection) << c.type << " flat " << c.flat;
    EXPECT_EQ(matrix(GL_MODELVIEW_MATRIX), modelView) << c.type << " flat " << c.flat;
    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_TEXTURE);
    glMatrixMode(GL_MODELVIEW);
  }
}

TEST_F(OpenGlRenderer, DestroyLeavesNoProgramOrTextureNameOfTheRenderers)
{
  using IsObject = GLboolean (*)(GLuint);
  // These entry points are fetched at run time through the current context, so either may be null
  // and is checked before use.
  const auto isProgram = reinterpret_cast<IsObject>(platform::glcontext::procAddress("glIsProgram"));
  const auto isShader = reinterpret_cast<IsObject>(platform::glcontext::procAddress("glIsShader"));
  ASSERT_NE(isProgram, nullptr);
  ASSERT_NE(isShader, nullptr);

  const unsigned own = upload(picture(4, 4, [](int, int) { return std::array<int, 3>{1, 2, 3}; }));
  std::vector<unsigned> programs;
  std::vector<unsigned> shaders;
  std::vector<unsigned> generated;
  // No textures are set on these two, so they draw with the names they generated themselves.
  for (const E_DRIVER_TYPE type : {DRIVER_OGL_LR_PERFECT_DP, DRIVER_OGL_SLR_2DD}) {
    const unsigned handle = create(type);
    VX_OPenGL& r = renderer(handle);
    draw(handle); // binds the generated names, which makes them textures
    programs.push_back(r.program());
    shaders.push_back(r.shader());
    // Copied out now because r refers to an object that VXStreoDestroy ends.
    for (const unsigned name : r.generatedTextures())
      generated.push_back(name);
  }
  const unsigned withOwn = create(DRIVER_OGL_SLR_PERFECT_DP);
  std::vector<unsigned> names{own, own};
  VXSetTexture(withOwn, names);
  draw(withOwn);
  // glIsTexture is false for a name that was never bound, so this must hold first for the check
  // after the destroy to prove a deletion.
  for (const unsigned name : generated)
    ASSERT_TRUE(glIsTexture(name)) << name;

  VXStreoDestroy();
  for (const unsigned program : programs)
    EXPECT_FALSE(isProgram(program)) << program;
  for (const unsigned shader : shaders)
    EXPECT_FALSE(isShader(shader)) << shader;
  for (const unsigned name : generated)
    EXPECT_FALSE(glIsTexture(name)) << name;
  // The renderer was only lent this name through VXSetTexture, so destroying it must not delete
  // the texture.
  EXPECT_TRUE(glIsTexture(own)) << "the application's texture stays";
}

} // namespace open_gl_renderer_test
