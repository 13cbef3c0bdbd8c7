// The OpenGL backend's texture upload without a context: capabilities from the context's
// strings, the format of every image code, the normalisation of float images, and the call
// sequences of uploads through a recording call table.

#include "posekit/videodisplay/detail/GLTextureUpload.h"

#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/foundation/LoggingTesting.h"
#include "posekit/image/Image.h"
#include "posekit/image/ops/Convert.h"
#include "posekit/videodisplay/tests/DisplayPicture.h"
#include "posekit/videodisplay/tests/RecordingGLCalls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace gl_texture_upload_test {

using namespace videoLib::Private;
using namespace ov::image;
using display_testing::GLCall;
using display_testing::RecordingGLCalls;
using ImagePtr = std::shared_ptr<const ImageBase>;

// A power of two stays as it is (512 gives 512), and any other size goes up to the next one: 480
// gives 512 and 640 gives 1024.
TEST(GLTextureUploadTest, nextPowerOfTwoRoundsUp)
{
  const std::vector<std::pair<int, int>> cases{{1, 1}, {2, 2}, {3, 4}, {480, 512}, {512, 512}, {640, 1024}};
  for (const auto& [n, expected] : cases)
    EXPECT_EQ(nextPowerOfTwo(n), expected) << n;
}

TEST(GLTextureUploadTest, capabilitiesFollowTheExtensionListExactly)
{
  struct Case
  {
    // May be null, which must count as an empty list.
    const char* extensions;
    bool npot, yuy2;
  };
  const std::vector<Case> cases{
      {"GL_ARB_texture_non_power_of_two GL_EXT_bgra", true, false},
      {"GL_EXT_bgra GL_ARB_texture_non_power_of_two", true, false},
      // Matched whole and case-sensitive, split at single spaces.
      {"GL_ARB_texture_non_power_of_two_extra gl_arb_texture_non_power_of_two", false, false},
      {"GL_ARB_texture_non_power_of_twoGL_EXT_422_pixels", false, false},
      {"", false, false},
      {nullptr, false, false},
      {"GL_EXT_422_pixels", false, true},
      {"GL_APPLE_ycbcr_422", false, true},
      {"GL_MESA_ycbcr_texture", false, true},
      {"GL_MESA_ycbcr_texture2", false, false},
  };
  for (const Case& c : cases) {
    // The vendor and the three mipmap arguments stay the same for every case, so a difference can
    // only come from the extension list.
    const GLCapabilities caps = glCapabilities(c.extensions, "Mesa", true, false, true);
    const std::string text = c.extensions ? c.extensions : "(none)";
    EXPECT_EQ(caps.npot_supported, c.npot) << text;
    EXPECT_EQ(caps.yuy2Supported(), c.yuy2) << text;
  }
  // With all three YUY2 extensions listed each flag is set. Which one is used is decided later, by
  // selectTextureFormat.
  const GLCapabilities all = glCapabilities("GL_EXT_422_pixels GL_APPLE_ycbcr_422 GL_MESA_ycbcr_texture", "", 0, 0, 0);
  EXPECT_TRUE(all.ext_422_pixels && all.apple_ycbcr_422 && all.mesa_ycbcr_texture);
}

// Having either entry point (ext or core) sets generate_mipmap; that or OpenGL 1.4 sets
// mipmaps_supported. For kNoMipmapVendor both stay true and only use_mipmaps is turned off, so
// code that uploads has to look at use_mipmaps. A null vendor is treated like any other.
TEST(GLTextureUploadTest, mipmapsComeFromTheEntryPointElseFromOpenGL14AndNeverForOneVendor)
{
  struct Case
  {
    const char* vendor;
    bool ext, core, gl14;
    bool generate, supported, use;
  };
  const std::vector<Case> cases{
      {"Mesa", true, false, false, true, true, true},
      {"Mesa", false, true, false, true, true, true},
      {"Mesa", false, false, true, false, true, true},
      {"Mesa", false, false, false, false, false, false},
      {kNoMipmapVendor, true, false, true, true, true, false},
      {"S3 Graphics, Incorporated ", true, false, true, true, true, true},
      {nullptr, true, false, true, true, true, true},
  };
  for (const Case& c : cases) {
    const GLCapabilities caps = glCapabilities("", c.vendor, c.ext, c.core, c.gl14);
    const std::string text = c.vendor ? c.vendor : "(none)";
    EXPECT_EQ(caps.generate_mipmap, c.generate) << text;
    EXPECT_EQ(caps.mipmaps_supported, c.supported) << text;
    EXPECT_EQ(caps.use_mipmaps, c.use) << text;
  }
}

TEST(GLTextureUploadTest, theMipmapFallbackWarningIsLoggedOnlyOnALaterInitialisation)
{
  const ov::debug::log::testing::ScopedLoggingLevel level(1);
  testing_support::LogCapture log;
  // This one has OpenGL 1.4 but no entry point, which is the fallback; the next one has both.
  const GLCapabilities fallback = glCapabilities("", "Mesa", false, false, true);
  const GLCapabilities entry = glCapabilities("", "Mesa", true, false, true);
  EXPECT_FALSE(logMipmapFallback(fallback, false));
  EXPECT_FALSE(logMipmapFallback(entry, true));
  // Only the fallback together with a true second argument logs. The two calls before it return
  // false, and the single captured line proves that they wrote nothing either.
  EXPECT_TRUE(logMipmapFallback(fallback, true));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("glGenerateMipmap (GL_framebuffer_object_EXT/ARB) not supported, falling back to "
                          "GL_GENERATE_MIPMAP (slow on most drivers)."),
            std::string::npos);
  EXPECT_NE(lines[0].find("videoLib::VideoDisplayOGL::initializeGL"), std::string::npos);
}

// The pixels are all zero because the tests that use it look at formats, sizes and call sequences.
// Rows are cleared over their full step, padding included.
template <ImageCode C> ImagePtr blank(int cols = 8, int rows = 4)
{
  auto image = std::make_shared<Image<C>>(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    std::fill_n(image->rowPointer(y), image->stepBytes(), static_cast<unsigned char>(0));
  return image;
}

TEST(GLTextureUploadTest, everyCodeHasItsFormatAndConversion)
{
  struct Case
  {
    const char* name;
    ImagePtr image;
    // 0 shows colour and 1 shows grey. I420 depends on it: in colour it is converted to BGR_24U,
    // in grey it goes up as it is.
    int color_mode;
    const char* extensions;
    TextureFormat format;
    ImageCode uploaded; // the code that goes up, after any conversion
  };
  // The four YUY2 cases fix the order of preference: GL_EXT_422_pixels before GL_APPLE_ycbcr_422
  // before GL_MESA_ycbcr_texture, and a conversion to BGRA_32U when none is there.
  const std::vector<Case> cases{
      {"BIT", blank<BIT>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE}, GRAY_8U},
      {"BGRA_32U", blank<BGRA_32U>(), 0, "", {GL_RGBA, kGL_BGRA, GL_UNSIGNED_BYTE}, BGRA_32U},
      {"ARGB_32U", blank<ARGB_32U>(), 0, "", {GL_RGBA, kGL_ABGR_EXT, GL_UNSIGNED_BYTE}, ARGB_32U},
      {"BGR_24U", blank<BGR_24U>(), 0, "", {GL_RGB, kGL_BGR, GL_UNSIGNED_BYTE}, BGR_24U},
      {"RGB_24U", blank<RGB_24U>(), 0, "", {GL_RGB, GL_RGB, GL_UNSIGNED_BYTE}, RGB_24U},
      {"GRAY_16U", blank<GRAY_16U>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_SHORT}, GRAY_16U},
      {"GRAY_32U", blank<GRAY_32U>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_INT}, GRAY_32U},
      {"GRAY_64U", blank<GRAY_64U>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_INT}, GRAY_32U},
      {"GRAY_32F", blank<GRAY_32F>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_FLOAT}, GRAY_32F},
      {"GRAY_64F", blank<GRAY_64F>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_FLOAT}, GRAY_32F},
      {"GRAY_8S", blank<GRAY_8S>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_BYTE}, GRAY_8S},
      {"GRAY_16S", blank<GRAY_16S>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_SHORT}, GRAY_16S},
      {"GRAY_32S", blank<GRAY_32S>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_INT}, GRAY_32S},
      {"Y800", blank<GRAY_8U>(), 0, "", {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE}, GRAY_8U},
      {"I420", blank<I420>(), 0, "", {GL_RGB, kGL_BGR, GL_UNSIGNED_BYTE}, BGR_24U},
      {"I420 grey", blank<I420>(), 1, "", {GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE}, I420},
      {"YUY2 422", blank<YUY2>(), 0, "GL_EXT_422_pixels GL_APPLE_ycbcr_422", {GL_RGB, kGL_422_EXT, GL_UNSIGNED_BYTE}, YUY2},
      {"YUY2 apple", blank<YUY2>(), 0, "GL_APPLE_ycbcr_422 GL_MESA_ycbcr_texture",
       {GL_RGB, kGL_YCBCR_422_APPLE, kGL_UNSIGNED_SHORT_8_8_APPLE}, YUY2},
      {"YUY2 mesa", blank<YUY2>(), 0, "GL_MESA_ycbcr_texture", {kGL_YCBCR_MESA, kGL_YCBCR_MESA, kGL_UNSIGNED_SHORT_8_8_REV_MESA}, YUY2},
      {"YUY2", blank<YUY2>(), 0, "", {GL_RGBA, kGL_BGRA, GL_UNSIGNED_BYTE}, BGRA_32U},
  };
  for (const Case& c : cases) {
    // selectTextureFormat may replace the pointer it is given, so it gets a copy and c.image stays
    // for the comparisons below.
    ImagePtr image = c.image;
    const TextureFormat f = selectTextureFormat(c.color_mode, image, glCapabilities(c.extensions, "", 1, 0, 1));
    EXPECT_EQ(f.internal_format, c.format.internal_format) << c.name;
    EXPECT_EQ(f.format, c.format.format) << c.name;
    EXPECT_EQ(f.type, c.format.type) << c.name;
    EXPECT_EQ(image->imageCode(), c.uploaded) << c.name;
    // The image must be the very same object when its code goes up unchanged, so no needless copy
    // is made. GRAY_32F is the exception: its code stays, but the normalised values need an image
    // of their own.
    EXPECT_EQ(image == c.image, c.uploaded == c.image->imageCode() && c.uploaded != GRAY_32F) << c.name;
    EXPECT_EQ(image->size(), c.image->size()) << c.name;
  }
}

// Values rise evenly from low in the first column to high in the last, the same in each row. It
// needs at least two columns, as the step divides by cols - 1.
std::shared_ptr<Image<GRAY_32F>> ramp(float low, float high, int cols = 9, int rows = 2)
{
  auto image = std::make_shared<Image<GRAY_32F>>(ov::vector::iVector2(cols, rows));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      reinterpret_cast<float*>(image->rowPointer(y))[x] = low + (high - low) * static_cast<float>(x) / (cols - 1);
  return image;
}

// Reads the row as floats without checking the code, so it is for GRAY_32F images only.
float at(const ImageBase& image, int x, int y)
{
  return reinterpret_cast<const float*>(image.rowPointer(y))[x];
}

TEST(GLTextureUploadTest, floatImagesRunFromZeroToOneAndTheSourceKeepsItsValues)
{
  // Nine columns from -2 to 6 rise by 1 each, so column x holds x - 2.
  const auto source = ramp(-2.0f, 6.0f);
  ImagePtr image = source;
  selectTextureFormat(0, image, GLCapabilities());
  // The caller's image may be in use elsewhere, so the normalised values must be in a new one.
  ASSERT_NE(image, ImagePtr(source));
  for (int x = 0; x < 9; ++x) {
    // Lowest value to 0, highest to 1: column 4 holds 2, and (2 + 2) / 8 gives 0.5.
    EXPECT_FLOAT_EQ(at(*image, x, 1), static_cast<float>(x) / 8.0f) << x;
    EXPECT_FLOAT_EQ(at(*source, x, 1), -2.0f + static_cast<float>(x)) << x;
  }
  // GRAY_64F goes through a GRAY_32F copy.
  auto wide = std::make_shared<Image<GRAY_64F>>(ov::vector::iVector2(3, 1));
  double* row = reinterpret_cast<double*>(wide->rowPointer(0));
  row[0] = 10.0, row[1] = 20.0, row[2] = 30.0;
  image = wide;
  selectTextureFormat(0, image, GLCapabilities());
  EXPECT_FLOAT_EQ(at(*image, 0, 0), 0.0f);
  EXPECT_FLOAT_EQ(at(*image, 1, 0), 0.5f);
  EXPECT_FLOAT_EQ(at(*image, 2, 0), 1.0f);
  // row still points into the GRAY_64F source, which must keep its 20 after the conversion.
  EXPECT_EQ(row[1], 20.0);
}

// The lowest and highest value are equal here, so dividing by their difference would be 0 / 0 and
// give NaN. The expected result is 0 in each column.
TEST(GLTextureUploadTest, aFloatImageOfOneValueIsShownBlack)
{
  ImagePtr image = ramp(3.5f, 3.5f);
  selectTextureFormat(0, image, GLCapabilities());
  for (int x = 0; x < 9; ++x)
    EXPECT_EQ(at(*image, x, 0), 0.0f) << x;
}

// An upload of images through the recording table with the capabilities of an extension list.
struct Upload
{
  // The vendor is empty and OpenGL 1.4 is always reported, so entry_point alone chooses between
  // glGenerateMipmap and the automatic fallback.
  explicit Upload(const char* extensions, bool entry_point = true) : caps(glCapabilities(extensions, "", entry_point, false, true))
  {
    // An upload requires a nonzero texture id; no texture is created because the calls are only
    // recorded.
    texture._tex_id = 1;
  }
  // Tells the texture about a new image without uploading it. The first image, or one of another
  // size, is passed on as a size change. shown is replaced last because the comparison needs the
  // previous image.
  void set(const ImagePtr& image)
  {
    texture.imageSet(image->size(), !shown || shown->size() != image->size(), caps);
    shown = image;
  }
  // Uploads the image set last, if one is pending. Several calls to set before it therefore cost
  // one upload.
  void paint(int color_mode = 0) { texture.updateTextureNoLock(shown, color_mode, caps, calls, errors); }

  GLCapabilities caps;
  GLTextureUpload texture;
  RecordingGLCalls calls;
  GLErrorLog errors;
  ImagePtr shown;
};

constexpr const char* kNpot = "GL_ARB_texture_non_power_of_two";

TEST(GLTextureUploadTest, withNonPowerOfTwoTexturesTheFirstFrameDefinesTheStorageWithItsPixels)
{
  Upload upload(kNpot);
  upload.set(blank<BGR_24U>(640, 480));
  upload.paint();
  auto images = upload.calls.calls("glTexImage2D");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].width, 640);
  EXPECT_EQ(images[0].height, 480);
  // In a recorded glTexImage2D, b is the internal format.
  EXPECT_EQ(images[0].b, GL_RGB);
  EXPECT_EQ(images[0].format, kGL_BGR);
  EXPECT_TRUE(images[0].data);
  EXPECT_TRUE(upload.calls.calls("glTexSubImage2D").empty());

  upload.calls.clear();
  // A new image of the same size: the storage stays and only its pixels are replaced, through
  // glTexSubImage2D.
  upload.set(blank<BGR_24U>(640, 480));
  upload.paint();
  EXPECT_TRUE(upload.calls.calls("glTexImage2D").empty());
  ASSERT_EQ(upload.calls.calls("glTexSubImage2D").size(), 1u);
  // Nothing changed since: the next paint uploads nothing.
  upload.calls.clear();
  upload.paint();
  EXPECT_TRUE(upload.calls.calls().empty());
}

// Without the extension a 640 x 480 image gets a 1024 x 512 texture. The storage is defined
// without data, and the image then fills a 640 x 480 part of it.
TEST(GLTextureUploadTest, withoutThemTheStorageIsAPowerOfTwoAndTheImageFollowsInTheSameCall)
{
  Upload upload("");
  upload.set(blank<BGR_24U>(640, 480));
  // The texture size is already settled by imageSet, before anything is painted.
  EXPECT_EQ(upload.texture._texture_size, ov::vector::iVector2(1024, 512));
  upload.paint();
  const auto calls = upload.calls.calls();
  std::vector<std::string> names;
  // Pixel store and mipmap calls are left out, so the comparison covers only the order of the two
  // image calls.
  for (const GLCall& call : calls)
    if (call.name == "glTexImage2D" || call.name == "glTexSubImage2D")
      names.push_back(call.name);
  ASSERT_EQ(names, (std::vector<std::string>{"glTexImage2D", "glTexSubImage2D"}));
  const auto image = upload.calls.calls("glTexImage2D")[0];
  EXPECT_EQ(image.width, 1024);
  EXPECT_EQ(image.height, 512);
  EXPECT_FALSE(image.data);
  const auto sub = upload.calls.calls("glTexSubImage2D")[0];
  EXPECT_EQ(sub.width, 640);
  EXPECT_EQ(sub.height, 480);
  EXPECT_TRUE(sub.data);
}

// The row length is given in pixels, so it is the step divided by 4 bytes: 2624 gives 656 and 2564
// gives 641. 2624 and 2560 are multiples of 8 and keep alignment 8, while 2564 leaves a remainder
// of 4 and falls to 1.
TEST(GLTextureUploadTest, paddedRowsAreUnpackedByTheirRowLength)
{
  struct Case
  {
    int step;
    GLint row_length, alignment;
  };
  // A step that is no multiple of 8 (caller memory) is unpacked one byte aligned.
  for (const Case& c : {Case{2624, 656, 8}, Case{2560, 640, 8}, Case{2564, 641, 1}}) {
    // Four rows plus 64 spare bytes, enough for the shift of at most 31 bytes below.
    std::vector<unsigned char> memory(static_cast<size_t>(c.step) * 4 + 64);
    auto unaligned = reinterpret_cast<std::uintptr_t>(memory.data());
    // Moves the start up to the next multiple of 32. An address with remainder 8 moves by 24; the
    // outer remainder keeps an aligned address where it is.
    unsigned char* start = memory.data() + (32 - unaligned % 32) % 32;
    auto image = std::make_shared<Image<BGRA_32U>>();
    // The image uses the vector's memory, so the vector is declared first and outlives both the
    // image and the upload.
    image->shareMemory(ov::vector::iVector2(640, 4), start, c.step, nullptr);
    Upload upload(kNpot);
    upload.set(image);
    upload.paint();
    // Neither starting value is an expected one, so a missing call fails the test. If a parameter
    // is set more than once, the last value counts.
    GLint row_length = -1;
    GLint alignment = -1;
    for (const GLCall& call : upload.calls.calls("glPixelStorei")) {
      if (call.a == GL_UNPACK_ROW_LENGTH)
        row_length = call.b;
      if (call.a == GL_UNPACK_ALIGNMENT)
        alignment = call.b;
    }
    EXPECT_EQ(row_length, c.row_length) << c.step;
    EXPECT_EQ(alignment, c.alignment) << c.step;
  }
}

TEST(GLTextureUploadTest, severalFramesBetweenTwoPaintsGiveOneSubImageUpload)
{
  Upload upload(kNpot);
  upload.set(blank<BGR_24U>(64, 48));
  upload.paint();
  upload.calls.clear();
  // Five images arrive unpainted. The first paint uploads only the latest, and the second finds
  // nothing new, so one call is recorded in all.
  for (int i = 0; i < 5; ++i)
    upload.set(blank<BGR_24U>(64, 48));
  upload.paint();
  upload.paint();
  EXPECT_EQ(upload.calls.calls("glTexSubImage2D").size(), 1u);
  EXPECT_TRUE(upload.calls.calls("glTexImage2D").empty());
}

TEST(GLTextureUploadTest, greyModeStoresLuminanceAndI420UploadsItsLumaPlane)
{
  Upload upload(kNpot);
  upload.set(blank<BGR_24U>(64, 48));
  // Grey mode changes only the internal format. The pixels still go up as BGR bytes, and OpenGL
  // reduces them to luminance, so no conversion is made beforehand.
  upload.paint(1);
  auto image = upload.calls.calls("glTexImage2D").at(0);
  EXPECT_EQ(image.b, GL_LUMINANCE);
  EXPECT_EQ(image.format, kGL_BGR);
  EXPECT_EQ(image.type, GLenum(GL_UNSIGNED_BYTE));

  Upload i420(kNpot);
  i420.set(blank<I420>(64, 48));
  i420.paint(1);
  image = i420.calls.calls("glTexImage2D").at(0);
  EXPECT_EQ(image.format, GLenum(GL_LUMINANCE));
  for (const GLCall& call : i420.calls.calls("glPixelStorei")) {
    if (call.a == GL_UNPACK_ROW_LENGTH) {
      // The luma plane has one byte per pixel, so its row length in pixels equals the step in
      // bytes.
      EXPECT_EQ(call.b, i420.shown->stepBytes());
    }
  }
}

TEST(GLTextureUploadTest, mipmapsAreRebuiltAfterEachUploadOrGeneratedByTheDriver)
{
  Upload entry(kNpot, true);
  entry.set(blank<BGR_24U>(64, 48));
  entry.paint();
  entry.set(blank<BGR_24U>(64, 48));
  entry.paint();
  // One for the upload that defines the storage and one for the sub-image upload, as changed
  // pixels leave the smaller levels out of date.
  EXPECT_EQ(entry.calls.calls("glGenerateMipmap").size(), 2u);
  EXPECT_TRUE(entry.calls.calls("glTexParameteri").empty());

  // With no entry point, the texture parameter makes the driver rebuild the mipmaps itself, so no
  // explicit call may appear.
  Upload automatic(kNpot, false);
  automatic.set(blank<BGR_24U>(64, 48));
  automatic.paint();
  EXPECT_TRUE(automatic.calls.calls("glGenerateMipmap").empty());
  const auto parameters = automatic.calls.calls("glTexParameteri");
  ASSERT_EQ(parameters.size(), 1u);
  EXPECT_EQ(parameters[0].a, kGL_GENERATE_MIPMAP);
  EXPECT_EQ(parameters[0].b, GL_TRUE);

  // Storage without data gets its mipmaps after the sub-image alone.
  Upload pot("", true);
  // 64 x 48 needs 64 x 64 storage, so this upload takes the path with two image calls. Mipmaps
  // built between them would come from undefined pixels.
  pot.set(blank<BGR_24U>(64, 48));
  pot.paint();
  const auto calls = pot.calls.calls();
  ASSERT_EQ(pot.calls.calls("glGenerateMipmap").size(), 1u);
  EXPECT_EQ(calls.back().name, "glGenerateMipmap");
}

// Gives the text of the exception thrown by a paint. Without one it returns "no error", which
// contains none of the messages searched for, so the expectation fails.
std::string failure(Upload& upload)
{
  try {
    upload.paint();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(GLTextureUploadTest, uploadsNeedATextureAndAnImage)
{
  Upload no_texture(kNpot);
  // Undoes the id that the constructor of Upload sets.
  no_texture.texture._tex_id = 0;
  no_texture.set(blank<BGR_24U>());
  EXPECT_NE(failure(no_texture).find("Precondition failed: _tex_id != 0"), std::string::npos);

  Upload no_image(kNpot);
  no_image.set(blank<BGR_24U>());
  // The image is dropped only after set, which reads its size; the upload is then pending with
  // nothing to show.
  no_image.shown.reset();
  EXPECT_NE(failure(no_image).find("Checkcondition failed: _image_paint_info.image"), std::string::npos);
  // The check comes before the first OpenGL call, so a failed upload leaves the OpenGL state
  // untouched.
  EXPECT_TRUE(no_image.calls.calls().empty());
}

// A table whose every error read gives GL_INVALID_ENUM.
class FailingCalls final : public videoLib::Private::GLUploadCalls
{
public:
  void texImage2D(GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const void*) override {}
  void texSubImage2D(GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const void*) override {}
  void pixelStorei(GLenum, GLint) override {}
  void texParameteri(GLenum, GLenum, GLint) override {}
  void generateMipmap(GLenum) override {}
  // The error never clears, unlike in a real context. A loop that read errors until GL_NO_ERROR
  // would not end with this table.
  GLenum getError() override { return GL_INVALID_ENUM; }
};

TEST(GLTextureUploadTest, eachOpenGLErrorIsLoggedOnceNamingTheStep)
{
  testing_support::LogCapture log;
  // One log is passed to all three uploads and to the final report, so repeated errors meet the
  // same record.
  GLErrorLog errors;
  FailingCalls calls;
  const GLCapabilities caps = glCapabilities(kNpot, "", true, false, true);
  GLTextureUpload texture;
  texture._tex_id = 1;
  for (int i = 0; i < 3; ++i) {
    // Only the first round counts as a size change, so the storage upload and the later sub-image
    // uploads both run into the error.
    texture.imageSet(ov::vector::iVector2(8, 4), i == 0, caps);
    texture.updateTextureNoLock(blank<BGR_24U>(), 0, caps, calls, errors);
  }
  // Another error code from another step is still logged, which brings the total to two lines:
  // 0x0500 in upload, once for three rounds, and 0x0505 in swap.
  errors.report(GL_OUT_OF_MEMORY, "swap");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("WARNING: OpenGL error 0x0500 in upload"), std::string::npos);
  EXPECT_NE(lines[1].find("WARNING: OpenGL error 0x0505 in swap"), std::string::npos);
}

} // namespace gl_texture_upload_test
