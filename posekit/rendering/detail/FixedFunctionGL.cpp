/*
 * Sets up projection, camera, clear and viewport state for the fixed-function renderers, reads
 * pixels back into image textures, and brackets GL work with a lock. A caller enters through
 * lockContext, which takes the mutex and makes the context current, runs the GL steps, and leaves
 * through unlockContext. Matrices are held row by row in the program and reordered on their way to
 * GL.
 */
#include "posekit/rendering/detail/FixedFunctionGL.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/rendering/Texture.h"
#include "posekit/rendering/detail/GLContext.h"
#include "posekit/rendering/detail/OpenGL11Context.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>

namespace RenderPack::detail {

namespace egl = ::platform::glcontext;

namespace {

/// A row-major matrix in GL's column order.
std::array<double, 16> columnOrder(const ov::matrix::dMatrix4x4& m)
{
  // Element (i, j) goes to 4 * j + i, so the x translation at (0, 3) lands at index 12, where GL
  // expects it.
  std::array<double, 16> columns{};
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      columns[4 * j + i] = m(i, j);
  return columns;
}

} // namespace

void loadNearPlaneProjection(const ov::vector::dVector2& a, const ov::vector::dVector2& b,
                             float near, float far, bool orthographic, bool window)
{
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // With a = (-2, -1) and b = (3, 1), a window gets left -2, right 3, bottom -1, top 1. Off screen
  // it is left 2, right -3, bottom 1, top -1: both axes are swapped, so the first row read back is
  // the image's top row.
  const double left = window ? a.x() : -a.x();
  const double right = window ? b.x() : -b.x();
  const double bottom = window ? a.y() : b.y();
  const double top = window ? b.y() : a.y();
  if (orthographic)
    glOrtho(left, right, bottom, top, near, far);
  else
    glFrustum(left, right, bottom, top, near, far);
}

void loadProjection(const ov::matrix::dMatrix4x4& projection)
{
  glMatrixMode(GL_PROJECTION);
  glLoadMatrixd(columnOrder(projection).data());
}

void loadPerspective(float fovY, float aspect, float near, float far)
{
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The factor is degrees per radian, as gluPerspective takes degrees.
  gluPerspective(static_cast<double>(fovY) * 57.2957795, aspect, near, far);
}

void loadCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera)
{
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  // GL looks along negative z; the half turn makes a camera that looks along positive z fit, and
  // negates x with it. Being multiplied in first, it acts on points after worldToCamera.
  glRotated(180.0, 0.0, 1.0, 0.0);
  glMultMatrixd(columnOrder(worldToCamera).data());
}

ov::matrix::dMatrix4x4 homogeneous(const ov::projgeom::dEuclidean3D& rigid)
{
  const std::array<double, 16> columns = columnMajor(rigid);
  ov::matrix::dMatrix4x4 matrix;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      matrix(i, j) = columns[4 * j + i];
  return matrix;
}

ov::matrix::dMatrix4x4 identity4()
{
  ov::matrix::dMatrix4x4 identity;
  for (unsigned i = 0; i < 4; ++i)
    for (unsigned j = 0; j < 4; ++j)
      identity(i, j) = i == j ? 1.0 : 0.0;
  return identity;
}

void clearColour(double red, double green, double blue, double alpha)
{
  glClearColor(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
               static_cast<float>(alpha));
  glClear(GL_COLOR_BUFFER_BIT);
}

void clearDepth(double depth)
{
  glClearDepth(depth);
  glClear(GL_DEPTH_BUFFER_BIT);
}

void initialiseDrawingState()
{
  glShadeModel(GL_FLAT);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  // Nothing is less than depth 0, so after a clear with this value GL_LESS rejects all fragments.
  // Drawing needs a clearDepth with a larger value first.
  glClearDepth(0.0);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LESS);
  glPolygonMode(GL_FRONT, GL_FILL);
  glDisable(GL_LIGHTING);
  glEnable(GL_CULL_FACE);
  glFrontFace(GL_CCW);
  glCullFace(GL_BACK);
  glDisable(GL_BLEND);
  glDisable(GL_ALPHA_TEST);
  glDisable(GL_DITHER);
  glEnable(GL_TEXTURE_2D);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void applyViewport(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  if (resizeViewport)
    glViewport(rect.x(), rect.y(), rect.cols(), rect.rows());
  glScissor(rect.x(), rect.y(), rect.cols(), rect.rows());
}

// Tries the larger alignments first: a step of 12 bytes gives 4, one of 15 gives 1.
int rowAlignment(unsigned stepBytes)
{
  for (GLint alignment : {8, 4, 2})
    if (stepBytes % static_cast<unsigned>(alignment) == 0)
      return alignment;
  return 1;
}

void readColourIntoImage(Texture& texture, const ov::geom::iRect2D& region, int surfaceColumns,
                         int surfaceRows)
{
  int internalFormat = 0;
  unsigned format = 0;
  unsigned type = 0;
  imageCodeToGLFormat(texture.format(), internalFormat, format, type);
  readPixelsIntoImage(texture, region, surfaceColumns, surfaceRows, format, type);
}

void readPixelsIntoImage(Texture& texture, const ov::geom::iRect2D& region, int surfaceColumns,
                         int surfaceRows, unsigned format, unsigned type)
{
  DEBUG_CONDITION(static_cast<ImageTexture&>(texture).image()->numPlanes() == 1);
  // A region starting at -10 with 100 columns is cut to columns 0 to 89, not moved.
  const int x0 = std::max(region.x(), 0);
  const int y0 = std::max(region.y(), 0);
  int x1 = std::min(region.x() + region.cols(), static_cast<int>(texture.columns()));
  int y1 = std::min(region.y() + region.rows(), static_cast<int>(texture.rows()));
  if (surfaceColumns > 0) {
    x1 = std::min(x1, surfaceColumns);
    y1 = std::min(y1, surfaceRows);
  }
  // An empty intersection leaves the image and the GL state untouched.
  if (x1 <= x0 || y1 <= y0)
    return;
  const unsigned bytesPerPixel = texture.bitsPerPixel() / 8;
  glPixelStorei(GL_PACK_ALIGNMENT, rowAlignment(texture.stride()));
  glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(texture.stride() / bytesPerPixel));
  // Pixel (x0, y0) of the surface goes to the same place in the image, and the row length set
  // above carries the following rows to theirs.
  glReadPixels(x0, y0, x1 - x0, y1 - y0, format, type,
               texture.data(static_cast<unsigned>(y0)) + x0 * bytesPerPixel);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
}

void lockContext(ov::thread::Mutex& mutex, const std::function<const GLContext*()>& current)
{
  mutex.lock();
  const GLContext* context = current();
  // Without a context the mutex stays held, so unlockContext is still due.
  if (context == nullptr || context->_handle == nullptr)
    return;
  bool made = true;
  // The outermost unlock releases the context, so the first level has to make it current again.
  // Nested levels do so just when another context or surface has taken its place.
  if (mutex.count() == 1)
    made = context->makeCurrent();
  else if (egl::currentContext() != context->_handle || egl::currentSurface() != context->_surface)
    made = context->makeCurrent();
  if (!made) {
    const std::string error = egl::errorName(egl::lastError());
    // The mutex goes back before the throw, so a caller that catches the error must not call
    // unlockContext.
    mutex.unlock();
    throw Debug::Error<RenderPack::Exception>("RenderPack::Exception", error.c_str(),
                                              DEBUG_CODE_LOCATION);
  }
}

void unlockContext(ov::thread::Mutex& mutex)
{
  // The context is released while the mutex is still held. The other way round, the next thread
  // could try to make it current while it is still current here, which EGL refuses.
  if (mutex.count() == 1)
    egl::releaseCurrent();
  mutex.unlock();
}

} // namespace RenderPack::detail
