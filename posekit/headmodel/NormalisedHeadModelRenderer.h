#pragma once
// RenderedHeadModelPack::NormalisedHeadModelRenderer: the fixed frontal view of the head
// model in a normalised frame. A 256 × 256 image covers the face region x from −0.12 to
// 0.12 and y from −0.15 to 0.09 (head frame, metres) exactly: x = 0.12 at column 0,
// x = −0.12 at column 256, y = 0.09 at row 0, y = −0.15 at row 256, through the frontal
// face texture projection (u, v) and the pixel (fx u + cx, fy v + cy).
//
// One process-wide instance, made on first use (thread-safe) and kept to process exit;
// nothing changes it after construction, so it may be read from any thread.

#include "posekit/headmodel/FaceTextureProjection.h"
#include "posekit/numerics/Vector.h"

#include <memory>

namespace RenderPack {
class Renderer_OpenGL_1_1;
}

namespace RenderedHeadModelPack {

class NormalisedHeadModelRenderer
{
public:
  /// The values above; its OpenGL 1.1 renderer is made without a drawing context.
  NormalisedHeadModelRenderer();
  NormalisedHeadModelRenderer(const NormalisedHeadModelRenderer&) = delete;
  NormalisedHeadModelRenderer& operator=(const NormalisedHeadModelRenderer&) = delete;
  virtual ~NormalisedHeadModelRenderer();

  /// The process-wide instance.
  static const NormalisedHeadModelRenderer& instance();

  /// The instance's face texture coordinate of a head point (depth does not matter).
  static ov::vector::dVector2 normalisedTextureCoordinate(const ov::vector::dVector3& h_point);

  /// The face region's bounds in the head frame.
  static double regionTop() noexcept { return 0.09; }
  static double regionBottom() noexcept { return -0.15; }
  static double regionLeft() noexcept { return -0.12; }
  static double regionRight() noexcept { return 0.12; }

  int imageWidth() const noexcept { return _image_width; }
  int imageHeight() const noexcept { return _image_height; }
  const ov::vector::fVector3& boxLower() const noexcept { return _box_lower; }
  const ov::vector::fVector3& boxUpper() const noexcept { return _box_upper; }
  double fx() const noexcept { return _fx; }
  double fy() const noexcept { return _fy; }
  double cx() const noexcept { return _cx; }
  double cy() const noexcept { return _cy; }
  const HeadModelPack::FaceTextureProjection& projection() const noexcept { return *_projection; }
  const std::shared_ptr<RenderPack::Renderer_OpenGL_1_1>& renderer() const noexcept
  {
    return _renderer;
  }

private:
  int _image_width = 256;
  int _image_height = 256;
  ov::vector::fVector3 _box_lower;
  ov::vector::fVector3 _box_upper;
  std::unique_ptr<HeadModelPack::FaceTextureAffineProjection> _projection;
  double _fx;
  double _fy;
  double _cx = 128.0;
  double _cy = 96.0;
  std::shared_ptr<RenderPack::Renderer_OpenGL_1_1> _renderer;
};

/// NormalisedHeadModelRenderer::normalisedTextureCoordinate.
ov::vector::dVector2 normalisedTextureCoordinate(const ov::vector::dVector3& h_point);

} // namespace RenderedHeadModelPack
