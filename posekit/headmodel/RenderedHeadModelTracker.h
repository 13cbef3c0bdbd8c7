#pragma once
// HeadTrackerPack::RenderedHeadModelTracker: the base of the trackers that follow the head
// by rendering the textured head model and matching the rendering against the frame. It
// adds to the tracker interface the renderer the tracker draws with, a textured mesh
// renderer of the current model, the face-mesh vertices that may carry tracking features,
// the choice of the pyramid level to track at, and the damping of a predicted rotation.
// Abstract: the frame tracking is the derived trackers'.
//
// Threading: the renderer, the textured mesh renderer and the head model are read and
// replaced under the base's recursive mutex.

#include "posekit/headmodel/HeadModelTracker.h"

#include <optional>

namespace RenderPack {
class Renderer;
}
namespace RenderedHeadModelPack {
class TexturedMeshRenderer;
}
namespace ov::image {
class ImagePyramid;
}

namespace HeadTrackerPack {

class RenderedHeadModelTracker : public HeadModelTracker
{
public:
  /// A new textured mesh renderer; no renderer, no model, no candidate vertices.
  explicit RenderedHeadModelTracker(std::shared_ptr<RdHeadTrackerSettings> settings);
  ~RenderedHeadModelTracker() override;

  /// Nothing to forget here.
  void reset() override {}

  /// Stores the model, hands it to the textured mesh renderer and, when it differs from the
  /// one held, takes the face mesh's vertex indices less the head model mesh's excluded ones
  /// as candidates.
  void setHeadModel(
      const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model) override;

  /// A shared copy, taken under the lock.
  virtual std::shared_ptr<RenderPack::Renderer> renderer() const;
  /// Hands the renderer to the textured mesh renderer first, then keeps it.
  virtual void setRenderer(const std::shared_ptr<RenderPack::Renderer>& renderer);
  virtual std::shared_ptr<RenderedHeadModelPack::TexturedMeshRenderer> texturedMeshRenderer() const;

  /// The number of halvings after which the head (the face's bounding rectangle at the
  /// pose in the source image) is about 100 pixels across, or the image about 100 pixels
  /// on its shorter side: log2(min(d, q)), d = ((width + height) / 2) / 100 in integers,
  /// q = min(columns, rows) / 100. Within 0.6 of the previous level that level stays;
  /// otherwise the level is max(λ, 0) rounded, halves to even.
  int computePyramidLevel(const ov::image::ImagePyramid& pyramid,
                          const ov::projgeom::dEuclidean3D& pose,
                          std::optional<int> previous_level = std::nullopt) const;

  /// The level rule on its own: previous_level when λ is within 0.6 of it, else max(λ, 0)
  /// rounded, halves to even.
  static int pyramidLevelFor(double lambda, std::optional<int> previous_level);

  /// The pose with its rotation vector scaled by (1 − c) + 0.95 c, c = |ρ_y| / |ρ|: a turn
  /// about the vertical loses 5 %, one about a horizontal axis nothing. The identity and
  /// the translation stay.
  static ov::projgeom::dEuclidean3D dampVerticalRotation(const ov::projgeom::dEuclidean3D& pose);

  const std::vector<std::int32_t>& candidateVertices() const noexcept { return _candidate_vertices; }

protected:
  std::shared_ptr<RenderPack::Renderer> _renderer;
  std::shared_ptr<RenderedHeadModelPack::TexturedMeshRenderer> _textured_mesh_renderer;
  std::vector<std::int32_t> _candidate_vertices;
};

} // namespace HeadTrackerPack
