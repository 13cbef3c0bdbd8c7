/*
 * Renders into a frame-buffer object, or into a widget's window, and hands the finished colour and
 * depth to the target textures. A target that is no GL texture itself gets an attachment texture
 * to be drawn into, and swapBuffers copies the result to the image's memory or to the pixel
 * buffer. Depth exists twice: in a render buffer for the depth test and, when a depth target is
 * set, in a second colour attachment. The colour target comes first, and the depth target must
 * match its size. The target state lives in _context, and the lock makes its GL context current
 * and binds the frame buffer.
 */
#include "posekit/rendering/Renderer_OpenGL_nVidia.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/LogMessage.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/Lock.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/detail/FixedFunctionGL.h"
#include "posekit/rendering/detail/OpenGLnVidiaContext.h"
#include "posekit/rendering/detail/RendererError.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <QWidget>

#include <limits>

namespace RenderPack {

namespace egl = ::platform::glcontext;

namespace {

using detail::errorTitle;
using detail::RendererError;

/// Integer colour and float depth: the fixed-function colour scaled to 0..255 blended
/// with the integer texel by diffuse_weight (0: colour only, 1: texel only), alpha 255,
/// and the fragment's window depth.
constexpr const char* fragmentShaderSource =
    "#version 130\n\nuniform float diffuse_weight;\nuniform usampler2D diffuse_tex;\n\n"
    "out uvec4 ColourOut;\nout float DepthOut;\n\nvoid main()\n{\n"
    "\tuvec4 tex_sample = uvec4(mix(uvec4(gl_Color.xyzw * 255.0f), "
    "texture(diffuse_tex, gl_TexCoord[0].xy), diffuse_weight));\n\n"
    "\tColourOut = uvec4(tex_sample.xyz, 255);\n\tDepthOut = gl_FragCoord.z;\n}\n";

const char* errorName(GLenum error)
{
  switch (error) {
  case GL_INVALID_ENUM:
    return "GL_INVALID_ENUM";
  case GL_INVALID_VALUE:
    return "GL_INVALID_VALUE";
  case GL_INVALID_OPERATION:
    return "GL_INVALID_OPERATION";
  case GL_STACK_OVERFLOW:
    return "GL_STACK_OVERFLOW";
  case GL_STACK_UNDERFLOW:
    return "GL_STACK_UNDERFLOW";
  case GL_OUT_OF_MEMORY:
    return "GL_OUT_OF_MEMORY";
  case GL_INVALID_FRAMEBUFFER_OPERATION:
    return "GL_INVALID_FRAMEBUFFER_OPERATION";
  // Unlisted codes still give a string, so the callers can append the result without a null test.
  default:
    return "unknown error";
  }
}

const char* frameBufferStatusName(GLenum status)
{
  switch (status) {
  case GL_FRAMEBUFFER_UNDEFINED:
    return "GL_FRAMEBUFFER_UNDEFINED";
  case GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT:
    return "GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT";
  case GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT:
    return "GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT";
  case GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER:
    return "GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER";
  case GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER:
    return "GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER";
  case GL_FRAMEBUFFER_UNSUPPORTED:
    return "GL_FRAMEBUFFER_UNSUPPORTED";
  case GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE:
    return "GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE";
  case GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS:
    return "GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS";
  default:
    return "unknown status";
  }
}

/// Reads and clears GL's error flag; throws with the first pending error's name.
void throwPendingError()
{
  // glGetError returns one flag and clears it, and several can be pending. With GL_INVALID_ENUM
  // and then GL_OUT_OF_MEMORY pending, the message names the first and the loop below drops the
  // second.
  const GLenum first = glGetError();
  if (first == GL_NO_ERROR)
    return;
  // The bound keeps this from spinning forever where glGetError goes on reporting an error, as it
  // may without a current context.
  for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; ++i) {
  }
  const std::string message = std::string("OpenGL error: ") + errorName(first);
  throw RendererError(errorTitle, message.c_str(), DEBUG_CODE_LOCATION);
}

/// Throws when the bound draw frame buffer is incomplete.
void requireCompleteFrameBuffer()
{
  // Looks at whatever is bound for drawing, so the caller binds its frame buffer first.
  const GLenum status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  if (status == GL_FRAMEBUFFER_COMPLETE)
    return;
  const std::string message =
      std::string("Frame buffer incomplete: ") + frameBufferStatusName(status);
  throw RendererError(errorTitle, message.c_str(), DEBUG_CODE_LOCATION);
}

// Asks GL to keep the texture resident: 1.0 is the highest priority. It is a hint and changes no
// result.
void prioritise(unsigned name)
{
  const GLfloat priority = 1.0f;
  glPrioritizeTextures(1, &name, &priority);
}

/// The largest value of the code's channel type, for integer clears.
double channelMaximum(ov::image::ImageCode code)
{
  using namespace ov::image;
  // The 32-bit maximum is exact in a double. GRAY_32F does not need a case, because the colour
  // clear handles it before asking for a maximum.
  switch (code) {
  case GRAY_16U:
    return 65535.0;
  case GRAY_32U:
    return 4294967295.0;
  default:
    return 255.0;
  }
}

// Maps 0..1 to the channel's range and truncates: 0.5 with a maximum of 255 gives 127. Values
// outside 0..1 must not get here, as converting a double that does not fit an unsigned integer is
// undefined.
GLuint integerClear(double value, double maximum)
{
  return static_cast<GLuint>(value * maximum);
}

} // namespace

// Creates no GL context; the first target does that.
Renderer_OpenGL_nVidia::Renderer_OpenGL_nVidia(const std::string& vendor)
    : _vendor(vendor), _context(std::make_unique<Context>())
{
}

Renderer_OpenGL_nVidia::~Renderer_OpenGL_nVidia()
{
  DEBUG_DESTRUCTOR_GUARD_BEGIN
  lock();
  // The GL objects are deleted under the lock, while their context is current. By the time the
  // guard unlocks, the context is gone, and unlock then skips its GL calls.
  RendererLockGuard guard(*this);
  destroyContextNoLock();
  DEBUG_DESTRUCTOR_GUARD_END
}

// Gives the three values GL needs to store and transfer an image format. The 8, 16 and 32-bit
// integer formats stay integers in the texture, which an unsigned sampler requires, and therefore
// need the _INTEGER transfer formats. Callers also use the exception as a format check.
void Renderer_OpenGL_nVidia::parseImageCodeToGLInteger(ov::image::ImageCode code,
                                                       int& internalFormat, unsigned& format,
                                                       unsigned& type)
{
  using namespace ov::image;
  switch (code) {
  // BGR and RGB are stored alike; only the order of the channels during a transfer differs.
  case BGR_24U:
    internalFormat = GL_RGB8UI_EXT, format = GL_BGR_INTEGER_EXT, type = GL_UNSIGNED_BYTE;
    return;
  case RGB_24U:
    internalFormat = GL_RGB8UI_EXT, format = GL_RGB_INTEGER_EXT, type = GL_UNSIGNED_BYTE;
    return;
  case GRAY_16U:
    internalFormat = GL_LUMINANCE16UI_EXT, format = GL_LUMINANCE_INTEGER_EXT,
    type = GL_UNSIGNED_SHORT;
    return;
  case GRAY_32U:
    internalFormat = GL_LUMINANCE32UI_EXT, format = GL_LUMINANCE_INTEGER_EXT,
    type = GL_UNSIGNED_INT;
    return;
  // The one floating-point format, transferred as a single red channel.
  case GRAY_32F:
    internalFormat = GL_R32F, format = GL_RED, type = GL_FLOAT;
    return;
  case GRAY_8U:
    internalFormat = GL_LUMINANCE8UI_EXT, format = GL_LUMINANCE_INTEGER_EXT,
    type = GL_UNSIGNED_BYTE;
    return;
  default:
    throw RendererError(errorTitle, "Unsupported pixel format!", DEBUG_CODE_LOCATION);
  }
}

// Context.

bool Renderer_OpenGL_nVidia::updateOffScreenContext()
{
  // The result tells the caller whether a new context was made, which still has to be initialised
  // and filled with the registered objects.
  if (_context->context && !_context->needs_update)
    return false;
  // The helper window is kept when the context is destroyed, so later off-screen contexts reuse
  // it; setDevice is what drops it.
  if (!_context->gl_accelerated_window)
    _context->gl_accelerated_window = std::make_shared<detail::Window>(true, 32, 24, "", _vendor);
  const auto& window = _context->gl_accelerated_window->_context;
  // A context for the chosen CUDA device is preferred; without one, the vendor name decides.
  std::shared_ptr<detail::GLContext> context =
      detail::ContextFactory::create(2, 0, 24, 16, window, 0x22, _context->cuda_device);
  if (!context)
    context = detail::ContextFactory::createForVendor(2, 0, 24, 16, window, 0x22, "", _vendor);
  DEBUG_CONDITION(context != 0);
  _context->context = context;
  _context->device_context = context->_device_context;
  _context->needs_update = false;
  return true;
}

void Renderer_OpenGL_nVidia::initContext()
{
  // Every GL call below acts on the current context, so the new one has to be current already.
  DEBUG_PRECONDITION(egl::currentContext() != nullptr);
  for (const auto& [label, name] : {std::pair{"GL_VENDOR: ", GL_VENDOR},
                                    {"GL_RENDERER: ", GL_RENDERER},
                                    {"GL_VERSION: ", GL_VERSION},
                                    {"GL_SHADING_LANGUAGE_VERSION: ", GL_SHADING_LANGUAGE_VERSION},
                                    {"GL_EXTENSIONS: ", GL_EXTENSIONS}})
    Debug::logMessage(label + detail::glString(name), DEBUG_CODE_LOCATION);
  detail::initialiseDrawingState();
  for (GLenum matrix : {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE}) {
    glMatrixMode(matrix);
    glLoadIdentity();
  }
  glMatrixMode(GL_MODELVIEW);
  // The extensions are tested before the shader is built, so a driver that lacks one fails with a
  // message naming the requirement instead of a later GL error.
  const std::string extensions = detail::glString(GL_EXTENSIONS);
  if (extensions.find("GL_ARB_multitexture") == std::string::npos)
    throw RendererError(errorTitle,
                        "Required OpenGL ExtensionGL_ARB_multitexture is not supported!",
                        DEBUG_CODE_LOCATION);
  if (extensions.find("GL_ARB_vertex_buffer_object") == std::string::npos)
    throw RendererError(errorTitle,
                        "Required OpenGL ExtensionGL_ARB_vertex_buffer_object is not supported!",
                        DEBUG_CODE_LOCATION);
  if (extensions.find("GL_ARB_framebuffer_object") == std::string::npos)
    throw RendererError(errorTitle, "OpenGL 2.0 required, but not supported!", DEBUG_CODE_LOCATION);
  _context->fragment_shader = std::make_unique<ShaderObject>(GL_FRAGMENT_SHADER);
  _context->fragment_shader->compile(fragmentShaderSource);
  // There is no vertex shader: the fixed-function vertex stage stays in use and supplies the
  // gl_Color and gl_TexCoord values that the fragment shader reads.
  _context->program = std::make_unique<ProgramObject>(nullptr, _context->fragment_shader.get());
}

// Fills a new context from the registry and the texture map. Names from a former context have no
// meaning in it.
void Renderer_OpenGL_nVidia::registerEverythingAgain()
{
  for (RenderObject* object : _meshes.marked())
    registerObjectNoLock(*object);
  // The pointers are copied out first, so registering can write to _textures without disturbing
  // the walk over it.
  std::vector<Texture*> textures;
  for (const auto& [texture, name] : _textures)
    textures.push_back(const_cast<Texture*>(texture));
  for (Texture* texture : textures)
    registerTextureNoLock(*texture);
}

// Takes down everything that belongs to the context and forgets the target. GL objects go first,
// while the context is current, then the context is released, then its handles. The helper window
// and the CUDA device stay. The caller holds the lock.
void Renderer_OpenGL_nVidia::destroyContextNoLock()
{
  // Makes repeated calls harmless, so error paths can call this without knowing how far the setup
  // got.
  if (!_context->context)
    return;
  deleteFrameBuffer();
  // The base class is told before the registry is cleared, because the registry is the list of
  // what to tell it about.
  for (RenderObject* object : _meshes.marked())
    Renderer::unregisterObject(*object);
  _meshes.clear(true);
  glBindTexture(GL_TEXTURE_2D, 0);
  for (const auto& [texture, name] : _textures) {
    destroyTextureNoLock(name);
    Renderer::unregisterTexture(const_cast<Texture&>(*texture));
  }
  _textures.clear();
  _textureModified.clear();
  // The names die with the context: a later one of the same number is no buffer.
  _textureBuffers.clear();
  _pbos.clear();
  // A program in use is only flagged for deletion, so it is taken out of use before its object
  // goes.
  glUseProgramObjectARB(0);
  _context->fragment_shader.reset();
  _context->program.reset();
  egl::releaseCurrent();
  _context->context.reset();
  _context->device_context.reset();
  // The target pointers are lost here; a caller that wants to restore the target has to save them
  // first, as setDevice does.
  _context->widget = nullptr;
  _context->colour_buffer = nullptr;
  _context->colour_buffer_id = 0;
  _context->colour_buffer_tex_id = 0;
  _context->depth_buffer = nullptr;
  _context->depth_buffer_id = 0;
  _context->depth_buffer_tex_id = 0;
}

void Renderer_OpenGL_nVidia::deleteFrameBuffer()
{
  if (_context->frame_buffer == 0)
    return;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteRenderbuffers(1, &_context->depth_render_buffer);
  glDeleteFramebuffers(1, &_context->frame_buffer);
  // Zero means no frame buffer: a second call returns at once, and lock and unlock stop binding
  // the old name.
  _context->depth_render_buffer = 0;
  _context->frame_buffer = 0;
}

void Renderer_OpenGL_nVidia::setDevice(const std::shared_ptr<ov::cuda::Device>& device)
{
  lock();
  RendererLockGuard guard(*this);
  // Saved now because destroying the context clears them. The target is set up again at the end
  // through the public functions, whose locks nest inside this one.
  QWidget* widget = _context->widget;
  Texture* colour = _context->colour_buffer;
  Texture* depth = _context->depth_buffer;
  destroyContextNoLock();
  // The old window outlives the old Context object and is dropped just before the target is
  // rebuilt, so an off-screen target makes a new window.
  auto window = std::move(_context->gl_accelerated_window);
  _context = std::make_unique<Context>();
  _context->cuda_device = device;
  window.reset();
  if (widget != nullptr) {
    setFrameBuffer(*widget);
  } else {
    setFrameBuffer_Colour(colour);
    // A depth target needs a colour target, so on its own it is not restored.
    if (colour != nullptr)
      setFrameBuffer_Depth(depth);
  }
}

// Targets.

void Renderer_OpenGL_nVidia::setFrameBuffer(QWidget& widget)
{
  DEBUG_PRECONDITION(widget.windowFlags() & Qt::MSWindowsOwnDC);
  lock();
  RendererLockGuard guard(*this);
  // Window and off-screen targets exclude each other, so any former target goes with its context.
  destroyContextNoLock();
  auto device_context = detail::GLDeviceContext::window(static_cast<unsigned long>(widget.winId()));
  DEBUG_CONDITION(device_context->_handle != 0);
  // Colour and depth bits at least those of the window's usual formats.
  std::shared_ptr<detail::GLContext> context =
      detail::ContextFactory::create(2, 0, 24, 16, device_context, 0x22, _context->cuda_device);
  DEBUG_CONDITION(context != 0);
  // Stored before the initialisation, so that the handler below has a context to take down when a
  // step fails.
  _context->device_context = device_context;
  _context->context = context;
  try {
    initContext();
    registerEverythingAgain();
    throwPendingError();
  } catch (...) {
    destroyContextNoLock();
    throw;
  }
  // Set only after everything succeeded; a failed call leaves no widget behind.
  _context->widget = &widget;
  // The whole widget becomes the viewport: 640 by 480 gives the rectangle 0, 0, 640, 480.
  setViewportNoLock(ov::geom::iRect2D(0, 0, widget.geometry().width(), widget.geometry().height()),
                    true);
}

void Renderer_OpenGL_nVidia::setFrameBuffer_Colour(Texture* texture)
{
  lock();
  RendererLockGuard guard(*this);
  // The reference stays valid across destroyContextNoLock, which resets the fields but keeps the
  // Context object.
  Context& c = *_context;
  if (texture == nullptr) {
    detachColourNoLock();
    return;
  }
  if (c.widget != nullptr)
    destroyContextNoLock();
  // An unmapped code fails before anything changes.
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  // The three values are not used; the call is here for its exception.
  parseImageCodeToGLInteger(texture->format(), internalFormat, format, type);
  if (updateOffScreenContext()) {
    initContext();
    registerEverythingAgain();
  }
  try {
    // Frame buffer and depth render buffer are created and deleted as a pair, so one test covers
    // both.
    if (c.frame_buffer == 0) {
      glGenFramebuffers(1, &c.frame_buffer);
      glGenRenderbuffers(1, &c.depth_render_buffer);
    }
    // The same texture again keeps its registration, its attachment and the depth storage, and is
    // merely attached again.
    if (texture != c.colour_buffer) {
      takeAttachment(*texture, c.colour_buffer, c.colour_buffer_id, c.colour_buffer_tex_id);
      DEBUG_CONDITION(_context->colour_buffer_id != 0);
      DEBUG_CONDITION(_context->colour_buffer_tex_id != 0);
      glBindRenderbuffer(GL_RENDERBUFFER, c.depth_render_buffer);
      // The depth test needs storage of the colour target's size: a 640 by 480 texture gets 640 by
      // 480 depth values.
      glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32,
                            static_cast<GLsizei>(texture->columns()),
                            static_cast<GLsizei>(texture->rows()));
      glBindRenderbuffer(GL_RENDERBUFFER, 0);
    }
    attachColour();
    throwPendingError();
  } catch (...) {
    // An incomplete or failed target is no target.
    destroyContextNoLock();
    throw;
  }
  setViewportNoLock(ov::geom::iRect2D(0, 0, static_cast<int>(texture->columns()),
                                      static_cast<int>(texture->rows())),
                    true);
}

// Without a depth target nothing is left to draw into and the whole context goes. With one, the
// frame buffer stays and only attachment 0 is emptied.
void Renderer_OpenGL_nVidia::detachColourNoLock()
{
  Context& c = *_context;
  releaseAttachment(c.colour_buffer_id, c.colour_buffer_tex_id);
  c.colour_buffer = nullptr;
  c.colour_buffer_id = 0;
  c.colour_buffer_tex_id = 0;
  if (c.depth_buffer == nullptr) {
    destroyContextNoLock();
    return;
  }
  if (c.frame_buffer != 0)
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  throwPendingError();
}

// The target's fields are passed by reference, so colour and depth share these steps. The old
// attachment must be released before id is overwritten, since the release compares the two.
void Renderer_OpenGL_nVidia::takeAttachment(Texture& texture, Texture*& buffer, unsigned& id,
                                            unsigned& attachment)
{
  releaseAttachment(id, attachment);
  buffer = &texture;
  id = registerTextureNoLock(texture);
  // A texture object is drawn into itself; the others get an attachment texture.
  attachment = texture.type() == TextureTypes::Object
                   ? id
                   : createTextureNoLock(texture.format(), texture.columns(), texture.rows());
}

void Renderer_OpenGL_nVidia::releaseAttachment(unsigned id, unsigned& attachment)
{
  // For a texture object the attachment is the registered texture itself, which belongs to its
  // registration and must survive.
  if (attachment != 0 && attachment != id)
    destroyTextureNoLock(attachment);
  attachment = 0;
}

// Leaves the frame buffer bound for drawing. The colour attachment must have been taken and the
// depth storage sized before, or the completeness test at the end throws.
void Renderer_OpenGL_nVidia::attachColour()
{
  prioritise(_context->colour_buffer_tex_id);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _context->frame_buffer);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                         _context->colour_buffer_tex_id, 0);
  glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER,
                            _context->depth_render_buffer);
  requireCompleteFrameBuffer();
}

void Renderer_OpenGL_nVidia::setFrameBuffer_Depth(Texture* image)
{
  lock();
  RendererLockGuard guard(*this);
  Context& c = *_context;
  if (image == nullptr) {
    detachDepthNoLock();
    return;
  }
  // The colour target has already created the context and the frame buffer that the depth target
  // joins, and both attachments must cover the same pixels.
  DEBUG_PRECONDITION(_context->colour_buffer != 0);
  DEBUG_PRECONDITION(image->size() == _context->colour_buffer->size());
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  // Tests the format while the present depth target is still untouched.
  parseImageCodeToGLInteger(image->format(), internalFormat, format, type);
  try {
    // The same texture again keeps its attachment.
    if (image != c.depth_buffer) {
      takeAttachment(*image, c.depth_buffer, c.depth_buffer_id, c.depth_buffer_tex_id);
    }
    prioritise(c.depth_buffer_tex_id);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.frame_buffer);
    // The depth target is a second colour attachment, while the depth test keeps using the render
    // buffer.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D,
                           c.depth_buffer_tex_id, 0);
    requireCompleteFrameBuffer();
    throwPendingError();
  } catch (...) {
    // Back to colour alone.
    releaseAttachment(c.depth_buffer_id, c.depth_buffer_tex_id);
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
    // Takes an error left by the failed steps out of GL, so that the next error test does not
    // blame an unrelated call for it.
    glGetError();
    c.depth_buffer = nullptr;
    c.depth_buffer_id = 0;
    c.depth_buffer_tex_id = 0;
    throw;
  }
}

void Renderer_OpenGL_nVidia::detachDepthNoLock()
{
  Context& c = *_context;
  releaseAttachment(c.depth_buffer_id, c.depth_buffer_tex_id);
  c.depth_buffer = nullptr;
  c.depth_buffer_id = 0;
  c.depth_buffer_tex_id = 0;
  // Without a frame buffer there is no attachment to remove, as with a widget target.
  if (c.frame_buffer == 0)
    return;
  // Colour was detached earlier, so with depth gone too no target remains.
  if (c.colour_buffer == nullptr) {
    destroyContextNoLock();
    return;
  }
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, c.frame_buffer);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, GL_TEXTURE_2D, 0, 0);
  glBindRenderbuffer(GL_RENDERBUFFER, c.depth_render_buffer);
  // Sizes the depth storage to the colour target again before attaching both, so drawing goes on
  // with colour alone.
  glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT32,
                        static_cast<GLsizei>(c.colour_buffer->columns()),
                        static_cast<GLsizei>(c.colour_buffer->rows()));
  glBindRenderbuffer(GL_RENDERBUFFER, 0);
  attachColour();
  throwPendingError();
}

// Clearing and viewport.

void Renderer_OpenGL_nVidia::clearFrameBufferColour(double red, double green, double blue,
                                                    double alpha)
{
  lock();
  RendererLockGuard guard(*this);
  if (Texture* colour = _context->colour_buffer) {
    // Limits the clear to the colour target; the depth values in attachment 1 keep their content.
    glDrawBuffer(GL_COLOR_ATTACHMENT0);
    if (colour->format() == ov::image::GRAY_32F) {
      glClearColor(static_cast<GLfloat>(red), static_cast<GLfloat>(green),
                   static_cast<GLfloat>(blue), static_cast<GLfloat>(alpha));
    } else {
      // An integer buffer needs an integer clear value, as the effect of a floating-point clear on
      // it is undefined. Red 1.0 becomes 65535 for GRAY_16U and 255 for the 8-bit formats.
      const double maximum = channelMaximum(colour->format());
      glClearColorIuiEXT(integerClear(red, maximum), integerClear(green, maximum),
                         integerClear(blue, maximum), integerClear(alpha, maximum));
    }
    glClear(GL_COLOR_BUFFER_BIT);
  } else if (_context->widget != nullptr) {
    detail::clearColour(red, green, blue, alpha);
  }
}

void Renderer_OpenGL_nVidia::clearFrameBufferDepth(double depth)
{
  lock();
  RendererLockGuard guard(*this);
  // A frame buffer has no front buffer to select: the depth clear needs none.
  detail::clearDepth(depth);
  // The depth target holds its own copy of the depth in a colour attachment, which a depth clear
  // does not reach. It is cleared as a colour, with attachment 1 alone selected so the colour
  // image survives.
  if (_context->depth_buffer != nullptr && _context->frame_buffer != 0) {
    const GLenum attachment = GL_COLOR_ATTACHMENT1;
    glDrawBuffers(1, &attachment);
    const auto value = static_cast<GLfloat>(depth);
    glClearColor(value, value, value, value);
    glClear(GL_COLOR_BUFFER_BIT);
  }
}

void Renderer_OpenGL_nVidia::setViewport(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  lock();
  RendererLockGuard guard(*this);
  setViewportNoLock(rect, resizeViewport);
}

void Renderer_OpenGL_nVidia::setViewportNoLock(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  // Only a resizing call changes what viewport() reports; otherwise the rectangle is applied and
  // the recorded one stays.
  if (resizeViewport)
    _viewport = rect;
  detail::applyViewport(rect, resizeViewport);
}

ov::geom::iRect2D Renderer_OpenGL_nVidia::viewport() const
{
  // Reading a member needs the mutex but no GL, so the context is not made current here.
  ov::thread::Lock guard(_mutex);
  return _viewport;
}

// Camera.

void Renderer_OpenGL_nVidia::requireNoDraw() const
{
  // The camera matrices must stay put while an object is being drawn or registered.
  DEBUG_PRECONDITION(_rendering == false && _registering == false);
}

void Renderer_OpenGL_nVidia::setCameraProjection(const ov::vector::dVector2& a,
                                                 const ov::vector::dVector2& b, float near,
                                                 float far, bool orthographic)
{
  requireNoDraw();
  lock();
  RendererLockGuard guard(*this);
  // The clipping distances are recorded under the lock together with the matrix they belong to.
  _near = near;
  _far = far;
  detail::loadNearPlaneProjection(a, b, near, far, orthographic, _context->widget != nullptr);
}

void Renderer_OpenGL_nVidia::setCameraProjection(const ov::matrix::dMatrix4x4& projection,
                                                 float near, float far)
{
  lock();
  RendererLockGuard guard(*this);
  requireNoDraw();
  _near = near;
  _far = far;
  detail::loadProjection(projection);
}

void Renderer_OpenGL_nVidia::setCameraProjection(float fovY, float aspect, float near, float far)
{
  lock();
  RendererLockGuard guard(*this);
  detail::loadPerspective(fovY, aspect, near, far);
}

void Renderer_OpenGL_nVidia::setCameraTransform(const ov::projgeom::dEuclidean3D& worldToCamera)
{
  // The other overload tests for a running draw and takes the lock.
  setCameraTransform(detail::homogeneous(worldToCamera));
}

void Renderer_OpenGL_nVidia::setCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera)
{
  requireNoDraw();
  lock();
  RendererLockGuard guard(*this);
  detail::loadCameraTransform(worldToCamera);
}

void Renderer_OpenGL_nVidia::setAutoRegistration(bool on)
{
  // No GL call follows, so the plain mutex is enough.
  ov::thread::Lock guard(_mutex);
  _autoRegistration = on;
}

// Frame end.

void Renderer_OpenGL_nVidia::finish()
{
  lock();
  RendererLockGuard guard(*this);
  glFinish();
}

// Ends a frame. A widget's buffers are swapped; an off-screen frame is copied to its targets,
// after which the textures hold the result. Without a context it does nothing.
void Renderer_OpenGL_nVidia::swapBuffers()
{
  lock();
  RendererLockGuard guard(*this);
  if (!_context->context)
    return;
  if (_context->widget != nullptr)
    egl::swapBuffers(_context->device_context->_display, _context->context->_surface);
  if (_context->frame_buffer != 0) {
    // The attachments are no longer bound for drawing while they are read.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (Texture* colour = _context->colour_buffer)
      readBack(*colour, false);
    if (Texture* depth = _context->depth_buffer)
      readBack(*depth, true);
    // A second frame under the same lock still draws into the frame buffer.
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _context->frame_buffer);
  }
  // Errors of the copies, and any still pending from the drawing before, surface here.
  throwPendingError();
}

// Chooses the way by texture type: an image is read into main memory, a buffer is filled by the
// GPU, and a texture object already holds the frame because it was drawn into directly.
void Renderer_OpenGL_nVidia::readBack(Texture& texture, bool depth)
{
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  parseImageCodeToGLInteger(texture.format(), internalFormat, format, type);
  const ov::geom::iRect2D whole(0, 0, static_cast<int>(texture.columns()),
                                static_cast<int>(texture.rows()));
  switch (texture.type()) {
  case TextureTypes::Image: {
    // Colour from attachment 0; depth from the depth test's own buffer.
    if (depth) {
      const Texture* depth_buffer = &texture;
      DEBUG_CONDITION(depth_buffer->format() == ov::image::GRAY_32F);
      // A GL_DEPTH_COMPONENT read takes the frame buffer's depth attachment and ignores the
      // glReadBuffer selection below, which matters for colour alone.
      format = GL_DEPTH_COMPONENT;
      type = GL_FLOAT;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, _context->frame_buffer);
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    detail::readPixelsIntoImage(texture, whole, 0, 0, format, type);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return;
  }
  case TextureTypes::Buffer:
    // From the attachment texture, in its own format, on the GPU.
    glBindTexture(GL_TEXTURE_2D,
                  depth ? _context->depth_buffer_tex_id : _context->colour_buffer_tex_id);
    // With a pack buffer bound, the last argument of glGetTexImage is an offset into it, so the
    // null pointer below means its first byte.
    glBindBuffer(GL_PIXEL_PACK_BUFFER,
                 depth ? _context->depth_buffer_id : _context->colour_buffer_id);
    // GL pads each row to a multiple of the pack alignment. A row of 101 BGR pixels has 303 bytes
    // and takes 304 at alignment 4, so the alignment has to follow the texture's stride or the
    // rows would shift.
    glPixelStorei(GL_PACK_ALIGNMENT, detail::rowAlignment(texture.stride()));
    glGetTexImage(GL_TEXTURE_2D, 0, format, type, nullptr);
    // Left bound, it would turn the memory address of a later image read into a buffer offset.
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
    return;
  case TextureTypes::Object:
    return;
  }
  throw RendererError(errorTitle,
                      depth ? "Not yet implemented (can only render to TextureObject's)"
                            : "Not yet implemented (can only render to "
                              "TextureObject/BufferObject/TextureImage)",
                      DEBUG_CODE_LOCATION);
}

// Lock.

void Renderer_OpenGL_nVidia::lock()
{
  // Locks nest. The frame buffer is bound at the outermost level only, so a nested lock does not
  // disturb a binding made in between.
  detail::lockContext(_mutex, [this] { return _context->context.get(); });
  if (_context->frame_buffer != 0 && _mutex.count() == 1)
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, _context->frame_buffer);
}

void Renderer_OpenGL_nVidia::unlock()
{
  // The context may have been destroyed inside the lock, as by a null colour target; then there is
  // nothing to finish or unbind.
  if (_context->context && egl::currentContext() == _context->context->_handle) {
    // The GPU layer reads the buffers as soon as the lock is given back.
    glFinish();
    // Tested before the level is given back, so a count of 1 means the outermost unlock, matching
    // the bind in lock.
    if (_context->frame_buffer != 0 && _mutex.count() == 1)
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  }
  detail::unlockContext(_mutex);
}

} // namespace RenderPack
