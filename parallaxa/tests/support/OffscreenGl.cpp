/*
 * Gives tests a current OpenGL context without a window, drawing into a framebuffer object of the
 * requested size whose pixels can be read back. The constructor goes from display to config,
 * surface, context, function lookup and framebuffer, and stops at the first failure with a message
 * in error_. Reading and texture creation act on whatever context is current, so they need a
 * constructor that succeeded and its context still current. The framebuffer function pointers sit
 * in one table shared by all instances.
 */
#include "OffscreenGl.h"

#include "platform/glcontext/GlContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <type_traits>

namespace parallaxa::testing {

namespace gl = platform::glcontext;

namespace {

struct FramebufferCalls
{
  PFNGLGENFRAMEBUFFERSPROC genFramebuffers = nullptr;
  PFNGLDELETEFRAMEBUFFERSPROC deleteFramebuffers = nullptr;
  PFNGLBINDFRAMEBUFFERPROC bindFramebuffer = nullptr;
  PFNGLGENRENDERBUFFERSPROC genRenderbuffers = nullptr;
  PFNGLDELETERENDERBUFFERSPROC deleteRenderbuffers = nullptr;
  PFNGLBINDRENDERBUFFERPROC bindRenderbuffer = nullptr;
  PFNGLRENDERBUFFERSTORAGEPROC renderbufferStorage = nullptr;
  PFNGLFRAMEBUFFERRENDERBUFFERPROC framebufferRenderbuffer = nullptr;
  PFNGLCHECKFRAMEBUFFERSTATUSPROC checkFramebufferStatus = nullptr;

  // Needs a current context, which is why the constructor calls it only after makeCurrent. A
  // missing function does not stop the lookup, but it makes the result false.
  bool lookUp()
  {
    bool all = true;
    const auto get = [&all](auto& function, const char* name) {
      // The cast takes its type from the member passed in, so each pointer gets its own signature
      // from the one untyped lookup.
      function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(gl::procAddress(name));
      all = all && function != nullptr;
    };
    get(genFramebuffers, "glGenFramebuffers");
    get(deleteFramebuffers, "glDeleteFramebuffers");
    get(bindFramebuffer, "glBindFramebuffer");
    get(genRenderbuffers, "glGenRenderbuffers");
    get(deleteRenderbuffers, "glDeleteRenderbuffers");
    get(bindRenderbuffer, "glBindRenderbuffer");
    get(renderbufferStorage, "glRenderbufferStorage");
    get(framebufferRenderbuffer, "glFramebufferRenderbuffer");
    get(checkFramebufferStatus, "glCheckFramebufferStatus");
    return all;
  }
};

FramebufferCalls& calls()
{
  static FramebufferCalls framebuffer;
  return framebuffer;
}

void* coreContext(void* display, void* config)
{
  // EGL creates contexts for the API bound to the calling thread, and that is OpenGL ES until this
  // call changes it.
  eglBindAPI(EGL_OPENGL_API);
  const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                               EGL_CONTEXT_OPENGL_PROFILE_MASK,
                               EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes);
  return context == EGL_NO_CONTEXT ? nullptr : context;
}

} // namespace

OffscreenGl::OffscreenGl(int width, int height, Profile profile) : width_(width), height_(height)
{
  display_ = gl::offscreenDisplay();
  if (display_ == nullptr) {
    error_ = "no surfaceless EGL display";
    return;
  }
  void* config = nullptr;
  for (void* candidate : gl::configs(display_)) {
    const gl::ConfigInfo info = gl::describe(display_, candidate);
    // The first match wins. Its colour depth does not shape the test image, which lives in the
    // RGBA8 renderbuffer made below.
    if (info.openGL && info.pbuffer && info.colourBits >= 24) {
      config = candidate;
      break;
    }
  }
  if (config == nullptr) {
    error_ = "no OpenGL pbuffer config";
    return;
  }
  // One pixel is enough: the surface only serves to make the context current, and drawing goes to
  // the framebuffer object.
  surface_ = gl::createPbuffer(display_, config, 1, 1);
  context_ = profile == Profile::Core ? coreContext(display_, config)
                                      : gl::createContext(display_, config);
  if (surface_ == nullptr || context_ == nullptr ||
      !gl::makeCurrent(display_, surface_, context_)) {
    error_ = "no context: " + gl::errorName(gl::lastError());
    return;
  }
  FramebufferCalls& fb = calls();
  if (!fb.lookUp()) {
    error_ = "no framebuffer objects";
    return;
  }
  fb.genFramebuffers(1, &framebuffer_);
  // The framebuffer stays bound when the constructor returns, so a test's drawing and read() both
  // use it without binding it again.
  fb.bindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
  fb.genRenderbuffers(1, &colour_);
  fb.bindRenderbuffer(GL_RENDERBUFFER, colour_);
  fb.renderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
  fb.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
  fb.genRenderbuffers(1, &depth_);
  fb.bindRenderbuffer(GL_RENDERBUFFER, depth_);
  fb.renderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
  fb.framebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth_);
  if (fb.checkFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    error_ = "framebuffer incomplete";
    return;
  }
  // A context's viewport starts at the size of its first surface, here 1 by 1, so without this
  // call drawing would land in a single pixel.
  glViewport(0, 0, width, height);
}

OffscreenGl::~OffscreenGl()
{
  // Object names mean something only in their own context; deleting them while another is current
  // could remove that context's objects. A non-zero framebuffer_ also implies that the function
  // table was filled.
  if (context_ != nullptr && gl::currentContext() == context_ && framebuffer_ != 0) {
    FramebufferCalls& fb = calls();
    fb.bindFramebuffer(GL_FRAMEBUFFER, 0);
    fb.deleteFramebuffers(1, &framebuffer_);
    fb.deleteRenderbuffers(1, &colour_);
    fb.deleteRenderbuffers(1, &depth_);
  }
  // EGL puts off destroying a context or surface while it is current, so it is released first.
  gl::releaseCurrent();
  gl::destroyContext(display_, context_);
  gl::destroySurface(display_, surface_);
}

std::vector<std::uint8_t> OffscreenGl::read() const
{
  const std::size_t rowBytes = static_cast<std::size_t>(width_) * 4;
  std::vector<std::uint8_t> bottomUp(rowBytes * static_cast<std::size_t>(height_));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<std::uint8_t> topDown(bottomUp.size());
  // OpenGL returns the bottom row first, and this turns the image over. With a height of 4, row 0
  // of the result comes from row 3 and row 3 from row 0.
  for (int y = 0; y < height_; ++y)
    std::copy_n(bottomUp.begin() + static_cast<std::ptrdiff_t>(rowBytes) * (height_ - 1 - y),
                rowBytes, topDown.begin() + static_cast<std::ptrdiff_t>(rowBytes) * y);
  return topDown;
}

// The pixels must hold width * height * 4 bytes, as the upload reads that many without a check
// here. The caller gets the texture name; the destructor does not delete it by name.
unsigned OffscreenGl::texture(int width, int height, const std::vector<std::uint8_t>& rgba,
                              bool linear)
{
  GLuint name = 0;
  glGenTextures(1, &name);
  glBindTexture(GL_TEXTURE_2D, name);
  const GLint filter = linear ? GL_LINEAR : GL_NEAREST;
  // The default minifying filter expects mipmaps. Only level 0 is uploaded, so the texture would
  // be incomplete without this setting.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               rgba.data());
  // Leaves no 2D texture bound on the active unit, so the caller must bind the returned name
  // before drawing, and any earlier binding there is gone.
  glBindTexture(GL_TEXTURE_2D, 0);
  return name;
}

} // namespace parallaxa::testing
