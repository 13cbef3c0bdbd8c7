#pragma once
// HeadTrackerPack::TrackingFeaturesExtractor: chooses the tracking features of one
// rendering of the head model. The candidates are the face mesh's vertices, less the
// excluded ones, that project inside the rendering (a template's half-size from its
// right and bottom edges and from its left and top ones), lie on the drawn surface and,
// for the normal-tested vertices, face the view; those with enough Laplacian response
// nearby are picked, well spread (TrackingFeaturePicking.h). The result also carries
// the silhouette of the rendering and crops of it and of the rendered image, so that the
// features cache can restore the rendering.
//
// Thread-safe: setHeadModel and extract hold the extractor's mutex throughout. The
// candidate search runs in parallel with "OpenMP threads for
// TrackingFeaturesExtractor::findCandidateVertices" threads; its result does not depend on
// their number.

#include "posekit/foundation/Mutex.h"
#include "posekit/headmodel/TrackingFeaturePicking.h"
#include "posekit/headmodel/TrackingFeatures.h"
#include "posekit/image/Image.h"

#include <map>
#include <memory>
#include <vector>

namespace RenderedHeadModelPack {
class HeadModelV1;
class TexturedMeshRenderer;
} // namespace RenderedHeadModelPack

namespace HeadTrackerPack {

class TrackingFeaturesExtractor
{
public:
  TrackingFeaturesExtractor() = default;
  TrackingFeaturesExtractor(const TrackingFeaturesExtractor&) = delete;
  TrackingFeaturesExtractor& operator=(const TrackingFeaturesExtractor&) = delete;

  /// Takes the vertices and normals of the model's face mesh, with the head model mesh's
  /// excluded and normal-tested vertex lists.
  void setHeadModel(const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model);
  /// The same from the lists themselves.
  /// - requires (fatal): as many normals as vertices ("Condition failure:
  ///   h_vertices.size()==h_normals.size()"); the candidate list is rebuilt first.
  void setMesh(const std::vector<ov::vector::fVector3>& vertices,
               const std::vector<ov::vector::fVector3>& normals,
               const std::vector<std::uint32_t>& excluded_vertices,
               const std::vector<std::uint32_t>& normal_tested_vertices);

  /// The features of one rendering at pose (rendered GRAY_8U, depth GRAY_32F with
  /// depth-buffer values, mask GRAY_8U non-zero on the textured face); pixel_scale is in
  /// level pixels per millimetre at the head's origin. On return mask holds the
  /// silhouette: 255 where depth < 0.99, 0 elsewhere. Empty only for a mask under 3 × 3.
  std::shared_ptr<TrackingFeatures>
  extract(std::int32_t pyramid_level, double pixel_scale,
          const ov::image::Image<ov::image::GRAY_8U>& rendered,
          const ov::image::Image<ov::image::GRAY_32F>& depth,
          const ov::projgeom::dEuclidean3D& pose, std::int32_t view_index,
          const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
          const TrackingFeaturesExtractionSettings& settings,
          ov::image::Image<ov::image::GRAY_8U>& mask);

  /// The visible candidates of a rendering, in candidate order.
  void findCandidateVertices(const ov::image::Image<ov::image::GRAY_32F>& depth,
                             const ov::projgeom::dEuclidean3D& pose,
                             const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
                             const TrackingFeaturesExtractionSettings& settings,
                             std::vector<FeatureCandidate>& candidates);

  const std::vector<std::uint32_t>& candidateVertexIds() const noexcept { return _candidates; }

private:
  void findCandidates(const ov::image::Image<ov::image::GRAY_32F>& depth,
                      const ov::projgeom::dEuclidean3D& pose,
                      const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
                      const TrackingFeaturesExtractionSettings& settings,
                      std::vector<FeatureCandidate>& candidates) const;

  std::vector<std::uint32_t> _candidates;
  std::vector<ov::vector::fVector3> _h_vertices;
  std::vector<ov::vector::dVector3> _h_normals;
  std::vector<bool> _normal_tested;
  std::map<std::int32_t, std::shared_ptr<ov::image::Image<ov::image::GRAY_8U>>> _laplacians;
  ov::thread::Mutex _mutex;
};

} // namespace HeadTrackerPack
