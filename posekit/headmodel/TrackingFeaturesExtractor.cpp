/*
 * Turns one rendering of the head model into a set of tracking features. setMesh prepares
 * per-vertex data; extract then projects the candidate vertices with the pose, keeps those that
 * agree with the depth image, derives a texture threshold from Laplacian statistics and hands both
 * to pickFeatures. The caller's mask is input, scratch space and output in turn, so the order of
 * the steps in extract matters. The mesh data and the per-level Laplacian images are shared state
 * under the mutex, and a mesh must be set before a rendering can yield features.
 */
#include "posekit/headmodel/TrackingFeaturesExtractor.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ExceptionCollector.h"
#include "posekit/foundation/Lock.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/TexturedMeshRenderer.h"
#include "posekit/headmodel/TrackingThreadCounts.h"
#include "posekit/headmodel/detail/CollectedWork.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/image/ops/Create.h"
#include "posekit/image/proto/ProtoCompare.h"
#include "posekit/image/proto/ProtoFilter.h"
#include "posekit/image/proto/ProtoMorph.h"
#include "posekit/image/proto/ProtoStats.h"
#include "posekit/rendering/TriMesh.h"

#include <algorithm>
#include <cmath>

namespace HeadTrackerPack {

using namespace ov::image;
using ov::geom::iRect2D;
using ov::vector::dVector3;
using ov::vector::fVector3;

// Takes no lock itself, since setMesh does.
void TrackingFeaturesExtractor::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  const RenderPack::TriMesh& face = *head_model->mesh()->faceMesh();
  setMesh(face.vertices(), face.normals(), RenderPack::HeadModelMesh::trackingVertexIds(),
          RenderPack::HeadModelMesh::candidateVertexIds());
}

void TrackingFeaturesExtractor::setMesh(const std::vector<fVector3>& h_vertices,
                                        const std::vector<fVector3>& h_normals,
                                        const std::vector<std::uint32_t>& excluded_vertices,
                                        const std::vector<std::uint32_t>& normal_tested_vertices)
{
  ov::thread::Lock lock(_mutex);
  _candidates = candidateVertices(h_vertices.size(), excluded_vertices);
  _h_vertices.resize(h_vertices.size());
  _h_normals.resize(h_normals.size());
  // Normals are looked up by vertex index, here and in the search, so the counts must agree before
  // the loop reads both lists.
  DEBUG_CONDITION(h_vertices.size()==h_normals.size());
  for (std::size_t i = 0; i < h_vertices.size(); ++i) {
    _h_vertices[i] = h_vertices[i];
    _h_normals[i] = dVector3(h_normals[i].x(), h_normals[i].y(), h_normals[i].z());
  }
  // One flag per vertex lets the search test membership by index; listed indices past the mesh are
  // ignored.
  _normal_tested.assign(h_vertices.size(), false);
  for (std::uint32_t v : normal_tested_vertices)
    if (v < _normal_tested.size())
      _normal_tested[v] = true;
}

// The locking entry to the search. extract already holds the mutex and therefore calls
// findCandidates directly.
void TrackingFeaturesExtractor::findCandidateVertices(
    const Image<GRAY_32F>& depth, const ov::projgeom::dEuclidean3D& pose,
    const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
    const TrackingFeaturesExtractionSettings& settings, std::vector<FeatureCandidate>& candidates)
{
  ov::thread::Lock lock(_mutex);
  findCandidates(depth, pose, mesh_renderer, settings, candidates);
}

// Requires the mutex to be held. Candidates are tested in parallel, each writing only to its own
// slot, and the accepted slots are then gathered in order, which makes the result independent of
// the thread count.
void TrackingFeaturesExtractor::findCandidates(
    const Image<GRAY_32F>& depth, const ov::projgeom::dEuclidean3D& pose,
    const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
    const TrackingFeaturesExtractionSettings& settings,
    std::vector<FeatureCandidate>& candidates) const
{
  const coords::ImageTransformChain& chain = depth.transformChain();
  const dVector3 view = pose.rotation().rotate(dVector3(0.0, 0.0, -1.0));
  // The limit in degrees becomes a cosine, so the test below needs no arc cosine: 60 degrees gives
  // 0.5, and a smaller dot product means a normal turned further away.
  const double c = std::cos(settings.maxFeatureNormal * 0.017453292519943295);
  const std::int32_t hx = (settings.templateWidth - 1) / 2;
  const std::int32_t hy = (settings.templateHeight - 1) / 2;
  // The valid rectangle: left and top edges inside, right and bottom ones outside.
  const double x_begin = hx, x_end = double(depth.cols()) - hx;
  const double y_begin = hy, y_end = double(depth.rows()) - hy;
  const double tolerance = static_cast<double>(0.005f);

  const std::int64_t n = static_cast<std::int64_t>(_candidates.size());
  std::vector<FeatureCandidate> slots(_candidates.size());
  // Bytes rather than std::vector<bool>, whose packed bits would make threads working on
  // neighbouring candidates write to the same memory.
  std::vector<unsigned char> accepted(_candidates.size(), 0);
  // An exception must not leave an OpenMP region, so it is collected in the loop and rethrown
  // after it; once one is held, the remaining candidates are skipped.
  ov::thread::openmp::ExceptionCollector collector;
  const char* const function = "HeadTrackerPack::TrackingFeaturesExtractor::findCandidateVertices";
  static ov::thread::LoopSite site(omp_threads_find_candidate_vertices.region());
  ov::thread::parallelFor(site, teamSize(omp_threads_find_candidate_vertices), static_cast<int>(n),
                          [&](int i, int) {
    if (collector.hasException())
      return;
    detail::runCollected(collector, "trackingfeaturesextractor", function, [&] {
      const std::uint32_t v = _candidates[static_cast<std::size_t>(i)];
      const fVector3& h = _h_vertices[v];
      const dVector3 cam = pose.transformPoint(dVector3(h.x(), h.y(), h.z()));
      const ov::vector::dVector2 p = chain.p_from_c(cam);
      const double tx = std::trunc(p.x()), ty = std::trunc(p.y());
      // Written as a negated conjunction so that a NaN coordinate is rejected too, before the
      // conversion to an integer.
      if (!(tx >= x_begin && tx < x_end && ty >= y_begin && ty < y_end))
        return;
      // The nearest pixel, halves to even; a position within half a pixel of the right or
      // bottom edge stays on the last pixel.
      const std::int32_t dx = std::min(static_cast<std::int32_t>(std::nearbyint(p.x())), depth.cols() - 1);
      const std::int32_t dy = std::min(static_cast<std::int32_t>(std::nearbyint(p.y())), depth.rows() - 1);
      const float d = reinterpret_cast<const float*>(depth.rowPointer(dy))[dx];
      // The buffer value is converted to a depth comparable with cam.z(). A vertex hidden behind
      // another part of the surface differs from the drawn depth by more than the tolerance and is
      // dropped.
      const double z = mesh_renderer.linearDepth(d);
      if (std::fabs(cam.z() - z) > tolerance)
        return;
      const dVector3& normal = _h_normals[v];
      const double facing = normal.x() * view.x() + normal.y() * view.y() + normal.z() * view.z();
      // Only vertices marked in _normal_tested can fail here; the others pass whatever their
      // normal.
      if (facing < c && _normal_tested[v])
        return;
      FeatureCandidate& slot = slots[static_cast<std::size_t>(i)];
      slot.vertex = v;
      slot.x = static_cast<float>(p.x());
      slot.y = static_cast<float>(p.y());
      accepted[static_cast<std::size_t>(i)] = 1;
    });
  });
  collector.rethrow();

  // Reached only when no exception was rethrown, so a failed search leaves the caller's list as it
  // was.
  candidates.clear();
  for (std::size_t i = 0; i < slots.size(); ++i)
    if (accepted[i])
      candidates.push_back(slots[i]);
}

std::shared_ptr<TrackingFeatures> TrackingFeaturesExtractor::extract(
    std::int32_t pyramid_level, double pixel_scale, const Image<GRAY_8U>& rendered,
    const Image<GRAY_32F>& depth, const ov::projgeom::dEuclidean3D& pose, std::int32_t view_index,
    const RenderedHeadModelPack::TexturedMeshRenderer& mesh_renderer,
    const TrackingFeaturesExtractionSettings& settings, Image<GRAY_8U>& mask)
{
  ov::thread::Lock lock(_mutex);
  std::vector<FeatureCandidate> candidates;
  findCandidates(depth, pose, mesh_renderer, settings, candidates);

  // The lookup creates an empty entry for a new level, which the branch for tiny masks removes
  // again. The reference must not be used after that erase.
  std::shared_ptr<Image<GRAY_8U>>& laplacian = _laplacians[pyramid_level];
  if (mask.cols() < 3 || mask.rows() < 3) {
    _laplacians.erase(pyramid_level);
    return {};
  }
  // The image is kept per level and reallocated only when the size changes. Its zero fill matters
  // for the one-pixel border: the filter writes only the inner rectangle, while windowMaximum also
  // reads the border.
  if (!laplacian || laplacian->size() != mask.size()) {
    laplacian = std::make_shared<Image<GRAY_8U>>(mask.size());
    ops::create::set<GRAY_8U>(0, *laplacian);
  }
  // A margin of one pixel keeps the 3 × 3 neighbourhoods inside the image; a 3 × 3 mask leaves a
  // single inner pixel.
  const iRect2D inner(1, 1, mask.cols() - 2, mask.rows() - 2);
  ops::filter::proto::filterLaplace(mask, inner, ops::proto::MaskSize::mskSize3x3(), *laplacian,
                                    inner);
  // The erosion overwrites mask, so it has to follow the filter that reads it. It removes pixels
  // with a zero neighbour, which keeps the response along the mask's edge out of the statistics.
  ops::morph::proto::erode3x3(mask, inner);
  const auto [mean, std_dev] = ops::stats::proto::meanStdDev(*laplacian, inner, mask, inner);
  // With a mean of 10, a deviation of 4 and an edgeThreshold of 1.5, a candidate needs a response
  // of at least 16 in its window.
  const float t = static_cast<float>(settings.edgeThreshold * std_dev + mean);

  // The separations are converted from millimetres to pixels of this level: 10 mm at a scale of
  // 0.5 gives a spacing of 5 pixels.
  const std::vector<TrackingFeature> picked = pickFeatures(
      candidates, *laplacian, t, settings.maxNumFeatures(),
      static_cast<float>(settings.minFeatureSeparationMm * pixel_scale),
      static_cast<float>(settings.maxFeatureSeparationMm * pixel_scale), _h_vertices);

  auto result = std::make_shared<TrackingFeatures>();
  result->features.reserve(picked.size());
  for (const TrackingFeature& f : picked)
    result->features.push_back(
        {static_cast<std::uint32_t>(f.vertex),
         dVector3(f.position.x(), f.position.y(), f.position.z()),
         ov::vector::dVector2(f.rendered.x(), f.rendered.y())});

  // The silhouette, and the crops of it and of the rendering at its bounding rectangle.
  ops::compare::proto::compareC(depth, depth.rect(), 0.99f, ops::proto::Comparison::less(), mask,
                                mask.rect());
  // The rectangle is found in mask but also cuts rendered, so the two images need the same size.
  // With nothing drawn it is empty, and the copies are skipped.
  result->crop = ops::stats::proto::maskBoundingRect(mask);
  result->image_size = rendered.size();
  result->rendered.resize(result->crop.size());
  result->mask.resize(result->crop.size());
  if (!result->crop.isEmpty()) {
    ops::create::copy(rendered, result->crop, result->rendered, result->rendered.rect());
    ops::create::copy(mask, result->crop, result->mask, result->mask.rect());
  }
  // The chain and image_size travel with the crops because the cache needs both to restore the
  // full images on a hit.
  result->chain = rendered.transformChain();
  result->pose = pose;
  result->pyramid_level = pyramid_level;
  result->view_index = view_index;
  return result;
}

} // namespace HeadTrackerPack
