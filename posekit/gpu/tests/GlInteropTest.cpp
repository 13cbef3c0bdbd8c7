// OpenGL interop: buffers and images shared with the driver, through an off-screen
// OpenGL context current on the test's thread.

#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/tests/GpuTesting.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace gl_interop_test {

using ov::cuda::DevicePtr;
using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using platform::gpu::CUdeviceptr;
using platform::gpu::fake::FakeCudaDriver;
using posekit::test::internalExceptionMessage;
using testing::HasSubstr;

// A surfaceless EGL context of Mesa's, current on the calling thread while it lives.
class OffscreenGlContext
{
public:
  // A failing step does not throw but leaves `_context` at EGL_NO_CONTEXT, so a machine without
  // such a context skips the tests instead of failing them.
  OffscreenGlContext()
  {
    // This is an extension function, so its address is asked for at run time and may be null.
    auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_display == nullptr)
      return;
    // The surfaceless platform needs no window system, so the tests can run without a display.
    _display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0;
    EGLint minor = 0;
    // EGL creates OpenGL ES contexts unless told otherwise, so desktop OpenGL has to be bound
    // before the context is made.
    if (_display == EGL_NO_DISPLAY || !eglInitialize(_display, &major, &minor) ||
        !eglBindAPI(EGL_OPENGL_API))
      return;
    _context = eglCreateContext(_display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, nullptr);
    // A context that cannot be made current is destroyed at once. From here on a set `_context`
    // means one that was made current, which is what isCurrent() reports.
    if (_context != EGL_NO_CONTEXT &&
        !eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, _context)) {
      eglDestroyContext(_display, _context);
      _context = EGL_NO_CONTEXT;
    }
  }
  ~OffscreenGlContext()
  {
    if (_context != EGL_NO_CONTEXT) {
      // EGL puts off destroying a context while it is current, so it is taken off the thread
      // first.
      eglMakeCurrent(_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      eglDestroyContext(_display, _context);
    }
  }
  OffscreenGlContext(const OffscreenGlContext&) = delete;
  OffscreenGlContext& operator=(const OffscreenGlContext&) = delete;

  bool isCurrent() const { return _context != EGL_NO_CONTEXT; }

private:
  EGLDisplay _display = EGL_NO_DISPLAY;
  EGLContext _context = EGL_NO_CONTEXT;
};

// Shares one 16 byte OpenGL buffer with the fake driver. SetUp counts as one user of the runtime
// and TearDown releases one, so a test that calls init or release itself must leave exactly one
// user behind.
class CudaGlInterop : public testing::Test
{
protected:
  void SetUp() override
  {
    // The skip leaves SetUp here, before the buffer or the runtime exist.
    if (!gl.isCurrent())
      GTEST_SKIP() << "no off-screen OpenGL context (EGL surfaceless) on this machine";
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, 16, contents.data(), GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    // Comes after the context check, since a runtime with OpenGL needs a current OpenGL context.
    Runtime::init(true);
    device = Runtime::devices().at(0);
  }
  void TearDown() override
  {
    // GoogleTest calls TearDown even after a skipped SetUp, when there is nothing to undo.
    if (!gl.isCurrent())
      return;
    // The fixture's reference to the device goes before the runtime, and the buffer is deleted
    // last, while the context is still current.
    device.reset();
    Runtime::release();
    glDeleteBuffers(1, &buffer);
  }

  // Reads through OpenGL and not through the mapped pointer, so it shows what OpenGL itself sees.
  std::vector<unsigned char> bufferContents() const
  {
    std::vector<unsigned char> bytes(16);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, 16, bytes.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return bytes;
  }

  // Declared first and so destroyed last: the OpenGL context outlives the fake driver that shares
  // its objects.
  OffscreenGlContext gl;
  FakeCudaDriver fake;
  std::vector<unsigned char> contents{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  GLuint buffer = 0;
  DevicePtr device;
};

TEST_F(CudaGlInterop, ABufferIsMappedWhileLocked)
{
  Runtime::registerGLBuffer(buffer, device);
  std::size_t size = 0;
  CUdeviceptr ptr = 0;
  // Locking maps the buffer and fills in `size` and `ptr`; the pointer is used only until the
  // unlock.
  Runtime::lockGLBuffer(buffer, size, ptr, device, nullptr);
  ASSERT_EQ(size, 16u);
  ASSERT_NE(ptr, 0u);
  std::vector<unsigned char> mapped(16);
  // The block wraps the mapped address, so the ordinary copy can read OpenGL's memory.
  Runtime::copy(mapped.data(), MemoryBlock(ptr, size, device, true), 16);
  EXPECT_EQ(mapped, contents);
  Runtime::unlockGLBuffer(buffer, device);
  EXPECT_EQ(fake.calls("cuGraphicsUnmapResources"), 1);
  Runtime::unregisterGLBuffer(buffer, device);
  EXPECT_EQ(fake.liveGraphicsResources(), 0);
}

TEST_F(CudaGlInterop, WritesThroughAMappedBufferReachOpenGL)
{
  // The calls below name no device, so they work on the one this lock makes current.
  const ov::cuda::Device::Lock lock(device);
  Runtime::registerGLBuffer(buffer);
  std::size_t size = 0;
  CUdeviceptr ptr = 0;
  Runtime::lockGLBuffer(buffer, size, ptr, platform::gpu::CU_GRAPHICS_MAP_RESOURCE_FLAGS_NONE,
                        nullptr);
  MemoryBlock view(ptr, size, device, true);
  const std::vector<unsigned char> written(16, 0x5A);
  Runtime::copy(view, written.data(), 16);
  // Unmapping hands the buffer back to OpenGL, so the contents are checked only after it.
  Runtime::unlockGLBuffer(buffer);
  EXPECT_EQ(bufferContents(), written);
  Runtime::unregisterGLBuffer(buffer);
}

TEST_F(CudaGlInterop, UnlockingUnmapsOnlyWhatIsMapped)
{
  Runtime::registerGLBuffer(buffer, device);
  Runtime::unlockGLBuffer(buffer, device); // never locked
  EXPECT_EQ(fake.calls("cuGraphicsUnmapResources"), 0);

  std::size_t size = 0;
  CUdeviceptr first = 0;
  CUdeviceptr second = 0;
  Runtime::lockGLBuffer(buffer, size, first, device, nullptr);
  // Locking a mapped buffer again returns the same address and is not counted: the first unlock
  // unmaps it and the second finds nothing to do, which leaves one unmap call in all.
  Runtime::lockGLBuffer(buffer, size, second, device, nullptr);
  EXPECT_EQ(first, second);
  Runtime::unlockGLBuffer(buffer, device);
  Runtime::unlockGLBuffer(buffer, device); // the mark is gone
  EXPECT_EQ(fake.calls("cuGraphicsUnmapResources"), 1);
  Runtime::unregisterGLBuffer(buffer, device);
}

TEST_F(CudaGlInterop, DestroyingTheRuntimeUnmapsWhatIsMapped)
{
  Runtime::registerGLBuffer(buffer, device);
  std::size_t size = 0;
  CUdeviceptr ptr = 0;
  Runtime::lockGLBuffer(buffer, size, ptr, device, nullptr);
  // Drops the fixture's own reference first, so that it does not keep the device alive past the
  // runtime.
  device.reset();
  Runtime::release();
  EXPECT_FALSE(Runtime::isInitialised());
  // The runtime unmapped the buffer and gave up its registration on its own, without an unlock or
  // unregister call.
  EXPECT_EQ(fake.calls("cuGraphicsUnmapResources"), 1);
  EXPECT_EQ(fake.liveGraphicsResources(), 0);
  Runtime::init(true); // for TearDown
}

TEST_F(CudaGlInterop, ARuntimeWithoutOpenGLTakesOpenGLUsersAfterAGLBufferCall)
{
  // SetUp started the runtime with OpenGL, so it is replaced by one without.
  Runtime::release();
  Runtime::init(false);
  device = Runtime::devices().at(0);
  EXPECT_THAT(internalExceptionMessage([] { Runtime::init(true); }), HasSubstr("ogl_initialised"));
  // The refusal above ends with this call: registering a buffer marks the runtime as set up for
  // OpenGL, and the same init then succeeds.
  Runtime::registerGLBuffer(buffer, device);
  Runtime::init(true);
  // Takes back only the user added just above. The one from init(false) remains, so the buffer can
  // still be unregistered and TearDown has its user to release.
  Runtime::release();
  Runtime::unregisterGLBuffer(buffer, device);
}

TEST_F(CudaGlInterop, InteropFailuresThrowWithTheirNames)
{
  Runtime::registerGLBuffer(buffer, device);
  std::size_t size = 0;
  CUdeviceptr ptr = 0;
  fake.failNext("cuGraphicsMapResources", platform::gpu::CUDA_ERROR_MAP_FAILED);
  EXPECT_EQ(internalExceptionMessage([&] { Runtime::lockGLBuffer(buffer, size, ptr, device, nullptr); }),
            "Unexpected CUDA error: CUDA_ERROR_MAP_FAILED");
  // The failed lock left no mark of a mapping, so the unlock makes no driver call.
  Runtime::unlockGLBuffer(buffer, device); // it was never mapped
  EXPECT_EQ(fake.calls("cuGraphicsUnmapResources"), 0);
  Runtime::unregisterGLBuffer(buffer, device);
  // The buffer is no longer registered, so the lock finds no resource for it and reports an
  // invalid handle.
  EXPECT_EQ(internalExceptionMessage([&] { Runtime::lockGLBuffer(buffer, size, ptr, device, nullptr); }),
            "Unexpected CUDA error: CUDA_ERROR_INVALID_HANDLE");
  // OpenGL uses 0 for no buffer, so it is refused before it can be registered.
  EXPECT_THAT(internalExceptionMessage([&] { Runtime::registerGLBuffer(0, device); }),
              HasSubstr("buffer != 0"));
}

TEST_F(CudaGlInterop, AnImageIsReadThroughItsArray)
{
  // Four RGBA pixels, all different, so swapped rows, columns or channels would show.
  const unsigned char pixels[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 8, 7, 6};
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glBindTexture(GL_TEXTURE_2D, 0);

  platform::gpu::CUgraphicsResource resource = Runtime::registerGLImage2DReadOnly(texture, device);
  // The resource has to be mapped before its array can be asked for.
  Runtime::mapGraphicsResources(1, &resource, device, nullptr);
  const platform::gpu::CUarray array = Runtime::mapGraphicsResourceToArray(resource, 0, 0, device);
  ASSERT_NE(array, nullptr);
  int width = 0;
  int height = 0;
  EXPECT_EQ(fake.arrayContents(array, &width, &height),
            std::vector<unsigned char>(pixels, pixels + 16));
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 2);
  // The image has no such part, and the answer is a null array where other failures throw, so
  // callers have to test the result.
  EXPECT_EQ(Runtime::mapGraphicsResourceToArray(resource, 1, 0, device), nullptr); // refused
  // Undone in reverse order: unmapped, unregistered and, at the end, the texture deleted.
  Runtime::unmapGraphicsResources(1, &resource, device, nullptr);
  Runtime::unregisterGraphicsResource(resource, device);
  EXPECT_THAT(internalExceptionMessage([&] { Runtime::registerGLImage2DReadOnly(0, device); }),
              HasSubstr("tex_id != 0"));
  glDeleteTextures(1, &texture);
}

} // namespace gl_interop_test
