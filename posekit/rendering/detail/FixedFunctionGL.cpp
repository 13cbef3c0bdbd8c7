#include "posekit/rendering/detail/FixedFunctionGL.h"

#include "platform/glcontext/GlContext.h"
#include "posekit/diagnostics/ProgramError.h"
#include "posekit/rendering/detail/GLContext.h"
#include "posekit/rendering/detail/OpenGL11Context.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <array>

namespace RenderPack::detail {

namespace egl = platform::glcontext;

namespace {

/// A row-major matrix in GL's column order.
std::array<double, 16> columnOrder(const ov::matrix::dMatrix4x4& m)
{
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
  gluPerspective(static_cast<double>(fovY) * 57.2957795, aspect, near, far);
}

void loadCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera)
{
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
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

void applyViewport(const ov::geom::iRect2D& rect, bool resizeViewport)
{
  if (resizeViewport)
    glViewport(rect.x(), rect.y(), rect.cols(), rect.rows());
  glScissor(rect.x(), rect.y(), rect.cols(), rect.rows());
}

void lockContext(ov::thread::Mutex& mutex, const GLContext* context)
{
  mutex.lock();
  if (context == nullptr || context->_handle == nullptr)
    return;
  bool made = true;
  if (mutex.count() == 1)
    made = context->makeCurrent();
  else if (egl::currentContext() != context->_handle || egl::currentSurface() != context->_surface)
    made = context->makeCurrent();
  if (!made) {
    const std::string error = egl::errorName(egl::lastError());
    mutex.unlock();
    throw Debug::Error<RenderPack::Exception>("RenderPack::Exception", error.c_str(),
                                              DEBUG_CODE_LOCATION);
  }
}

void unlockContext(ov::thread::Mutex& mutex)
{
  if (mutex.count() == 1)
    egl::releaseCurrent();
  mutex.unlock();
}

} // namespace RenderPack::detail
