/*
 * Keeps the transforms of a rendering as float rows and runs a GPU search that picks, from a list
 * of candidate vertex indices, those that pass region, depth and normal tests. The pose and chain
 * setters work on the host alone; their rows reach the device when a search copies them into its
 * parameter struct. The normal-test list goes straight to module globals instead and stays there
 * between searches. Both public overloads, for linear memory and for a CUDA array, end in
 * search(), which refreshes the combined pose if needed, launches one entry and blocks until the
 * count is back.
 */
#include "posekit/gpu/TrackerKernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/gpu/BitsPerPixel.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/ChainMatrices.h"
#include "posekit/gpu/detail/ResultStorage.h"
#include "posekit/gpu/detail/TextureObject.h"
#include "posekit/gpu/kernels/TrackerKernelParams.h"
#include "posekit/image/ChainPoses.h"
#include "posekit/image/ImageTransformChain.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace ov::cuda {

using namespace ov::cuda::kernels;
using ov::geom::iRect2D;
using ov::projgeom::dEuclidean3D;
using ov::string::String;
using ov::vector::dVector3;
using ov::vector::iVector2;

// Each pose is held twice: as a Euclidean transform for composing and as float rows in the layout
// the search parameters take. The defaults agree with each other, identity poses beside identity
// rows, so a search made before any setter needs no refresh.
struct TrackerKernel::Data
{
  // Set when an input of `combined` changes, that is the chain or the render pose. A setter added
  // for another input of that product has to set it too, or searches go on with the old rows.
  bool dirty = false;
  ov::image::coords::ImageTransformChain chain;
  dEuclidean3D world_to_camera, render_pose, current_pose, combined;
  // The rows the search takes (identity distortion and list until a chain is set).
  float distortion[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float list2d[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float camera[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  float world_to_camera_rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float combined_rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float render_rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float current_rows[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  std::unique_ptr<detail::ResultStorage> count;
};

TrackerKernel::TrackerKernel(const DevicePtr& device)
    : Kernel(moduleFileName(String("Tracker.cubin"), device), device, true),
      _data(std::make_unique<Data>())
{
  setDeterminismSupport(false, false);
  // Four bytes hold the one count a search produces. Every search reuses this slot, which works
  // because search() waits for the delivery before it returns.
  _data->count = std::make_unique<detail::ResultStorage>(device, 4);
}

// Defined here, where Data is complete, because the unique_ptr member needs the full type to
// delete it.
TrackerKernel::~TrackerKernel() = default;

// The chain is stored and the flag raised before any rows are taken. If a helper throws, the rows
// and pose not yet reached keep the values of the earlier chain, and the next search still
// recomposes.
void TrackerKernel::setTransformChain(const ov::image::coords::ImageTransformChain& chain)
{
  Data& d = *_data;
  d.chain = chain;
  d.dirty = true;
  detail::distortionRows(chain, d.distortion);
  detail::list2dRows(chain, d.list2d);
  detail::cameraRows(chain, d.camera);
  detail::worldToCameraRows(chain, d.world_to_camera_rows);
  // The pose of those rows (the identity when the list is empty).
  if (!ov::image::coords::chainWorldToCamera(chain, d.world_to_camera))
    d.world_to_camera = dEuclidean3D();
}

void TrackerKernel::setRenderPose(const dEuclidean3D& pose)
{
  _data->render_pose = pose;
  _data->dirty = true;
  detail::poseRows(pose, _data->render_rows);
}

// Leaves `dirty` alone because the current pose is no factor of the combined pose; its rows are
// copied into the parameters at each search.
void TrackerKernel::setCurrentPose(const dEuclidean3D& pose)
{
  _data->current_pose = pose;
  detail::poseRows(pose, _data->current_rows);
}

// Replaces the earlier list as a whole and applies to later searches until the next call. More
// than kTrackerNormalListCapacity entries fail the precondition.
void TrackerKernel::setNormalTestedVertices(const std::vector<std::uint32_t>& vertices)
{
  OV_PRECONDITION(vertices.size() <= static_cast<std::size_t>(kTrackerNormalListCapacity));
  // Held across both copies, so that no other holder of the device lock runs between the new count
  // and the new list.
  const Device::Lock lock(device());
  MemoryBlock list = getGlobalMemoryBlock("normal_excluded_vertices");
  MemoryBlock count = getGlobalMemoryBlock("normal_excluded_vertex_count");
  const std::int32_t n = static_cast<std::int32_t>(vertices.size());
  Runtime::copy(count, &n, sizeof n);
  // An empty list writes the count 0 alone; the old entries stay in the global, and there is
  // nothing to copy.
  if (n > 0)
    Runtime::copy(list, vertices.data(), vertices.size() * 4);
}

bool TrackerKernel::combinedPoseDirty() const noexcept
{
  return _data->dirty;
}

std::uint32_t TrackerKernel::findCandidateVertices(
    float tolerance, float normal_threshold, const iVector2& depth_size,
    ov::image::ImageCode depth_code, const MemoryBlock& depth, const iRect2D& region,
    float near_clip, float far_clip, std::uint32_t index_count, const MemoryBlock& indices,
    std::uint32_t vertex_count, const MemoryBlock& vertices, const MemoryBlock& normals,
    MemoryBlock& good_indices, MemoryBlock& good_projected, MemoryBlock* good_current)
{
  return search(tolerance, normal_threshold, depth_size, depth_code, &depth, nullptr, region,
                near_clip, far_clip, index_count, indices, vertex_count, vertices, normals,
                good_indices, good_projected, good_current);
}

std::uint32_t TrackerKernel::findCandidateVertices(
    float tolerance, float normal_threshold, const iVector2& depth_size,
    ov::image::ImageCode depth_code, ::platform::gpu::CUarray depth, const iRect2D& region,
    float near_clip, float far_clip, std::uint32_t index_count, const MemoryBlock& indices,
    std::uint32_t vertex_count, const MemoryBlock& vertices, const MemoryBlock& normals,
    MemoryBlock& good_indices, MemoryBlock& good_projected, MemoryBlock* good_current)
{
  return search(tolerance, normal_threshold, depth_size, depth_code, nullptr, depth, region,
                near_clip, far_clip, index_count, indices, vertex_count, vertices, normals,
                good_indices, good_projected, good_current);
}

// Exactly one of depth_block and depth_array is used: a null depth_block selects the array form.
// The call is synchronous, and the two early returns give 0 without launching anything or touching
// the output blocks.
std::uint32_t TrackerKernel::search(float tolerance, float normal_threshold,
                                    const iVector2& depth_size, ov::image::ImageCode depth_code,
                                    const MemoryBlock* depth_block,
                                    ::platform::gpu::CUarray depth_array, const iRect2D& region,
                                    float near_clip, float far_clip, std::uint32_t index_count,
                                    const MemoryBlock& indices, std::uint32_t vertex_count,
                                    const MemoryBlock& vertices, const MemoryBlock& normals,
                                    MemoryBlock& good_indices, MemoryBlock& good_projected,
                                    MemoryBlock* good_current)
{
  OV_PRECONDITION(index_count < 65536);
  OV_PRECONDITION(indices.size() >= index_count * sizeof(std::uint32_t));
  // The outputs are sized for the case that every candidate is kept: 1000 candidates need 4000
  // bytes here and 8000 bytes for each block of 2D positions.
  OV_PRECONDITION(good_indices.size() >= index_count * sizeof(std::uint32_t));
  OV_PRECONDITION(vertices.size() >= vertex_count * sizeof(ov::vector::fVector3));
  OV_PRECONDITION(normals.size() >= vertex_count * sizeof(ov::vector::fVector3));
  OV_PRECONDITION(good_projected.size() >= index_count * sizeof(ov::vector::fVector2));
  if (good_current != nullptr)
    OV_PRECONDITION(good_current->size() >= index_count * sizeof(ov::vector::fVector2));
  OV_PRECONDITION(depth_code == ov::image::GRAY_16U || depth_code == ov::image::GRAY_32U ||
                  depth_code == ov::image::GRAY_32F);
  Data& d = *_data;
  // Done before the early returns, so combinedPoseDirty() turns false even when the candidate list
  // is empty or the region misses the image.
  if (d.dirty) {
    d.combined = d.world_to_camera.compose(d.render_pose);
    detail::poseRows(d.combined, d.combined_rows);
    d.dirty = false;
  }
  // Also keeps the block width computed below from becoming 0, which would divide by zero in the
  // grid size.
  if (index_count == 0)
    return 0;
  // Every depth read stays in the image: the region is clipped to it.
  iRect2D valid = region;
  if (!valid.intersect(iRect2D(iVector2(0, 0), depth_size)))
    return 0;
  // Only the rotation matters here, so moving the model without turning it leaves `view`
  // unchanged; with an identity pose it is (0, 0, -1).
  const dVector3 view = d.combined.rotation().rotate(dVector3(0.0, 0.0, -1.0));
  // Zero-initialised, so the fields of the depth form not in use stay 0: `depth` and `depth_pitch`
  // for an array, `depth_texture` for linear memory.
  CandidateSearchParams p{};
  p.depth_width = depth_size[0];
  p.near_clip = near_clip;
  p.far_clip = far_clip;
  p.tolerance = tolerance;
  p.view[0] = static_cast<float>(view[0]);
  p.view[1] = static_cast<float>(view[1]);
  p.view[2] = static_cast<float>(view[2]);
  p.normal_threshold = normal_threshold;
  p.index_count = static_cast<std::int32_t>(index_count);
  p.indices = deviceAddressOf(indices);
  p.vertices = deviceAddressOf(vertices);
  p.normals = deviceAddressOf(normals);
  p.good_indices = deviceAddressOf(good_indices);
  p.good_projected = deviceAddressOf(good_projected);
  p.good_current = good_current != nullptr ? deviceAddressOf(*good_current) : 0;
  std::memcpy(p.distortion, d.distortion, sizeof p.distortion);
  std::memcpy(p.list2d, d.list2d, sizeof p.list2d);
  std::memcpy(p.camera, d.camera, sizeof p.camera);
  std::memcpy(p.world_to_camera, d.world_to_camera_rows, sizeof p.world_to_camera);
  std::memcpy(p.combined, d.combined_rows, sizeof p.combined);
  std::memcpy(p.render_pose, d.render_rows, sizeof p.render_pose);
  std::memcpy(p.current_pose, d.current_rows, sizeof p.current_pose);
  p.count = d.count->address();
  // Holds bytes per pixel, despite its name: 2 for GRAY_16U. The next line turns that back into 16
  // bits, while 0 marks float depth.
  const unsigned bpp = ov::cuda::bitsPerPixel(depth_code) / 8u;
  p.depth_bits = depth_code == ov::image::GRAY_32F ? 0 : static_cast<std::int32_t>(8 * bpp);
  p.depth_rows = depth_size[1];
  if (depth_block != nullptr) {
    // Counted in pixels, not bytes: a pitched block with 1280 bytes per row of GRAY_16U gives 640.
    // A block without rows is taken as tightly packed, so its pitch is the image width.
    p.depth_pitch = depth_block->rows != 0 ? static_cast<std::int32_t>(depth_block->pitch() / bpp)
                                           : depth_size[0];
    p.depth = deviceAddressOf(*depth_block);
  }
  p.region_x = valid.x();
  p.region_y = valid.y();
  p.region_w = valid.cols();
  p.region_h = valid.rows();
  const char* code_name = depth_code == ov::image::GRAY_16U   ? "16U"
                          : depth_code == ov::image::GRAY_32U ? "32U"
                                                              : "32F";
  // The linear form has one entry for both modes; the array form one for each.
  const std::string entry = std::string(depth_block != nullptr ? "find_candidate_vertices_"
                                                               : "find_candidate_vertices_2D_") +
                            code_name +
                            (depth_block != nullptr || isDeterministic() ? "_deterministic" : "");
  // Outlives the scope below because the device result is written into it by the delivery that
  // wait() completes.
  std::int32_t kept = 0;
  {
    // Taken before the texture is made, so the texture object, destroyed in reverse order, also
    // goes while the lock is held.
    const Device::Lock lock(device());
    // The texture object lives until the search has ended.
    const std::optional<detail::TextureObject> texture =
        depth_block == nullptr ? std::optional<detail::TextureObject>(std::in_place, depth_array)
                               : std::nullopt;
    p.depth_texture = texture ? texture->handle() : 0;
    const MemoryBlock list = getGlobalMemoryBlock("normal_excluded_vertices");
    const MemoryBlock count = getGlobalMemoryBlock("normal_excluded_vertex_count");
    const MemoryBlock block_counts = getGlobalMemoryBlock("candidate_block_counts");
    const MemoryBlock blocks_done = getGlobalMemoryBlock("candidate_blocks_done");
    p.normal_list = deviceAddressOf(list);
    p.normal_count = deviceAddressOf(count);
    p.block_counts = deviceAddressOf(block_counts);
    p.blocks_done = deviceAddressOf(blocks_done);
    // At most 256 threads per block, and the block count is rounded up: 1000 candidates give b =
    // 256 and (1000 + 255) / 256 = 4 blocks, 100 candidates give one block of 100. The last block
    // may have more threads than candidates left, so the entry also gets index_count.
    const unsigned b = std::min(index_count, 256u);
    void* arguments[] = {&p};
    launchAsync(getFunction(entry.c_str()), b, 1, (index_count + b - 1) / b, 1, *stream(),
                arguments, depth_block != nullptr ? b * 2 : b * 4);
    // Follows the launch on the same stream, so the count is read after the search has written it.
    // `kept` can be used only after wait().
    d.count->deliver(*stream(), {{&kept, 0}}, 4);
    wait();
  }
  return static_cast<std::uint32_t>(kept);
}

} // namespace ov::cuda
