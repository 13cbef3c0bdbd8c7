#pragma once
// HeadTrackerPack::TrackingFeaturesExtractorCUDA: the tracking features of one rendering of
// the head model, chosen on the device for the GPU tracker by the rules of the CPU
// extractor (TrackingFeaturesExtractor.h). The candidates are the face mesh's vertices,
// less the excluded ones, that project inside the rendering a template's half-size from
// its edges, lie on the drawn surface and, for the normal-tested vertices, face the view.
// Those whose Laplacian response within 3 pixels exceeds the threshold are picked, well
// spread, as the CPU picking does.
//
// Where it differs from the CPU extractor: the threshold is taken from the mean and the
// deviation of the Laplacian over the whole image, and compared in whole grey levels; a
// candidate needs a response greater than it (the CPU keeps equal ones); the response is
// the maximum of a 7 x 7 window (the CPU's is 6 x 6).
//
// No lock: the GPU tracker's worker owns it and uses it from its thread only.

#include "posekit/gpu/Device.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/Euclidean3D.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ov::cuda {
class AsyncOperation;
class ConvolutionKernel;
class ImageKernel;
class ListKernel;
class MemoryBlock;
class TrackerKernel;
class VectorKernel;
} // namespace ov::cuda
namespace ov::image::coords {
class ImageTransformChain;
}
namespace RenderedHeadModelPack {
class HeadModelV1;
}

namespace HeadTrackerPack {

struct TrackingFeaturesExtractionSettings;

class TrackingFeaturesExtractorCUDA
{
public:
  /// Makes its kernels and two operations on the device; no head model.
  explicit TrackingFeaturesExtractorCUDA(const ov::cuda::DevicePtr& device);
  ~TrackingFeaturesExtractorCUDA();
  TrackingFeaturesExtractorCUDA(const TrackingFeaturesExtractorCUDA&) = delete;
  TrackingFeaturesExtractorCUDA& operator=(const TrackingFeaturesExtractorCUDA&) = delete;

  /// Uploads the face mesh's candidate vertices, vertices and normals, and hands the
  /// normal-tested list to the candidate search.
  void setHeadModel(const std::shared_ptr<const RenderedHeadModelPack::HeadModelV1>& head_model);
  /// The same from the lists themselves.
  /// - requires (fatal): as many normals as vertices.
  void setMesh(const std::vector<ov::vector::fVector3>& vertices,
               const std::vector<ov::vector::fVector3>& normals,
               const std::vector<std::uint32_t>& excluded_vertices,
               const std::vector<std::uint32_t>& normal_tested_vertices);

  /// Picks the features of a rendering: `image` (GRAY_8U, the rendered grey image) and
  /// `depth` (GRAY_16U or GRAY_32F depth-buffer values) of `size`, the rendered region,
  /// the renderer's clip distances, the pose the model was drawn at and the estimate pose
  /// (both head to world through the chain). The first n entries of `indices` (vertex
  /// indices, 32-bit) and `positions` (two floats, pixels of the rendering) receive the
  /// picked features in picking order; returns n. 0 when the region misses the image or
  /// no candidate survives.
  /// - requires: at least as many candidates as vertices reach 512 at most.
  /// - throws CheckconditionException "feature_count <= settings.maxNumFeatures()" when
  ///   the picking returns more.
  std::uint32_t extract(const ov::image::coords::ImageTransformChain& chain,
                        const ov::vector::iVector2& size, const ov::geom::iRect2D& region,
                        ov::image::ImageCode image_code, const ov::cuda::MemoryBlock& image,
                        ov::image::ImageCode depth_code, const ov::cuda::MemoryBlock& depth,
                        float near_clip, float far_clip,
                        const ov::projgeom::dEuclidean3D& render_pose,
                        const ov::projgeom::dEuclidean3D& estimate_pose,
                        const TrackingFeaturesExtractionSettings& settings,
                        ov::cuda::MemoryBlock& indices, ov::cuda::MemoryBlock& positions);

  /// The picking step on the candidates of the last search (their count c): the
  /// threshold from the Laplacian image, the candidates above it, the spread choice.
  std::uint32_t pickFeatures(std::uint32_t candidate_count, const ov::vector::iVector2& size,
                             double pixel_scale, const TrackingFeaturesExtractionSettings& settings,
                             ov::cuda::MemoryBlock& indices, ov::cuda::MemoryBlock& positions);

  /// The head model's vertex positions, four floats per vertex (the fourth unwritten).
  const std::shared_ptr<ov::cuda::MemoryBlock>& vertexPositions() const noexcept { return _vertices; }
  std::uint32_t vertexCount() const noexcept { return _vertex_count; }
  std::uint32_t candidateCount() const noexcept { return _candidate_count; }
  /// The GRAY_8U Laplacian image of the last extraction (a pitched block of its size).
  const std::shared_ptr<ov::cuda::MemoryBlock>& resultImage() const noexcept { return _edge_image; }
  /// The kept candidates of the last search: vertex indices and pixel positions.
  const std::shared_ptr<ov::cuda::MemoryBlock>& candidateIndices() const noexcept { return _good_indices; }
  const std::shared_ptr<ov::cuda::MemoryBlock>& candidatePositions() const noexcept { return _good_projected; }
  /// The threshold of the last picking.
  float lastThreshold() const noexcept { return _threshold; }

private:
  void reserve(std::shared_ptr<ov::cuda::MemoryBlock>& block, std::size_t bytes);

  ov::cuda::DevicePtr _device;
  std::shared_ptr<ov::cuda::AsyncOperation> _operation_a;
  std::shared_ptr<ov::cuda::AsyncOperation> _operation_b;
  std::unique_ptr<ov::cuda::ConvolutionKernel> _convolution;
  std::unique_ptr<ov::cuda::ImageKernel> _image_kernel;
  std::unique_ptr<ov::cuda::TrackerKernel> _tracker_kernel;
  std::unique_ptr<ov::cuda::VectorKernel> _vector_kernel;
  std::unique_ptr<ov::cuda::ListKernel> _list_kernel;
  std::shared_ptr<const RenderedHeadModelPack::HeadModelV1> _head_model;
  std::uint32_t _candidate_count = 0;
  std::uint32_t _vertex_count = 0;
  float _threshold = 0.0f;
  ov::vector::iVector2 _edge_size{0, 0};
  std::shared_ptr<ov::cuda::MemoryBlock> _candidates;
  std::shared_ptr<ov::cuda::MemoryBlock> _vertices;
  std::shared_ptr<ov::cuda::MemoryBlock> _normals;
  std::shared_ptr<ov::cuda::MemoryBlock> _good_indices;
  std::shared_ptr<ov::cuda::MemoryBlock> _good_projected;
  std::shared_ptr<ov::cuda::MemoryBlock> _edge_image;
  std::shared_ptr<ov::cuda::MemoryBlock> _laplace_kernel;
  std::shared_ptr<ov::cuda::MemoryBlock> _maxima;
  std::shared_ptr<ov::cuda::MemoryBlock> _kept;
  std::shared_ptr<ov::cuda::MemoryBlock> _picked_indices;
  std::shared_ptr<ov::cuda::MemoryBlock> _picked_positions;
  std::shared_ptr<ov::cuda::MemoryBlock> _selected;
  std::shared_ptr<ov::cuda::MemoryBlock> _count;
};

} // namespace HeadTrackerPack
