// The renderer exports as an application uses them: through libParallaxa.so,
// with no tracking server connected.

#include "parallaxa/Parallaxa.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace exports_test {

// Tests on this fixture share the renderer table inside the library, which outlives a single test.
// Emptying it in TearDown makes the next test's first handle 5000 again, so the tests can expect
// exact numbers in whatever order they run.
class Exports : public ::testing::Test
{
protected:
  void TearDown() override { VXStreoDestroy(); }

  // The check is non-fatal: if creation fails, the test goes on with whatever the call wrote, or 0
  // if it wrote nothing.
  static unsigned create(E_DRIVER_TYPE type)
  {
    unsigned handle = 0;
    EXPECT_EQ(VXOnCreate(type, &handle, nullptr), 0);
    return handle;
  }
};

// Bytes in one row of a 24-bit image, rounded up to a multiple of 4. A width of 5 needs 15 bytes
// and gives (18 / 4) * 4 = 16; a width of 1920 gives 5760 with no padding.
std::int64_t stride(std::int64_t w)
{
  return ((3 * w + 3) / 4) * 4;
}

TEST(SharedLibrary, ShowsTheDecoratedExportsAndHidesTheRest)
{
  // RTLD_NOW resolves the library's undefined functions here, so a missing dependency fails this
  // assertion rather than a later call.
  void* library = dlopen(PK_PARALLAXA_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // C++ linkage: the decorated names, the overloads of VXSetTexture apart.
  for (const char* name :
       {"_Z10VXOnCreate13E_DRIVER_TYPEPjPv", "_Z12VXSetTexturejRSt6vectorIPhSaIS0_EEii10IMG_FORMAT",
        "_Z12VXSetTexturejRSt6vectorIjSaIjEE", "_Z12VXSetTexturejRSt6vectorIPvSaIS0_EE"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // An extern "C" declaration would make this bare name resolve.
  EXPECT_EQ(dlsym(library, "VXOnCreate"), nullptr);
  EXPECT_EQ(dlsym(library, "_ZN9parallaxa13RendererTable8instanceEv"), nullptr);
  // The tracking exports: the plain ones by their bare names, the decorated
  // ones by their decorated names only.
  for (const char* name : {"VXInitCamera", "VXCloseCamera", "VXGetTrackState", "VXGetCameraFPS",
                           "VXResetTracking", "VXSetWinPos", "VXStartIC", "VXSetFixedPoint",
                           "VXGetFixedPoint", "VXSetShowTrackWindow", "VXGetShowTrackWindow",
                           "VXQueryUsbState", "_Z8VXInitICv", "_Z9VXCloseICv",
                           "_Z15VXGetCameraInfoP13VXcamera_info", "_Z12VXSetxoffaddf",
                           "_Z12VXGetxoffaddv", "_Z13VXSetEcoStateb", "_Z13VXGetEcoStatev",
                           "_Z14VXGetICVersionv", "_Z15VXSetAutoStereoi", "_Z15VXGetAutoStereov",
                           "_Z9VXGetNearv", "_Z8VXGetFarv", "_Z9VXGetFlatv", "_Z15VXGetUserNumberv",
                           "_Z14VXInitReadGuidv", "_Z15VXCloseReadGuidv"})
    EXPECT_NE(dlsym(library, name), nullptr) << name;
  // The decorated form of this name is in the list above, so only the bare one must be absent.
  EXPECT_EQ(dlsym(library, "VXInitIC"), nullptr);
  dlclose(library);

  // The dynamic table without imports is what other programs can link to; -C demangles the names,
  // so one prefix test serves both C and C++ exports.
  const std::string command = std::string("nm -D --defined-only -C ") + PK_PARALLAXA_LIBRARY;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  char line[1024];
  int exports = 0;
  while (std::fgets(line, sizeof line, pipe.get())) {
    const std::string text(line);
    // A line of nm reads "address type name". The text after the second space is the name, and any
    // spaces inside a demangled signature stay in it.
    const std::string name = text.substr(text.find(' ', text.find(' ') + 1) + 1);
    EXPECT_EQ(name.rfind("VX", 0), 0u) << "visible: " << name;
    ++exports;
  }
  // If nm fails or prints nothing, the loop checks nothing; this count keeps the test from passing
  // on empty output.
  EXPECT_GT(exports, 0);
}

TEST_F(Exports, HandlesRunFrom5000InCreationOrderAndStartAgainAfterDestroy)
{
  EXPECT_EQ(create(DRIVER_CPU_LR_2DD), 5000u);
  EXPECT_EQ(create(DRIVER_CPU_NONE_3), 5001u);
  // Destroying also restarts the numbering: the next create gives 5000, not 5002.
  EXPECT_EQ(VXStreoDestroy(), 0);
  EXPECT_EQ(create(DRIVER_CPU_SLR_2DD), 5000u);
}

TEST_F(Exports, TypesOutsideTheTableAnswerMinus28AndLeaveTheHandle)
{
  for (int type : {30, -1}) {
    // 77 is a marker that no creation would hand out, so it shows that a refused call leaves the
    // caller's variable alone.
    unsigned handle = 77;
    EXPECT_EQ(VXOnCreate(static_cast<E_DRIVER_TYPE>(type), &handle, nullptr), -28) << type;
    EXPECT_EQ(handle, 77u) << type;
  }
  // The two refused calls used up no number.
  EXPECT_EQ(create(DRIVER_CPU_LR_2DD), 5000u);
}

TEST_F(Exports, GpuRenderersWithoutContextOrDeviceKeepTheirHandleAndAnswerTheirCode)
{
  // No OpenGL context is current: no extension string. No effect device.
  struct Case
  {
    E_DRIVER_TYPE type;
    int code;
  };
  const Case cases[] = {{DRIVER_OGL_LR_2DD, 104}, {DRIVER_OGL_SLR_PERFECT_DP, 104},
                        {DRIVER_D3D_LR_2DD, -21}, {DRIVER_D3D_SLR_PERFECT_DP, -21}};
  // A failed start still takes a place in the table, so the four cases get 5000 to 5003, and
  // displaying each one repeats the code its creation gave.
  unsigned expected = 5000;
  for (const Case& c : cases) {
    unsigned handle = 0;
    EXPECT_EQ(VXOnCreate(c.type, &handle, nullptr), c.code) << c.type;
    EXPECT_EQ(handle, expected++) << c.type;
    EXPECT_EQ(VXStreoDisplay(handle), c.code) << c.type;
  }
}

TEST_F(Exports, ARendererWithoutTechniqueDrawsNothing)
{
  const unsigned handle = create(DRIVER_CPU_NONE_3);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(stride(8) * 4), 255);
  std::vector<unsigned char*> buffers{buffer.data()};
  EXPECT_EQ(VXInitSize(handle, 4, 8), 0);
  // Having no technique is not an error: the calls answer 0, and only the null output shows that
  // nothing is produced.
  EXPECT_EQ(VXSetTexture(handle, buffers, 8, 4, IMG_FORMAT_24BIT), 0);
  EXPECT_EQ(VXGetTexture(handle), nullptr);
  EXPECT_EQ(VXStreoDisplay(handle), 0);
}

TEST_F(Exports, HandlesTheTableDoesNotHoldAnswerMinus28AndChangeNothing)
{
  const unsigned kept = create(DRIVER_CPU_LR_2DD);
  // This handle is 5001. After the destroy and a single new create the table holds just 5000, so a
  // number that was once valid becomes an unknown one.
  const unsigned stale = create(DRIVER_CPU_LR_2DD);
  VXStreoDestroy();
  ASSERT_EQ(create(DRIVER_CPU_LR_2DD), kept);
  // The ratio is a witness: the loop below sets 1.0 through bad handles, and the last check finds
  // 3.0 only if none of those calls reached this renderer.
  VXSetConRatio(kept, 3.0f);

  std::vector<unsigned char> buffer(64, 0);
  std::vector<unsigned char*> buffers{buffer.data()};
  std::vector<unsigned> names{1};
  std::vector<void*> textures{nullptr};
  for (unsigned handle : {4999u, 9999u, stale, 0u}) {
    SCOPED_TRACE(handle);
    EXPECT_EQ(VXInitSize(handle, 4, 4), -28);
    EXPECT_EQ(VXStreoDisplay(handle), -28);
    EXPECT_EQ(VXSetTexture(handle, buffers, 4, 4, IMG_FORMAT_24BIT), -28);
    EXPECT_EQ(VXSetTexture(handle, names), -28);
    EXPECT_EQ(VXSetTexture(handle, textures), -28);
    // Getters have no room for an error code, so an unknown handle reads as null here and as 0 for
    // the ratios below.
    EXPECT_EQ(VXGetTexture(handle), nullptr);
    EXPECT_EQ(VXSetDriver(handle, DRIVER_CPU_TB_2DD), -28);
    EXPECT_EQ(VXSetFadeout(handle, true), -28);
    EXPECT_EQ(VXSetConAngleRatio(handle, 1.0f), -28);
    EXPECT_EQ(VXSetConRatio(handle, 1.0f), -28);
    EXPECT_EQ(VXGetConAngleRatio(handle), 0.0f);
    EXPECT_EQ(VXGetConRatio(handle), 0.0f);
    EXPECT_EQ(VXSetFlat(handle, true), -28);
    EXPECT_EQ(VXSetNear(handle, 1.0f), -28);
    EXPECT_EQ(VXSetFar(handle, 1.0f), -28);
  }
  EXPECT_EQ(VXGetConRatio(kept), 3.0f);
}

TEST_F(Exports, HandleOneWithoutServerAnswersTheNoServerValuesAndTouchesNoRenderer)
{
  // Renderer handles start at 5000, so 1 cannot collide with one.
  const unsigned handle = create(DRIVER_CPU_LR_2DD);
  EXPECT_EQ(VXGetConRatio(1), 100.0f);
  EXPECT_EQ(VXGetConAngleRatio(1), 100.0f);
  EXPECT_EQ(VXSetConRatio(1, 7.0f), 0);
  EXPECT_EQ(VXSetConAngleRatio(1, 7.0f), 0);
  // Both setters answered 0 for handle 1, yet the renderer still reads 0 and not 7.
  EXPECT_EQ(VXGetConRatio(handle), 0.0f);
  EXPECT_EQ(VXGetConAngleRatio(handle), 0.0f);

  EXPECT_EQ(VXSetConRatio(handle, 2.5f), 0);
  EXPECT_EQ(VXSetConAngleRatio(handle, 0.5f), 0);
  EXPECT_EQ(VXGetConRatio(handle), 2.5f);
  EXPECT_EQ(VXGetConAngleRatio(handle), 0.5f);
}

TEST_F(Exports, ACpuRendererInterleavesAFullHdSideBySideBuffer)
{
  const int width = 1920;
  const int height = 1080;
  const unsigned handle = create(DRIVER_CPU_LR_2DD);
  std::vector<unsigned char> buffer(static_cast<std::size_t>(stride(width) * height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &buffer[static_cast<std::size_t>(y * stride(width) + 3 * x)];
      if (x < width / 2) {
        // The cast keeps the value modulo 256, so row 400 is stored as 144; the expectations below
        // cast the same way.
        p[0] = static_cast<unsigned char>(y); // image: its row
        p[1] = static_cast<unsigned char>(x);
        p[2] = 9;
      } else {
        p[0] = 255; // depth: nearest
        p[1] = p[2] = 0;
      }
    }
  std::vector<unsigned char*> buffers{buffer.data()};
  ASSERT_EQ(VXSetTexture(handle, buffers, width, height, IMG_FORMAT_24BIT), 0);
  ASSERT_EQ(VXInitSize(handle, width, height), 0);
  // The pointer is fetched before the draw and read after it, so the output buffer must stay in
  // place across VXStreoDisplay.
  const unsigned char* out = VXGetTexture(handle);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(VXStreoDisplay(handle), 0);

  // 960 × 1080 to 1920 × 540: output row 2i and 2i + 1 show source row 2i,
  // column j shows source column j / 2; the synthesised view two columns on.
  for (int i : {0, 1, 200, 539}) {
    // For i = 200 the image is output row 400 and the view row 401, both from source row 400.
    const unsigned char* image = out + 2 * i * stride(width);
    const unsigned char* view = image + stride(width);
    // The columns stay clear of the right edge: j = 1000 reads source column 500, and 502 for the
    // view, well inside the 960 columns of the image half.
    for (int j : {0, 100, 1000}) {
      SCOPED_TRACE(testing::Message() << "row " << i << " column " << j);
      EXPECT_EQ(image[3 * j], static_cast<unsigned char>(2 * i));
      EXPECT_EQ(image[3 * j + 1], static_cast<unsigned char>(j / 2));
      EXPECT_EQ(view[3 * j], static_cast<unsigned char>(2 * i));
      EXPECT_EQ(view[3 * j + 1], static_cast<unsigned char>(j / 2 + 2));
      // The depth half holds 0 in this byte, so 9 shows that the view took its pixel from the
      // image half.
      EXPECT_EQ(view[3 * j + 2], 9);
    }
  }
}

// h(x) of the display's geometry, for the closed form worked out here.
double parallax(double x)
{
  const double e = 65.0;
  const double d = 510.0;
  // The result is zero at x = 510, negative for smaller positive x and positive beyond.
  return e * (x - d) * std::sqrt(e * e / 4 + d * d) / (d * x + e * e / 4);
}

TEST(StereoParameters, AutoStereoFollowsTheClosedForm)
{
  struct Case
  {
    float a, b, c, d, e, f, g;
  };
  for (const Case& c : {Case{1.0f, 2.0f, 100.0f, 200.0f, 3.0f, 4.0f, 5.0f},
                        Case{0.5f, 0.8f, 50.0f, 50.0f, 1.0f, 1.0f, 2.0f},
                        Case{2.0f, 1.0f, 20.0f, 300.0f, 2.0f, 3.0f, 0.5f}}) {
    const double h1 = parallax(510.0 - c.c);
    const double h2 = parallax(510.0 + c.d);
    // The two parallaxes have opposite signs, so k is positive. In the first case h1 is about
    // -15.81 and h2 about 18.29, which gives k = 0.864, r1 = 1.302 and r2 = 18.19.
    const double k = -h1 / h2;
    const double r1 = (k + 1) / (k / c.b + 1 / c.a);
    const double r2 = (r1 * c.f / c.e) * (h1 / c.g) / (1 - r1 / c.a);
    float out1 = -1.0f;
    float out2 = -1.0f;
    EXPECT_EQ(VXComputeAutoStereoParam(c.a, c.b, c.c, c.d, c.e, c.f, c.g, out1, out2), 0);
    // The tolerance is relative above 1 and absolute below it. That of r2 is wider, since 1 - r1 /
    // a loses digits in float when the two terms are close.
    EXPECT_NEAR(out1, r1, 1e-5 * std::max(1.0, std::fabs(r1)));
    EXPECT_NEAR(out2, r2, 1e-4 * std::max(1.0, std::fabs(r2)));
  }
}

TEST(StereoParameters, NoDepthRangeGivesResultsThatAreNotNumbers)
{
  float r1 = 0.0f;
  float r2 = 0.0f;
  // With both distances zero, h1 and h2 are both h(510) = 0. Their quotient 0 / 0 is not a number
  // and carries through r1 into r2, while the call still answers 0.
  EXPECT_EQ(VXComputeAutoStereoParam(1.0f, 2.0f, 0.0f, 0.0f, 3.0f, 4.0f, 5.0f, r1, r2), 0);
  EXPECT_TRUE(std::isnan(r1));
  EXPECT_TRUE(std::isnan(r2));
}

TEST(StereoParameters, CameraOffsetMatrixWithoutServerAnswers100AndLeavesTheMatrix)
{
  _VTXMATRIX matrix;
  // A uniform fill makes a write to an element visible, unless it writes 7 itself.
  for (float& v : matrix.m)
    v = 7.0f;
  EXPECT_EQ(VXComputeCameraOffsetMatrix(&matrix, 65.0f, 65.0f, VXMATRIX_LEFT_EYE, 0.0f), 100);
  for (float v : matrix.m)
    EXPECT_EQ(v, 7.0f);
}

} // namespace exports_test
