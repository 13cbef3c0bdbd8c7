/*
 * Checks how OpenGL contexts are chosen, made current and released through EGL, along with version
 * parsing, the window count, the image format mapping and the widget notifications. A successful
 * ContextFactory::create leaves its context current on the calling thread, and the GL queries in
 * these tests depend on that. The fixture releases the current context after each of its tests; a
 * test without the fixture that creates one must do so itself. Several expectations hold only on a
 * Mesa driver, such as finding no NVIDIA context and no CUDA extension.
 */
#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/tests/LogCapture.h"
#include "posekit/gpu/Device.h"
#include "posekit/rendering/detail/GLContext.h"
#include "posekit/rendering/detail/QWidgetNotificationHandler.h"
#include "posekit/rendering/tests/RenderingTestSupport.h"

#include <GL/gl.h>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>

namespace context_factory_test {

using namespace RenderPack::detail;
namespace egl = platform::glcontext;
using rendering_test::failureOf;

// Held as plain unsigned values, so they can be combined with | and stored in the flags field of
// the cases below.
constexpr unsigned AtLeast = ContextFactory::AtLeast;
constexpr unsigned Generic = ContextFactory::GenericFormat;

// GoogleTest builds a new fixture for each test, so each gets its own 8 by 8 pbuffer. TearDown
// runs even when an ASSERT ends the test early, and before the member dc is destroyed, so no
// current context is carried over to the next test.
class ContextFactoryTest : public ::testing::Test
{
protected:
  void TearDown() override { egl::releaseCurrent(); }
  std::shared_ptr<GLDeviceContext> dc = GLDeviceContext::pbuffer(8, 8);
};

TEST_F(ContextFactoryTest, RequestsGiveAContextOrNone)
{
  // The driver's own texts, read from a context the factory made.
  auto probe = ContextFactory::create(1, 1, 24, 16, dc, 0, nullptr);
  ASSERT_TRUE(probe) << "no 24-bit colour, 16-bit depth config";
  // Read while the probe is current; the vendor is kept as a string because the case table points
  // into it after the probe has gone.
  const std::string vendor = glString(GL_VENDOR);
  unsigned major = 0;
  unsigned minor = 0;
  ContextFactory::parseVersion(glString(GL_VERSION), major, minor);
  probe.reset();

  struct Case
  {
    const char* what;
    unsigned major, minor;
    std::uint8_t colour, depth;
    unsigned flags;
    const char* vendor; // null: create, else createForVendor
    bool found;
  };
  // The rows adapt to the driver: on version 4.5, major + 1 asks for 5.0, which must fail. Without
  // AtLeast the bits must match exactly, so depth 15 finds nothing; with it, a 16-bit config
  // satisfies the same request.
  const Case cases[] = {
      {"version 1.1", 1, 1, 24, 16, 0, nullptr, true},
      {"version 1.5", 1, 5, 24, 16, 0, nullptr, true},
      {"version 2.0", 2, 0, 24, 16, 0, nullptr, true},
      {"above the driver's", major + 1, 0, 24, 16, 0, nullptr, false},
      {"exact bits no config has", 1, 1, 24, 15, 0, nullptr, false},
      {"at least 24 and 15", 1, 1, 24, 15, AtLeast, nullptr, true},
      {"at least 32 and 24", 1, 1, 32, 24, AtLeast, nullptr, true},
      {"at least more than any", 1, 1, 24, 48, AtLeast, nullptr, false},
      {"software format on llvmpipe", 1, 1, 24, 16, AtLeast | Generic, nullptr, true},
      {"the driver's own vendor", 1, 1, 24, 16, AtLeast, vendor.c_str(), true},
      {"any vendor", 1, 1, 24, 16, AtLeast, "", true},
      {"NVIDIA on Mesa", 1, 1, 24, 16, AtLeast, "NVIDIA", false},
  };
  for (const Case& c : cases) {
    const auto context =
        c.vendor == nullptr
            ? ContextFactory::create(c.major, c.minor, c.colour, c.depth, dc, c.flags, nullptr)
            : ContextFactory::createForVendor(c.major, c.minor, c.colour, c.depth, dc, c.flags, "",
                                              c.vendor);
    EXPECT_EQ(context != nullptr, c.found) << c.what;
    if (context) {
      // The caller needs no separate step to make the returned context current.
      EXPECT_EQ(egl::currentContext(), context->_handle) << c.what << ": current on this thread";
    } else {
      EXPECT_EQ(egl::currentContext(), nullptr) << c.what << ": skipped candidates leave none";
    }
  }
}

TEST_F(ContextFactoryTest, AtLeastTakesTheLowestQualifyingConfig)
{
  const auto context = ContextFactory::create(1, 1, 24, 16, dc, AtLeast, nullptr);
  ASSERT_TRUE(context);
  // The first OpenGL pbuffer config in the display's order with at least those bits.
  egl::Config first = nullptr;
  // Repeats the expected choice independently: walk the configs in display order and stop at the
  // first that supports OpenGL and pbuffers with enough colour and depth bits. The context must
  // then report that config's sizes.
  for (egl::Config config : egl::configs(dc->_display)) {
    const auto info = egl::describe(dc->_display, config);
    if (info.openGL && info.pbuffer && info.colourBits >= 24 && info.depthBits >= 16) {
      first = config;
      break;
    }
  }
  ASSERT_NE(first, nullptr);
  const auto info = egl::describe(dc->_display, first);
  GLint red = 0, depth = 0, alpha = 0;
  glGetIntegerv(GL_RED_BITS, &red);
  glGetIntegerv(GL_ALPHA_BITS, &alpha);
  glGetIntegerv(GL_DEPTH_BITS, &depth);
  // Assumes red, green and blue have equal widths and that colourBits includes alpha: 8 and 8 give
  // 32, 8 and 0 give 24.
  EXPECT_EQ(3 * red + alpha, info.colourBits);
  EXPECT_EQ(depth, info.depthBits);
}

// The device pointer is a non-null dummy with a deleter that does nothing, so create takes the
// CUDA path but must give up before using the pointer.
TEST_F(ContextFactoryTest, ACudaDeviceWithoutItsEglDeviceGivesNoContextAndSaysWhatIsMissing)
{
  // Mesa's devices run no CUDA device: the device itself is never looked into.
  const auto device = std::shared_ptr<ov::cuda::Device>(reinterpret_cast<ov::cuda::Device*>(1),
                                                        [](ov::cuda::Device*) {});
  // Must exist before the call to create, or the warning would be written before anything captures
  // it.
  testing_support::LogCapture log;
  EXPECT_FALSE(ContextFactory::create(1, 1, 24, 16, dc, AtLeast, device));
  EXPECT_EQ(egl::currentContext(), nullptr);
  EXPECT_TRUE(log.contains("WARNING: no OpenGL context on the GPU of a CUDA device: EGL lacks " +
                           egl::cudaDevices().missingExtension));
  // The warning check builds its text from this same field and would accept any name in it, so the
  // name itself is pinned here.
  EXPECT_EQ(egl::cudaDevices().missingExtension, "EGL_NV_device_cuda");
}

TEST(ContextFactoryVersion, ParsesTheVersionText)
{
  struct Case
  {
    const char* text;
    unsigned major, minor;
    bool meets; // the request below
  };
  // A higher major version meets the request whatever its minor; the minor counts only when the
  // majors are equal. So 2.1 meets 2.0 and 2.1 but not 2.2.
  const auto meets = [](unsigned major, unsigned minor, unsigned wantMajor, unsigned wantMinor) {
    return major > wantMajor || (major == wantMajor && minor >= wantMinor);
  };
  unsigned major = 0, minor = 0;
  ContextFactory::parseVersion("2.1.2", major, minor);
  EXPECT_TRUE(meets(major, minor, 2, 0));
  EXPECT_TRUE(meets(major, minor, 2, 1));
  EXPECT_FALSE(meets(major, minor, 2, 2));
  ContextFactory::parseVersion("1.5", major, minor);
  EXPECT_FALSE(meets(major, minor, 2, 0));
  // Only the first two numbers count; the text after them, with its own version number, must not
  // disturb the result.
  ContextFactory::parseVersion("4.5 (Compatibility Profile) Mesa 22.3.6", major, minor);
  EXPECT_EQ(major, 4u);
  EXPECT_EQ(minor, 5u);
  // The variables still hold 4 and 5 from the call before, so the zeros show that unreadable text
  // resets both rather than leaving them alone.
  ContextFactory::parseVersion("x", major, minor);
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(minor, 0u);
}

TEST(GLWindow, LeavesNoContextCurrentCountsAndRefusesWhatNothingMeets)
{
  // The count covers the whole process, so the test compares with the starting value instead of
  // assuming zero.
  const int before = Window::window_count();
  {
    Window a(false, 24, 16, "", "");
    EXPECT_EQ(Window::window_count(), before + 1);
    EXPECT_EQ(egl::currentContext(), nullptr);
    // The window keeps its context even though it is no longer current on this thread.
    EXPECT_TRUE(a._gl_context);
    {
      Window b(true, 24, 16, "", "");
      EXPECT_EQ(Window::window_count(), before + 2);
    }
    EXPECT_EQ(Window::window_count(), before + 1);
  }
  EXPECT_EQ(Window::window_count(), before);
  const auto f = failureOf([] { Window nvidia(true, 24, 16, "", "NVIDIA"); });
  EXPECT_EQ(f.message, "Could not create relevant GL context!");
  EXPECT_EQ(f.title, "RenderPack::Exception");
  // A constructor that throws never has its destructor run, so the failed window must not leave
  // itself counted.
  EXPECT_EQ(Window::window_count(), before);
  EXPECT_EQ(egl::currentContext(), nullptr);
}

TEST(GLFormats, ImageCodesMapToGLFormats)
{
  using namespace ov::image;
  // The field types follow glTexImage2D, which takes the internal format as a signed integer and
  // the format and type as unsigned enums.
  struct Case
  {
    ImageCode code;
    int internalFormat;
    unsigned format, type;
  };
  const Case cases[] = {
      {BGRA_32U, GL_RGBA, GL_BGRA, GL_UNSIGNED_BYTE},
      {BGR_24U, GL_RGB, GL_BGR, GL_UNSIGNED_BYTE},
      {RGB_24U, GL_RGB, GL_RGB, GL_UNSIGNED_BYTE},
      {GRAY_16U, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_SHORT},
      {GRAY_32F, GL_LUMINANCE, GL_LUMINANCE, GL_FLOAT},
      {GRAY_8U, GL_LUMINANCE, GL_LUMINANCE, GL_UNSIGNED_BYTE},
  };
  for (const Case& c : cases) {
    int internalFormat = 0;
    unsigned format = 0, type = 0;
    imageCodeToGLFormat(c.code, internalFormat, format, type);
    EXPECT_EQ(internalFormat, c.internalFormat) << c.code;
    EXPECT_EQ(format, c.format) << c.code;
    EXPECT_EQ(type, c.type) << c.code;
  }
  // GRAY_64F has no mapping here and must be refused with an exception.
  int i = 0;
  unsigned f = 0, t = 0;
  const auto failure = failureOf([&] { imageCodeToGLFormat(GRAY_64F, i, f, t); });
  EXPECT_EQ(failure.family, rendering_test::Family::Runtime);
  EXPECT_EQ(failure.message, "Unsupported pixel format!");

  // This test has no fixture, so it makes its own context for the string queries and releases it
  // by hand at the end.
  auto dc = GLDeviceContext::pbuffer(1, 1);
  auto context = ContextFactory::create(1, 1, 24, 16, dc, AtLeast, nullptr);
  ASSERT_TRUE(context);
  // An unknown name gives empty text, while the real name on the next line gives some, which shows
  // that a context was current.
  EXPECT_EQ(glString(0x1234), "");
  EXPECT_FALSE(glString(GL_RENDERER).empty());
  egl::releaseCurrent();
}

TEST(QWidgetNotificationHandler, SendsOnDestructionAndBeforeReparenting)
{
  struct Counter
  {
    void count() { ++sent; }
    int sent = 0;
    QObject* parentAtSend = nullptr;
    // The slot is bound to this object's address, so the counter must stay where it was built
    // while connected.
    ov::pattern::signalslot::Slot<void()> slot{this, &Counter::count};
  };
  QWidget parent;
  auto* widget = new QWidget;
  widget->winId(); // Qt announces a parent change only for a native widget, as a target is
  QWidgetNotificationHandler handler(widget);
  Counter counter;
  // A direct connection runs the slot inside the send itself, so the counts can be checked as soon
  // as setParent or delete returns.
  handler.notification.connect(counter.slot, ov::pattern::signalslot::policy::DirectConnection());

  struct ParentProbe
  {
    QWidget* widget;
    // Starts as a non-null dummy, so finding nullptr later proves that look ran and saw no parent,
    // not that it was never called.
    QObject* seen = reinterpret_cast<QObject*>(1);
    void look() { seen = widget->parent(); }
    ov::pattern::signalslot::Slot<void()> slot{this, &ParentProbe::look};
  } probe{widget};
  handler.notification.connect(probe.slot, ov::pattern::signalslot::policy::DirectConnection());

  widget->setParent(&parent);
  EXPECT_EQ(counter.sent, 1);
  EXPECT_EQ(probe.seen, nullptr) << "sent before the parent changes";
  EXPECT_EQ(widget->parent(), &parent) << "the event was not consumed";
  // Deleting the child also takes it out of its parent's list, so the parent will not delete it
  // again when it goes out of scope.
  delete widget;
  EXPECT_EQ(counter.sent, 2) << "destruction sends exactly once";
}

} // namespace context_factory_test
