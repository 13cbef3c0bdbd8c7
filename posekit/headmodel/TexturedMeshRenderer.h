#pragma once
// RenderedHeadModelPack::TexturedMeshRenderer: draws the textured head model at a head pose
// into images of a camera frame's size. Every captured view of the model becomes a
// 128 × 128 grey face texture with coordinates for the face mesh; a rendering chooses the
// view seen from the direction closest to the current one and yields the rendered
// intensity (colour channel 0: the textured face, the head in (b, 0, b)), the face mask
// (channel 1, non-zero on the textured face only: the head's green is 0 and the background
// is blue) and the depth buffer (0 at the near plane 0.1, 1 at the far plane 10).
//
// A view's direction is (t.x / |t.z|, t.y / |t.z|), t the camera's position in head
// coordinates (the translation of the inverse head-to-camera pose). Poses handed to the
// renderer are head to world; the chain's world-to-camera transform makes them head to
// camera.
//
// Threading: the recursive render lock serialises whole renderings (render, or beginRender
// to endRender, which may run on different calls of one thread); the recursive data lock
// guards the render rectangle and the applied texture. A rendering holds the renderer's
// lock from its start to its end as well, so that no other thread draws into the frame
// buffers between the drawing and the read-back. The lock order is given where the locks
// are declared. setHeadModel and setFaceTextureModel take the render and data locks; the
// other setters are made before rendering starts.

#include "posekit/foundation/Mutex.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

namespace RenderPack {
class ImageTexture;
class Renderer;
} // namespace RenderPack

namespace ov::image::coords {
class ImageTransformChain;
}

namespace RenderedHeadModelPack {

class HeadModelV1;

class TexturedMeshRenderer
{
public:
  /// One view's face texture: the grey image, the texture over it, and one coordinate
  /// (u, v) per face-mesh vertex, in vertex order.
  struct ViewTexture
  {
    std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>> image;
    std::shared_ptr<RenderPack::ImageTexture> texture;
    std::vector<ov::vector::dVector2> texcoords;
  };
  using Corners = std::array<ov::vector::dVector3, 8>;

  /// No renderer, no head model, no textures, head colour (0.5, 0.5, 0.5), near 0.1, far 10.
  TexturedMeshRenderer();
  TexturedMeshRenderer(const TexturedMeshRenderer&) = delete;
  TexturedMeshRenderer& operator=(const TexturedMeshRenderer&) = delete;
  /// Takes the renderer's frame buffers away from it, when one is set.
  virtual ~TexturedMeshRenderer();

  /// Another renderer than the current one registers the frame-buffer textures afresh on
  /// the next render.
  void setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer);
  const std::shared_ptr<RenderPack::Renderer>& renderer() const noexcept { return _renderer; }

  /// Builds every view's direction and texture and the face and head corners, and installs
  /// them with the model only when every view succeeded; the face mesh then carries the
  /// last view's texture and the head colour is the last view's.
  /// - throws Debug::Error<TexturedMeshRenderer> "TexturedMeshRenderer", "Could not extract
  ///   texture image" when a view's face misses its image; the previous model, textures,
  ///   directions, colour and corners stay.
  void setHeadModel(const std::shared_ptr<HeadModelV1>& head_model);
  const std::shared_ptr<HeadModelV1>& headModel() const noexcept { return _head_model; }

  /// The view to render for a head-to-world pose: 0 with one view or none; else the view
  /// nearest in direction among those seen less obliquely than the current direction, 0
  /// when there is none.
  int chooseModel(const ov::image::coords::ImageTransformChain& chain,
                  const ov::projgeom::dEuclidean3D& w_RT_h) const;
  /// The same with 0.05 added to the distance and the obliqueness of every view other than
  /// current_model_num.
  /// - requires: "current_model_num <_impl->models.size()".
  int chooseModelWithHysteresis(const ov::image::coords::ImageTransformChain& chain,
                                const ov::projgeom::dEuclidean3D& w_RT_h,
                                unsigned current_model_num) const;

  /// Renders view at the head-to-world pose with the image's size and chain. The outputs
  /// take the image's size and chain; rendered and mask are 0 outside the render
  /// rectangle; the renderer reads the depth straight into depth's memory. A skipped
  /// rendering (head box outside the image, head behind the camera) gives rendered and
  /// mask all 0 and depth all 1.
  /// - requires: "_renderer != 0".
  void render(const ov::image::ImageBase& image, const ov::projgeom::dEuclidean3D& w_RT_h,
              int view, ov::image::Image<ov::image::GRAY_8U>& rendered,
              ov::image::Image<ov::image::GRAY_8U>& mask,
              ov::image::Image<ov::image::GRAY_32F>& depth);

  /// Draws view at the pose into the renderer's current frame buffers; the renderer's lock
  /// and the render lock are held until endRender.
  /// - requires: "_renderer != 0".
  void beginRender(const ov::image::coords::ImageTransformChain& chain,
                   const ov::projgeom::dEuclidean3D& w_RT_h, int view);
  /// Reads the frame buffers back unless the rendering was skipped, and releases the
  /// render lock and the renderer's lock.
  void endRender();

  /// Builds the texture of view and gives it to the face mesh; sets the head colour.
  /// - throws as setHeadModel, the texture table unchanged.
  void setFaceTextureModel(int view);

  /// The integer bounding rectangles of the face (head) corners at the pose, in pixels.
  ov::geom::iRect2D faceBoundingRect(const ov::image::coords::ImageTransformChain& chain,
                                     const ov::projgeom::dEuclidean3D& w_RT_h) const;
  ov::geom::iRect2D headBoundingRect(const ov::image::coords::ImageTransformChain& chain,
                                     const ov::projgeom::dEuclidean3D& w_RT_h) const;
  /// The head box of the last beginRender clipped to the viewport, all zero when empty.
  ov::geom::iRect2D renderRect() const;

  /// A depth-buffer value as a distance: near × far / (far − d × (far − near)), in floats.
  float linearDepth(float d) const noexcept
  {
    return _near * _far / (_far - d * (_far - _near));
  }

  /// (t.x / |t.z|, t.y / |t.z|) with t the translation of c_RT_h's inverse.
  static ov::vector::dVector2 viewDirection(const ov::projgeom::dEuclidean3D& c_RT_h);

  // ---- State, for the trackers and tests.
  const std::vector<ov::vector::dVector2>& viewDirections() const noexcept;
  /// Null when the view has no entry.
  const ViewTexture* viewTexture(int view) const;
  const ov::vector::dVector3& headColour() const noexcept { return _head_colour; }
  const Corners& faceCorners() const noexcept;
  const Corners& headCorners() const noexcept;
  int appliedView() const noexcept { return _applied_view; }
  bool texturesRegistered() const noexcept { return _textures_registered; }
  bool renderSkipped() const noexcept { return _render_skipped; }

private:
  struct Impl;

  ViewTexture buildTexture(const HeadModelV1& model, int view, double& brightness) const;
  void installTexture(int view, const ViewTexture& texture, double brightness);
  int chooseModel(const ov::projgeom::dEuclidean3D& c_RT_h, int current) const;
  /// beginRender's drawing, with the renderer's lock and the render lock held.
  void drawFrame(const ov::image::coords::ImageTransformChain& chain,
                 const ov::projgeom::dEuclidean3D& w_RT_h, int view);

  std::unique_ptr<Impl> _impl;
  std::shared_ptr<RenderPack::Renderer> _renderer;
  bool _textures_registered = false;
  bool _render_skipped = false;
  std::shared_ptr<HeadModelV1> _head_model;
  ov::geom::iRect2D _render_rect{0, 0, 0, 0};
  int _applied_view = -1;
  std::map<int, ViewTexture> _textures;
  ov::vector::dVector3 _head_colour{0.5, 0.5, 0.5};
  float _near = 0.1f;
  float _far = 10.0f;
};

} // namespace RenderedHeadModelPack
