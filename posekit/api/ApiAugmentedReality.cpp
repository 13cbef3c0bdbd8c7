// The ovAR functions: the matrices a client needs to draw 3D content over the
// tracked video with OpenGL, column-major floats (element 4 * column + row),
// computed in doubles.
//
// Pure computations: no interface lock, nothing shared, any thread.

#include "posekit/api/ApiCamera.h"
#include "posekit/api/ApiCoordinates.h"
#include "posekit/api/ApiFrame.h"
#include "posekit/cameras/VideoFrameUtils.h"
#include "posekit/image/HomographyTransform.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/LensParameters.h"
#include "posekit/image/OpenGLProjection.h"
#include "posekit/numerics/IRect2D.h"

#include <limits>

namespace {

using namespace ov::miravue;

/// A 4 x 4 matrix (row-major, rows act on column vectors) written column-major as floats.
template <class Matrix>
void writeColumnMajor(const Matrix& m, float* out)
{
  // Element (row 1, column 3) lands in out[4 * 3 + 1] = out[13]. The caller's array must hold 16
  // floats, and the narrowing from double happens only here, after all arithmetic is done.
  for (unsigned column = 0; column < 4; ++column)
    for (unsigned row = 0; row < 4; ++row)
      out[4 * column + row] = static_cast<float>(m(row, column));
}

} // namespace

extern "C" {

// Builds a rigid transform from the head pose: the rotation fills the upper-left 3 x 3 block, the
// translation the last column, and the bottom row is 0 0 0 1. In the column-major output the
// translation therefore sits in matrix[12] to matrix[14].
ovReturnCode ovARGetFaceToWorldTransformMatrix(ovEngineHeadPoseData head_pose, float* matrix)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    if (ovReturnCode rc = checkPointer(site, matrix))
      return rc;
    const ov::projgeom::Euclidean3D<double> pose = headPose(head_pose);
    const auto R = pose.rotation().rotationMatrix();
    const ov::vector::dVector3& t = pose.translation();
    ov::matrix::dMatrix4x4 m;
    // This pass assigns all 16 elements, so nothing depends on what a default-constructed matrix
    // holds. The zeros in the last column and the corner are placeholders for the translation and
    // the 1 set below.
    for (unsigned row = 0; row < 4; ++row)
      for (unsigned column = 0; column < 4; ++column)
        m(row, column) = row < 3 && column < 3 ? R(row, column) : 0.0;
    for (unsigned row = 0; row < 3; ++row)
      m(row, 3) = t[row];
    m(3, 3) = 1.0;
    writeColumnMajor(m, matrix);
    return OV_API_RC_OK;
  });
}

// Turns lens parameters, given for the calibration resolution, into a model-view and a projection
// matrix for an image of image_size.
ovReturnCode ovARGetWorldCoordMatricesFromLensParams(ovCameraLensParams lens_params, ovSize2i image_size, float near_z,
                                                     float far_z, float* model_view, float* projection)
{
  const ApiSite site = OV_API_SITE;
  return unlockedFrame(site, [&]() -> ovReturnCode {
    // The checks for non-zero values let a NaN through; the others refuse it.
    const struct
    {
      bool holds;
      const char* condition;
    } checks[] = {
        {lens_params.focal_len.x != 0, "lens_params.focal_len.x != 0"},
        {lens_params.focal_len.y != 0, "lens_params.focal_len.y != 0"},
        {lens_params.principal_point.x != 0, "lens_params.principal_point.x != 0"},
        {lens_params.principal_point.y != 0, "lens_params.principal_point.y != 0"},
        {lens_params.calib_res.h > 0, "lens_params.calib_res.h > 0"},
        {lens_params.calib_res.w > 0, "lens_params.calib_res.w > 0"},
        {image_size.h > 0, "image_size.h > 0"},
        {image_size.w > 0, "image_size.w > 0"},
        {near_z > 0.0f, "near_z > 0.0f"},
        {far_z > 0.0f, "far_z > 0.0f"},
    };
    // The conditions are tested in table order and the first one that fails decides the return
    // code, with both output arrays still untouched.
    for (const auto& check : checks)
      if (ovReturnCode rc = requireCondition(site, check.holds, check.condition))
        return rc;
    for (const float* out : {model_view, projection})
      if (ovReturnCode rc = checkPointer(site, out))
        return rc;
    const float f_minus_n = far_z - near_z;
    // Equal or swapped planes are refused here: near 1 and far 100 give 99 and pass, near 100 and
    // far 1 give -99 and fail. A NaN difference fails the comparison too.
    if (ovReturnCode rc = requireCondition(site, f_minus_n > std::numeric_limits<float>::epsilon(),
                                  "f_minus_n > std::numeric_limits<float>::epsilon()"))
      return rc;

    // The camera matrix alone: no skew, no distortion, the identity pose.
    ov::image::coords::LensParameters lens = toLensParameters(lens_params);
    // The results are linear 4 x 4 matrices, which cannot express K1 to K5, so these are zeroed
    // before the chain is built from the lens.
    lens.setSkew(0.0);
    for (auto set : {&ov::image::coords::LensParameters::setK1, &ov::image::coords::LensParameters::setK2,
                     &ov::image::coords::LensParameters::setK3, &ov::image::coords::LensParameters::setK4,
                     &ov::image::coords::LensParameters::setK5})
      (lens.*set)(0.0);
    ov::image::coords::ImageTransformChain chain(lens);
    const ov::vector::iVector2 calibration(lens_params.calib_res.w, lens_params.calib_res.h);
    const ov::vector::iVector2 image(image_size.w, image_size.h);
    // The lens describes pixels of the calibration image. Calibrated at 640 x 480 and drawn at
    // 1280 x 720, it needs the resize step; with equal sizes the chain stays the lens alone.
    if (calibration != image)
      chain.appendTransform(ov::image::coords::HomographyTransform(
                                VideoSourcePack::VideoFrameUtils::resizeHomography(calibration, image)),
                            false);
    // Both matrices are computed before either is written, so an exception in one of these calls
    // leaves the caller's arrays as they were.
    const ov::matrix::dMatrix4x4 view = ov::image::coords::opengl::proto::modelViewMatrix(chain);
    const ov::matrix::dMatrix4x4 frustum = ov::image::coords::opengl::proto::perspectiveProjectionMatrix(
        chain, ov::geom::iRect2D(0, 0, image_size.w, image_size.h), near_z, far_z);
    writeColumnMajor(view, model_view);
    writeColumnMajor(frustum, projection);
    return OV_API_RC_OK;
  });
}

} // extern "C"
