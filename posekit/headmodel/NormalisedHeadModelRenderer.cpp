/*
 * Fixes one frontal mapping from head points to a 256 × 256 image and shares it through a
 * function-local static, whose projection serves both normalisedTextureCoordinate functions.
 */
#include "posekit/headmodel/NormalisedHeadModelRenderer.h"

#include "posekit/rendering/Renderer_OpenGL_1_1.h"

namespace RenderedHeadModelPack {

NormalisedHeadModelRenderer::NormalisedHeadModelRenderer()
    : _box_lower(-0.12f, -0.15f, 0.1f), _box_upper(0.12f, 0.09f, 0.25f),
      _projection(std::make_unique<HeadModelPack::FaceTextureAffineProjection>()),
      _fx(_projection->width() * 256 / 0.24), _fy(-(_projection->height() * 256 / 0.24)),
      _renderer(std::make_shared<RenderPack::Renderer_OpenGL_1_1>())
{
}

NormalisedHeadModelRenderer::~NormalisedHeadModelRenderer() = default;

const NormalisedHeadModelRenderer& NormalisedHeadModelRenderer::instance()
{
  static const NormalisedHeadModelRenderer renderer;
  return renderer;
}

ov::vector::dVector2
NormalisedHeadModelRenderer::normalisedTextureCoordinate(const ov::vector::dVector3& h_point)
{
  ov::vector::dVector2 t;
  return instance().projection().project(h_point, t);
}

ov::vector::dVector2 normalisedTextureCoordinate(const ov::vector::dVector3& h_point)
{
  return NormalisedHeadModelRenderer::normalisedTextureCoordinate(h_point);
}

} // namespace RenderedHeadModelPack
