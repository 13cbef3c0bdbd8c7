/*
 * Builds the projection and model-view matrices that let OpenGL draw a scene as the chain's camera
 * sees it through a pixel rectangle. When the pixel axes match the camera axes, the projection is
 * a closed-form frustum; otherwise it is a homography fitted to the eight corners of the viewing
 * volume. Both take camera coordinates and send the rectangle's first pixel to clip (-1, 1).
 */
#include "posekit/image/OpenGLProjection.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/EuclideanTransform3D.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/numerics/CameraMatrixUtils.h"
#include "posekit/numerics/MatrixOps.h"
#include "posekit/numerics/SpatialEstimation.h"

#include <vector>

namespace ov::image::coords::opengl::proto {

using ov::matrix::dMatrix3x3;
using ov::matrix::dMatrix3x4;
using ov::matrix::dMatrix4x4;
using ov::projgeom::computeHomography3D;
using ov::vector::dVector2;
using ov::vector::dVector3;

namespace {

// [[R, t], [0, 0, 0, 1]].
dMatrix4x4 rigidMatrix(const dMatrix3x3& R, const dVector3& t)
{
  // Relies on a new matrix being zero: the rest of the last row is not written.
  dMatrix4x4 m;
  for (unsigned i = 0; i < 3; ++i) {
    for (unsigned j = 0; j < 3; ++j)
      m(i, j) = R(i, j);
    m(i, 3) = t[i];
  }
  m(3, 3) = 1.0;
  return m;
}

// Camera axes aligned with the pixel axes: the frustum through the viewing
// rays of the two corner pixels, in eye coordinates (x and z negated).
dMatrix4x4 frustumPath(const ImageTransformChain& itc, const ov::geom::iRect2D& rect,
                       double zNear, double zFar)
{
  const dVector3 d0 = itc.c_dir_p(dVector2(rect.x(), rect.y()));
  const dVector3 d1 =
      itc.c_dir_p(dVector2(rect.x() + rect.cols() - 1, rect.y() + rect.rows() - 1));
  const dVector3 q0 = d0 * zNear / d0.z();
  const dVector3 q1 = d1 * zNear / d1.z();
  // Left and right are negated to match the flipped x of eyeFromCamera. The first row is the top,
  // so q0 gives t and q1 gives b.
  const dMatrix4x4 F = frustumProjectionMatrix(-q0.x(), -q1.x(), q1.y(), q0.y(), zNear, zFar);
  dMatrix4x4 eyeFromCamera;
  eyeFromCamera(0, 0) = -1.0;
  eyeFromCamera(1, 1) = 1.0;
  eyeFromCamera(2, 2) = -1.0;
  eyeFromCamera(3, 3) = 1.0;
  return F * eyeFromCamera;
}

// Any other pixel frame: split the camera matrix into an upper-triangular
// Kd and a rotation Rd, and fit the 3-D homography that takes the corners
// of the viewing volume in the rotated frame onto the clip cube.
dMatrix4x4 generalPath(const dMatrix3x3& M, const ov::geom::iRect2D& rect, double zNear,
                       double zFar)
{
  dMatrix3x4 P;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j)
      P(i, j) = M(i, j);
  double s = 0.0;
  dMatrix3x3 Kd, Rd;
  dVector3 cc_t_c;
  // The last column of P stays zero, which puts the camera centre at the origin; the check below
  // confirms it.
  ProjGeomPack::decomposeCameraMatrix(P, s, Kd, Rd, cc_t_c);
  OV_CHECKCONDITION(cc_t_c == dVector3(0));

  // The near and far points of the camera's own axis, as depths in the rotated frame.
  const double zn = (Rd * dVector3(0.0, 0.0, zNear)).z();
  const double zf = (Rd * dVector3(0.0, 0.0, zFar)).z();
  dMatrix3x3 KdInverse;
  ov::matrix::ops::inverse3x3(Kd, KdInverse);
  const double x0 = rect.x();
  const double y0 = rect.y();
  const double x1 = rect.x() + rect.cols() - 1;
  const double y1 = rect.y() + rect.rows() - 1;
  const dVector2 corners[4] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
  std::vector<dVector3> p0;
  for (const dVector2& c : corners) {
    const dVector3 ray = KdInverse * dVector3(c.x(), c.y(), 1.0);
    p0.push_back(ray * (zn / ray.z()));
  }
  // Far corners lie on the same rays through the origin, so scaling suffices: near 1 and far 100
  // give a factor of 100.
  for (unsigned i = 0; i < 4; ++i)
    p0.push_back(p0[i] * (zf / zn));
  // Must follow the order of p0: four near corners, then four far, each set starting at the first
  // pixel and going along the first row.
  const std::vector<dVector3> p1 = {{-1, 1, -1}, {1, 1, -1}, {1, -1, -1}, {-1, -1, -1},
                                    {-1, 1, 1},  {1, 1, 1},  {1, -1, 1},  {-1, -1, 1}};
  dMatrix4x4 p1_H_p0;
  OV_CHECKCONDITION(computeHomography3D(p0, p1, p1_H_p0));

  // Clip w must be positive in front of the camera.
  const dVector3& n0 = p0[0];
  const double w =
      p1_H_p0(3, 0) * n0.x() + p1_H_p0(3, 1) * n0.y() + p1_H_p0(3, 2) * n0.z() + p1_H_p0(3, 3);
  // A homography is fixed only up to scale, so the fit may come out negated. Flipping all elements
  // keeps the projected points and makes w positive for clipping.
  if (w < 0.0)
    p1_H_p0 *= -1.0;
  return p1_H_p0 * rigidMatrix(Rd, cc_t_c);
}

} // namespace

dMatrix4x4 frustumProjectionMatrix(double l, double r, double b, double t, double n, double f)
{
  OV_PRECONDITION(r != l);
  OV_PRECONDITION(t != b);
  OV_PRECONDITION(f != n);
  OV_PRECONDITION(n > 0);
  OV_PRECONDITION(f > 0);
  dMatrix4x4 m;
  m(0, 0) = 2.0 * n / (r - l);
  m(0, 2) = (r + l) / (r - l);
  m(1, 1) = 2.0 * n / (t - b);
  m(1, 2) = (t + b) / (t - b);
  // Depth runs from -1 at n to 1 at f: with n 1 and f 3, eye z -3 gives clip z 6 - 3 = 3 and w 3,
  // hence 1.
  m(2, 2) = -(f + n) / (f - n);
  m(2, 3) = -2.0 * f * n / (f - n);
  m(3, 2) = -1.0;
  return m;
}

dMatrix4x4 perspectiveProjectionMatrix(const ImageTransformChain& itc,
                                       const ov::geom::iRect2D& rect, double zNear, double zFar)
{
  OV_PRECONDITION(itc.hasLensParameters());
  OV_PRECONDITION(!itc.hasLensDistortion());
  OV_PRECONDITION(itc.isLinear());
  const dMatrix3x3 u_K_c = itc.u_K_c();
  OV_CHECKCONDITION(u_K_c(1,0) == 0);
  OV_CHECKCONDITION(u_K_c(2,0) == 0);
  OV_CHECKCONDITION(u_K_c(2,1) == 0);
  const dMatrix3x3 M = itc.l_H_p().forwardHomography() * u_K_c;
  // Skew or an image rotation puts values in these elements, which an axis-aligned frustum cannot
  // express. The comparison is exact, so even a tiny residue takes the general path.
  if (M(0, 1) == 0.0 && M(1, 0) == 0.0 && M(2, 0) == 0.0 && M(2, 1) == 0.0)
    return frustumPath(itc, rect, zNear, zFar);
  return generalPath(M, rect, zNear, zFar);
}

dMatrix4x4 modelViewMatrix(const ImageTransformChain& chain)
{
  const ov::projgeom::dEuclidean3D pose = toEuclidean3D(chain.worldToCameraTransform());
  // The projection matrices take camera coordinates, so no eye-axis flip belongs here.
  return rigidMatrix(pose.rotation().rotationMatrix(), pose.translation());
}

} // namespace ov::image::coords::opengl::proto
