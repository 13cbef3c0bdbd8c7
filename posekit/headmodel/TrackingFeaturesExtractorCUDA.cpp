/*
 * Chooses the features on the device in stages: setMesh uploads the mesh and its candidate list,
 * extract has the tracker kernel find the usable candidates and builds a Laplacian image of the
 * rendering, and pickFeatures thresholds and thins them. The stages hand data on through member
 * blocks that are reused between calls. extract therefore returns 0 until a mesh with candidates
 * is set, and pickFeatures works on the candidate lists and edge image that the last extract left.
 */
#include "posekit/headmodel/TrackingFeaturesExtractorCUDA.h"

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/foundation/ContractCheck.h"
#include "posekit/gpu/AsyncOperation.h"
#include "posekit/gpu/ConvolutionKernel.h"
#include "posekit/gpu/ImageKernel.h"
#include "posekit/gpu/ListKernel.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/TrackerKernel.h"
#include "posekit/gpu/VectorKernel.h"
#include "posekit/headmodel/HeadModelMesh.h"
#include "posekit/headmodel/HeadModelV1.h"
#include "posekit/headmodel/HeadPoseMinimizer.h"
#include "posekit/headmodel/TrackingFeaturePicking.h"
#include "posekit/headmodel/TrackingFeatures.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/ImageTransformChain.h"
#include "posekit/rendering/TriMesh.h"

#include <bit>
#include <cmath>

namespace HeadTrackerPack {

using ov::cuda::MemoryBlock;
using ov::cuda::Runtime;
using ov::geom::iRect2D;
using ov::vector::fVector3;
using ov::vector::iVector2;

namespace {

/// Three floats a vertex into 16-byte device entries.
void uploadVectors(MemoryBlock& block, const std::vector<fVector3>& values)
{
  // With no vertices there is nothing to copy, and the block keeps what it held.
  if (values.empty())
    return;
  // The copy moves 12-byte rows from a 12-byte to a 16-byte pitch, so padding in fVector3 would
  // shift the components. Vertex 2, for example, goes from byte 24 to byte 32.
  static_assert(sizeof(fVector3) == 3 * sizeof(float));
  Runtime::copy(block, 16, values.data(), sizeof(fVector3), sizeof(fVector3), values.size());
}

} // namespace

TrackingFeaturesExtractorCUDA::TrackingFeaturesExtractorCUDA(const ov::cuda::DevicePtr& device)
    : _device(device),
      _convolution(std::make_unique<ov::cuda::ConvolutionKernel>(device)),
      _image_kernel(std::make_unique<ov::cuda::ImageKernel>(device)),
      _tracker_kernel(std::make_unique<ov::cuda::TrackerKernel>(device)),
      _vector_kernel(std::make_unique<ov::cuda::VectorKernel>(device)),
      _list_kernel(std::make_unique<ov::cuda::ListKernel>(device))
{
  const ov::cuda::Device::Lock lock(_device);
  // The weights sum to 0, so flat grey gives no response, while a pixel one level brighter than
  // its eight neighbours gives 8.
  const float laplace[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
  _laplace_kernel = std::make_shared<MemoryBlock>(_device, sizeof laplace);
  Runtime::copy(*_laplace_kernel, laplace, sizeof laplace);
  // One 32-bit counter: the threshold search writes it, the host reads it back and the sparse
  // selection takes it as its input count.
  _count = std::make_shared<MemoryBlock>(_device, 4);
  _operation_a = std::make_shared<ov::cuda::AsyncOperation>(_device);
  _operation_b = std::make_shared<ov::cuda::AsyncOperation>(_device);
}

// Defined here because the unique_ptr members need the complete kernel types, which the header
// only forward-declares.
TrackingFeaturesExtractorCUDA::~TrackingFeaturesExtractorCUDA() = default;

// Grows a block but never shrinks it. The old contents are not carried over, so callers must
// refill the block; the 4-byte minimum gives even an empty list a block to dereference.
void TrackingFeaturesExtractorCUDA::reserve(std::shared_ptr<MemoryBlock>& block, std::size_t bytes)
{
  if (!block || block->size() < bytes)
    block = std::make_shared<MemoryBlock>(_device, std::max<std::size_t>(bytes, 4));
}

void TrackingFeaturesExtractorCUDA::setHeadModel(
    const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model)
{
  // Held as a shared pointer. A null model replaces only this pointer; the lists and counts of the
  // last setMesh stay in place.
  _head_model = head_model;
  if (!head_model)
    return;
  const RenderPack::TriMesh& face = *head_model->mesh()->faceMesh();
  setMesh(face.vertices(), face.normals(), RenderPack::HeadModelMesh::trackingVertexIds(),
          RenderPack::HeadModelMesh::candidateVertexIds());
}

void TrackingFeaturesExtractorCUDA::setMesh(const std::vector<fVector3>& vertices,
                                            const std::vector<fVector3>& normals,
                                            const std::vector<std::uint32_t>& excluded_vertices,
                                            const std::vector<std::uint32_t>& normal_tested_vertices)
{
  DEBUG_CONDITION(vertices.size()==normals.size());
  const ov::cuda::Device::Lock lock(_device);
  const std::vector<std::uint32_t> candidates = candidateVertices(vertices.size(), excluded_vertices);
  _candidate_count = static_cast<std::uint32_t>(candidates.size());
  _vertex_count = static_cast<std::uint32_t>(vertices.size());
  // Indices take 4 bytes, vectors 16 and pixel positions 8. The two result lists are sized for the
  // case that every candidate passes: 900 candidates need 3600 and 7200 bytes.
  reserve(_candidates, candidates.size() * 4);
  reserve(_vertices, vertices.size() * 16);
  reserve(_normals, normals.size() * 16);
  reserve(_good_indices, candidates.size() * 4);
  reserve(_good_projected, candidates.size() * 8);
  if (!candidates.empty())
    Runtime::copy(*_candidates, candidates.data(), candidates.size() * 4);
  uploadVectors(*_vertices, vertices);
  uploadVectors(*_normals, normals);
  _tracker_kernel->setNormalTestedVertices(normal_tested_vertices);
}

std::uint32_t TrackingFeaturesExtractorCUDA::extract(
    const ov::image::coords::ImageTransformChain& chain, const iVector2& size, const iRect2D& region,
    ov::image::ImageCode image_code, const MemoryBlock& image, ov::image::ImageCode depth_code,
    const MemoryBlock& depth, float near_clip, float far_clip,
    const ov::projgeom::dEuclidean3D& render_pose, const ov::projgeom::dEuclidean3D& estimate_pose,
    const TrackingFeaturesExtractionSettings& settings, MemoryBlock& indices, MemoryBlock& positions)
{
  iRect2D roi = region;
  // intersect also clips roi to the image, and the convolution later relies on that. This return
  // and the next two leave the edge image and threshold of an earlier extraction in place.
  if (!roi.intersect(iRect2D(iVector2(0, 0), size)) || roi.isEmpty() || _candidate_count == 0)
    return 0;
  OV_PRECONDITION(image_code == ov::image::GRAY_8U);
  const ov::cuda::Device::Lock lock(_device);
  // The kernel keeps this state between calls, so it must be set before findCandidateVertices uses
  // it.
  _tracker_kernel->setDeterministic(settings.deterministicMode);
  _tracker_kernel->setTransformChain(chain);
  _tracker_kernel->setRenderPose(render_pose);
  _tracker_kernel->setCurrentPose(estimate_pose);

  // The CPU extractor's valid rectangle: a template's half-size inside every edge.
  const std::int32_t hx = (settings.templateWidth - 1) / 2;
  // A 17 x 17 template has a half-size of 8, so a 640 x 480 rendering leaves a valid rectangle of
  // 624 x 464 at (8, 8). A rendering no larger than twice the half-size leaves none.
  const std::int32_t hy = (settings.templateHeight - 1) / 2;
  const iRect2D valid(hx, hy, size[0] - 2 * hx, size[1] - 2 * hy);
  if (valid.isEmpty())
    return 0;
  // The angle is in degrees and becomes a cosine: a limit of 60 gives 0.5.
  const float normal_limit =
      static_cast<float>(std::cos(settings.maxFeatureNormal * 0.017453292519943295));
  const std::uint32_t c = _tracker_kernel->findCandidateVertices(
      0.005f, normal_limit, size, depth_code, depth, valid, near_clip, far_clip, _candidate_count,
      *_candidates, _vertex_count, *_vertices, *_normals, *_good_indices, *_good_projected);
  if (c == 0)
    return 0;

  // The Laplacian of the rendering over the region, 0 elsewhere.
  if (!_edge_image || _edge_size != size) {
    // A new block is made instead of resizing the old one, so a holder of the earlier
    // resultImage() keeps that image.
    _edge_image = std::make_shared<MemoryBlock>(_device, static_cast<std::size_t>(size[0]),
                                                static_cast<std::size_t>(size[1]), 4u);
    _edge_size = size;
  }
  const iRect2D whole(iVector2(0, 0), size);
  // The convolution writes only the region, so without the clear, responses of the previous
  // rendering would remain outside it and enter the mean and deviation.
  _image_kernel->clear(size, ov::image::GRAY_8U, *_edge_image, whole, 0.0, 0.0, 0.0, 0.0);
  _convolution->convolution(_operation_a, size, ov::image::GRAY_8U, image, roi, *_laplace_kernel,
                            iVector2(3, 3), iVector2(1, 1), size, ov::image::GRAY_8U, *_edge_image,
                            iVector2(roi.x(), roi.y()), 1.0f);
  // pickFeatures reads the edge image next, so the convolution must have finished.
  _operation_a->wait();

  const ov::projgeom::dEuclidean3D c_pose = ov::image::coords::worldToCameraPose(chain, render_pose);
  // Dividing by 1000 makes the scale one per millimetre, as the separation settings need: 2000
  // becomes 2, and a separation of 15 becomes 30 pixels.
  const double scale = HeadPoseMinimizer::pixelScale(chain, c_pose.translation()) / 1000.0;
  return pickFeatures(c, size, scale, settings, indices, positions);
}

std::uint32_t TrackingFeaturesExtractorCUDA::pickFeatures(
    std::uint32_t candidate_count, const iVector2& size, double pixel_scale,
    const TrackingFeaturesExtractionSettings& settings, MemoryBlock& indices, MemoryBlock& positions)
{
  OV_PRECONDITION(candidate_count <= 512);
  // extract already holds this lock when it calls here, so the lock is taken twice on the same
  // thread.
  const ov::cuda::Device::Lock lock(_device);
  const iRect2D whole(iVector2(0, 0), size);
  ov::vector::fVector4 sum, deviation;
  const ov::vector::fVector4 mean =
      _image_kernel->mean(size, ov::image::GRAY_8U, *_edge_image, whole, sum, deviation);
  // The statistics include the zeros outside the region, so a small region lowers the mean. With
  // mean 6, deviation 10 and edgeThreshold 1.5 the threshold is 21.
  _threshold = static_cast<float>(settings.edgeThreshold * deviation[0] + mean[0]);

  // Rounding up to a power of two keeps reallocations rare as the count varies: 130 and 250
  // candidates both use 256 entries.
  const std::size_t capacity = std::bit_ceil(std::max<std::uint32_t>(candidate_count, 1));
  reserve(_maxima, capacity);
  reserve(_kept, capacity * 4);
  reserve(_picked_indices, capacity * 4);
  reserve(_picked_positions, capacity * 8);
  reserve(_selected, capacity * 4);

  _convolution->filterMaxAtPointsF(size, ov::image::GRAY_8U, *_edge_image, whole, candidate_count,
                                   *_good_projected, 3, *_maxima);
  // The fraction is dropped for the comparison, while lastThreshold() still reports it: 21.7
  // compares as 21, so a response of 22 is kept and 21 is not.
  const auto threshold = static_cast<std::uint8_t>(static_cast<std::int32_t>(_threshold));
  std::uint32_t zero = 0;
  Runtime::copy(*_count, &zero, 4);
  _list_kernel->findValuesGreaterThan_8U(_operation_b, candidate_count, *_maxima, threshold, *_kept,
                                         *_count);
  // The count and the kept list are complete only after this wait; the read-back below depends on
  // it.
  _operation_b->wait();
  std::uint32_t kept = 0;
  Runtime::copy(&kept, *_count, 4);
  if (kept == 0)
    return 0;
  // _kept holds places in the candidate lists. Both lists are gathered through it, so entry i of
  // the positions and of the indices still belongs to the same vertex.
  _list_kernel->mapArray(8, *_good_projected, kept, *_kept, *_picked_positions);
  _list_kernel->mapArray(4, *_good_indices, kept, *_kept, *_picked_indices);

  const std::uint32_t n = static_cast<std::uint32_t>(std::max(settings.maxNumFeatures(), 0));
  const auto feature_count = static_cast<std::int32_t>(_vector_kernel->selectSparseVertices2D(
      static_cast<float>(settings.minFeatureSeparationMm * pixel_scale),
      static_cast<float>(settings.maxFeatureSeparationMm * pixel_scale), *_picked_positions,
      *_count, *_selected, n));
  // Checked before the caller's blocks are written, so that no more than the permitted number of
  // entries goes into them.
  OV_CHECKCONDITION(feature_count <= settings.maxNumFeatures());
  const auto k = static_cast<std::uint32_t>(feature_count);
  if (k > 0) {
    // _selected indexes the gathered lists, not the candidates: with _kept {0, 2, 5} and _selected
    // {2, 0}, the results are candidates 5 and 0.
    _list_kernel->mapArray(4, *_picked_indices, k, *_selected, indices);
    _list_kernel->mapArray(8, *_picked_positions, k, *_selected, positions);
  }
  return k;
}

} // namespace HeadTrackerPack
