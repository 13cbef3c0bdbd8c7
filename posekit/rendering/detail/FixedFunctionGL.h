#pragma once
// Folder-private: the fixed-function GL steps that the OpenGL renderers share, each
// on the context current on the calling thread, and their renderer lock.

#include "posekit/foundation/Mutex.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Matrix.h"
#include "posekit/numerics/Vector.h"

#include <functional>

namespace RenderPack {
class Texture;
} // namespace RenderPack

namespace RenderPack::detail {

class GLContext;

/// glFrustum or glOrtho of the near-plane window. Off screen (window false) the window
/// is mirrored in x and turned upside down, so that read-back rows come out in image
/// order.
void loadNearPlaneProjection(const ov::vector::dVector2& nearMin,
                             const ov::vector::dVector2& nearMax, float zNear, float zFar,
                             bool orthographic, bool window);
/// The row-major projection matrix.
void loadProjection(const ov::matrix::dMatrix4x4& projection);
/// gluPerspective; fovY in radians.
void loadPerspective(float fovY, float aspect, float zNear, float zFar);
/// The model-view: a half turn about y after the world-to-camera transform.
void loadCameraTransform(const ov::matrix::dMatrix4x4& worldToCamera);
/// The rigid transform's homogeneous row-major matrix.
ov::matrix::dMatrix4x4 homogeneous(const ov::projgeom::dEuclidean3D& rigid);
/// The identity, for a fresh context's camera.
ov::matrix::dMatrix4x4 identity4();

/// A fresh context's state: flat shading, clear colour 0 and depth 0, depth test
/// GL_LESS, filled front faces, back faces culled, no lighting, blending, alpha test
/// or dithering, 2D textures on in GL_MODULATE.
void initialiseDrawingState();

void clearColour(double red, double green, double blue, double alpha);
void clearDepth(double depth);
/// The scissor box, and with resizeViewport the viewport, set to rect.
void applyViewport(const ov::geom::iRect2D& rect, bool resizeViewport);

/// The largest pack or unpack alignment that a row step of the bytes keeps.
int rowAlignment(unsigned stepBytes);
/// Reads the colour of the region, clipped to the texture and, when surfaceColumns is
/// above 0, to the drawing surface, into the image texture's rows at their own step
/// (a region narrower than the texture keeps them there).
void readColourIntoImage(Texture& texture, const ov::geom::iRect2D& region, int surfaceColumns,
                         int surfaceRows);
/// The same with the GL format and type given.
void readPixelsIntoImage(Texture& texture, const ov::geom::iRect2D& region, int surfaceColumns,
                         int surfaceRows, unsigned format, unsigned type);

/// The renderer lock: takes the mutex and makes the context (when there is one)
/// current, at the outermost level or when another context became current meanwhile.
/// The context is asked for once the mutex is held: the thread that held it before may
/// have replaced it.
/// Throws Debug::Error<RenderPack::Exception> with the EGL error's name, with the
/// mutex given back, when it cannot.
void lockContext(ov::thread::Mutex& mutex, const std::function<const GLContext*()>& current);
/// Releases the current context at the outermost level, then the mutex once.
void unlockContext(ov::thread::Mutex& mutex);

} // namespace RenderPack::detail
