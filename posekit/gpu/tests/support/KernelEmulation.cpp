/*
 * Runs the GPU kernels on the host by registering a function with the fake driver for each kernel
 * entry. Every registration passes through one template, which records the launch and its
 * parameter bytes before it does the work; thin adapters then call the kernel code per thread or
 * per block. The records sit in a list shared by the emulation object and the registered
 * functions, and tests query it by entry name. The constructor also installs the reader through
 * which kernel code fetches texels from the driver, so the driver must outlive the emulation
 * object.
 */
#include "posekit/gpu/tests/support/KernelEmulation.h"

#include "posekit/gpu/kernels/ImageKernelElements.h"
#include "posekit/gpu/kernels/ConvolutionKernelElements.h"
#include "posekit/gpu/kernels/ListKernelElements.h"
#include "posekit/gpu/kernels/NccKernelElements.h"
#include "posekit/gpu/kernels/RansacKernelElements.h"
#include "posekit/gpu/kernels/TrackerKernelElements.h"
#include "posekit/gpu/kernels/VectorKernelElements.h"

#include <memory>

namespace posekit::test {

using platform::gpu::fake::FakeCudaDriver;
using platform::gpu::fake::LaunchInfo;
using namespace ov::cuda::kernels;

namespace {

using Launches = std::shared_ptr<std::vector<RecordedLaunch>>;

/// Registers `entry` of `module`: its parameter block P is recorded, then
/// run(p, info) does the work.
template <class P, class Run>
void registerEntry(FakeCudaDriver& fake, const Launches& launches, const std::string& module,
                   const std::string& entry, Run run)
{
  // The function is stored in the driver and runs long after this call, so it captures by value.
  // Its copy of the shared pointer keeps the list of launches alive for as long as the driver can
  // call it.
  fake.registerEntry(module, entry, [launches, module, entry, run](const LaunchInfo& info) {
    RecordedLaunch r;
    r.module = module;
    r.entry = entry;
    r.grid[0] = info.grid[0];
    r.grid[1] = info.grid[1];
    r.block[0] = info.block[0];
    r.block[1] = info.block[1];
    r.shared_memory_bytes = info.shared_memory_bytes;
    // The kernels take one argument, a single struct, so only parameter 0 is read. P must be the
    // struct that the launching code passes, because sizeof(P) bytes are copied from it whatever
    // its real type.
    const auto* bytes = static_cast<const unsigned char*>(info.parameters[0]);
    // The bytes are kept untyped so that one list can hold launches with different parameter
    // structs. A test names the type again when it reads them.
    r.params.assign(bytes, bytes + sizeof(P));
    // Recording comes before the work, so the launch is on the list even if the kernel code
    // throws.
    launches->push_back(r);
    P p;
    // Copying into a local P avoids relying on the alignment of the driver's argument memory.
    std::memcpy(&p, bytes, sizeof p);
    run(p, info);
  });
}

/// Every thread of the grid calls f(p, thread).
template <class P, class F>
void registerGridEntry(FakeCudaDriver& fake, const Launches& launches, const std::string& module,
                       const std::string& entry, F f)
{
  registerEntry<P>(fake, launches, module, entry, [f](const P& p, const LaunchInfo& info) {
    // Threads are numbered across the whole grid, so block borders are invisible to f. A grid of 2
    // x 1 with blocks of 16 x 8 gives 32 x 8 threads. They run one after another, row by row, so
    // this suits only kernels whose threads do not work together.
    const unsigned nx = info.grid[0] * info.block[0];
    const unsigned ny = info.grid[1] * info.block[1];
    for (unsigned y = 0; y < ny; ++y)
      for (unsigned x = 0; x < nx; ++x)
        f(p, GridThread{x, y, nx, ny});
  });
}

/// Every block of the grid runs f(p, block) with its own shared memory.
template <class P, class F>
void registerBlockEntry(FakeCudaDriver& fake, const Launches& launches, const std::string& module,
                        const std::string& entry, F f)
{
  registerEntry<P>(fake, launches, module, entry, [f](const P& p, const LaunchInfo& info) {
    // The blocks run in turn and f is not told which one it is. A kernel that needs its block
    // number has to use registerEntry directly.
    for (unsigned b = 0; b < info.grid[0] * info.grid[1]; ++b) {
      // Each block gets fresh memory filled with 0xCD and not with zeros, so code that reads
      // shared memory before writing it does not find convenient zeros.
      std::vector<unsigned char> shared(info.shared_memory_bytes, 0xCD);
      f(p, HostBlock{info.block[0] * info.block[1], shared.data()});
    }
  });
}

void registerListKernel(FakeCudaDriver& fake, const Launches& l)
{
  const std::string m = "List";
  registerBlockEntry<FindValuesParams>(
      fake, l, m, "find_values_gt_8U",
      [](const FindValuesParams& p, const HostBlock& b) { list::findValuesGreaterThan(p, b); });
  registerGridEntry<MapArrayParams>(fake, l, m, "map_array", list::mapArray);
  // Both sort entries share one function and one parameter struct. The direction exists only in
  // the entry name, so it is bound here as a flag.
  registerBlockEntry<SortParams>(
      fake, l, m, "sort_ascending_8U_sb",
      [](const SortParams& p, const HostBlock& b) { list::sortValues(p, false, b); });
  registerBlockEntry<SortParams>(
      fake, l, m, "sort_descending_8U_sb",
      [](const SortParams& p, const HostBlock& b) { list::sortValues(p, true, b); });
  registerBlockEntry<FirstValueParams>(
      fake, l, m, "first_value_lt_8U",
      [](const FirstValueParams& p, const HostBlock& b) { list::firstValueLessThan(p, b); });
}

void registerVectorKernel(FakeCudaDriver& fake, const Launches& l)
{
  const std::string m = "Vector";
  registerGridEntry<TransformVerticesParams>(fake, l, m, "transform_vertices4_3x4",
                                             vector::transformVertices);
  registerGridEntry<ProjectVerticesParams>(fake, l, m, "transform_vertices42_itc_l_proj_w",
                                           vector::projectVertices);
  registerBlockEntry<SelectSparseParams>(
      fake, l, m, "select_sparse_vertices_deterministic_c10",
      [](const SelectSparseParams& p, const HostBlock& b) { vector::selectSparse(p, b); });
  // Module globals need storage in the fake driver just as entries need functions. A point takes 8
  // bytes, two floats, and the count is one 32-bit word.
  fake.registerGlobal(m, "const_vertices", 8u * kSparseSelectionCapacity);
  fake.registerGlobal(m, "const_vertex_count", 4);
}

void registerConvolutionKernel(FakeCudaDriver& fake, const Launches& l)
{
  namespace cv = ov::cuda::kernels::convolution;
  const std::string m = "ConvolutionKernel";
  registerGridEntry<ConvolutionParams>(fake, l, m, "convolution_MxN_GRAY_32F", cv::convolve<float>);
  registerGridEntry<ConvolutionParams>(fake, l, m, "convolution_MxN_GRAY_8U",
                                       cv::convolve<std::uint8_t>);
  registerGridEntry<BoxPassParams>(fake, l, m, "box_filter_x_GRAY_32F", cv::boxRows<float>);
  registerGridEntry<BoxPassParams>(fake, l, m, "box_filter_x_GRAY_8U", cv::boxRows<std::uint8_t>);
  // The parameter struct is the same for both pixel types, so the constant that differs, 1 for
  // floats and 4 for bytes, is fixed with the entry.
  registerGridEntry<BoxPassParams>(
      fake, l, m, "box_filter_y_GRAY_32F",
      [](const BoxPassParams& p, const GridThread& t) { cv::boxColumns<float>(p, 1, t); });
  registerGridEntry<BoxPassParams>(
      fake, l, m, "box_filter_y_GRAY_8U",
      [](const BoxPassParams& p, const GridThread& t) { cv::boxColumns<std::uint8_t>(p, 4, t); });
  // One template serves both point formats, and the flag is true for the entry with "pointsf" and
  // false for the one with "pointsi".
  registerGridEntry<MaxAtPointsParams>(fake, l, m, "max_filter_pointsf_GRAY_8U",
                                       cv::maxAtPoints<true>);
  registerGridEntry<MaxAtPointsParams>(fake, l, m, "max_filter_pointsi_GRAY_8U",
                                       cv::maxAtPoints<false>);
}

void registerNccKernel(FakeCudaDriver& fake, const Launches& l)
{
  const std::string m = "NccKernel";
  // Registered through registerEntry because searchFeature needs the block number b, which the
  // block adapter does not pass on.
  registerEntry<NccMultiParams>(
      fake, l, m, "NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F_2D",
      [](const NccMultiParams& p, const LaunchInfo& info) {
        // This memory is allocated once and reused, so a block after the first finds what the
        // previous one left there, and the kernel code must set up what it reads.
        std::vector<unsigned char> shared(info.shared_memory_bytes, 0xCD);
        for (unsigned b = 0; b < info.grid[0] * info.grid[1]; ++b)
          ncc::searchFeature(p, b, HostBlock{info.block[0] * info.block[1], shared.data()});
      });
  registerGridEntry<NccMapParams>(
      fake, l, m, "NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F", ncc::scoreMap);
}

void registerRansacKernel(FakeCudaDriver& fake, const Launches& l)
{
  const std::string m = "ransac";
  registerBlockEntry<RansacParams>(
      fake, l, m, "ransac_update",
      [](const RansacParams& p, const HostBlock& b) { ransac::update(p, b); });
  // The thresholds are module globals of 4 bytes each, outside the parameter struct.
  fake.registerGlobal(m, "corr_threshold", 4);
  fake.registerGlobal(m, "ransac_threshold", 4);
}

void registerTrackerKernel(FakeCudaDriver& fake, const Launches& l)
{
  const std::string m = "Tracker";
  // All nine entries run the same function, so the depth format and the texture can only reach it
  // through the parameter struct. The entry name matters just for the record, from which the tests
  // see which variant was chosen. For depth in plain memory only the deterministic names exist.
  for (const char* entry :
       {"find_candidate_vertices_16U_deterministic", "find_candidate_vertices_32U_deterministic",
        "find_candidate_vertices_32F_deterministic", "find_candidate_vertices_2D_16U",
        "find_candidate_vertices_2D_32U", "find_candidate_vertices_2D_32F",
        "find_candidate_vertices_2D_16U_deterministic", "find_candidate_vertices_2D_32U_deterministic",
        "find_candidate_vertices_2D_32F_deterministic"})
    registerEntry<CandidateSearchParams>(
        fake, l, m, entry, [](const CandidateSearchParams& p, const LaunchInfo& info) {
          // One buffer serves all blocks, and the filler is written only before the first of them.
          std::vector<unsigned char> shared(info.shared_memory_bytes, 0xCD);
          // The blocks in reverse order: the result must not depend on it.
          const unsigned blocks = info.grid[0] * info.grid[1];
          // For five blocks b takes the values 4, 3, 2, 1, 0, and with no blocks the loop does not
          // run. Testing before the decrement keeps the unsigned counter from wrapping inside the
          // loop. Each block finishes before the next begins, so search cannot wait here for a
          // block that has yet to run.
          for (unsigned b = blocks; b-- > 0;)
            tracker::search(p, b, blocks, HostBlock{info.block[0] * info.block[1], shared.data()});
        });
  fake.registerGlobal(m, "normal_excluded_vertices", 4u * kTrackerNormalListCapacity);
  fake.registerGlobal(m, "normal_excluded_vertex_count", 4);
  // One 32-bit count per block, up to the largest grid the kernel may launch. Being a module
  // global, it is shared by the blocks, unlike their shared memory.
  fake.registerGlobal(m, "candidate_block_counts", 4u * kTrackerMaxBlocks);
  fake.registerGlobal(m, "candidate_blocks_done", 4);
}

void registerImageKernel(FakeCudaDriver& fake, const Launches& l)
{
  namespace im = ov::cuda::kernels::image;
  const std::string m = "ImageKernel";
  registerGridEntry<CopyToFloatParams>(fake, l, m, "copy_GRAY_8U_to_GRAY_32F", im::copyToFloat);
  registerGridEntry<CopyToByteParams>(fake, l, m, "copy_GRAY_32F_to_GRAY_8U", im::copyToByte);
  registerGridEntry<CopyChannelParams>(fake, l, m, "copy_channel_8U_col", im::copyChannel);
  registerGridEntry<CopyRgbChannelParams>(fake, l, m, "copy_channel_RGB_24U_GRAY_8U",
                                          im::copyRgbChannel);
  registerGridEntry<CopyArrayChannelParams>(fake, l, m, "copy_channel_tex_RGB_24U_ptr_GRAY_8U",
                                            im::copyArrayChannel);
  registerGridEntry<CopyRgbChannels2Params>(fake, l, m, "copy_channel_RGB_24U_GRAY_8U_X2",
                                            im::copyRgbChannels2);
  // The pixel type is a template argument and cannot come from the struct, so a flag picks the
  // instantiation when the kernel runs. The inner function holds its two flags by value, because
  // it outlives this helper's call.
  const auto masked = [&](const char* entry, bool is_float, bool with_value) {
    registerGridEntry<CopyMaskedParams>(
        fake, l, m, entry, [is_float, with_value](const CopyMaskedParams& p, const GridThread& t) {
          if (is_float)
            im::copyMasked<float>(p, with_value, t);
          else
            im::copyMasked<std::uint8_t>(p, with_value, t);
        });
  };
  masked("copy_masked_GRAY_8U", false, false);
  masked("copy_masked_val_GRAY_8U", false, true);
  masked("copy_masked_GRAY_32F_GRAY_8U_GRAY_8U", true, false);
  masked("copy_masked_val_GRAY_32F_GRAY_8U_GRAY_8U", true, true);
  // The three transposes differ in element type and in a constant of 4, 2 or 1, which shrinks as
  // the element grows. The struct carries neither, so both are bound to the entry.
  registerGridEntry<TransposeParams>(
      fake, l, m, "transpose_G8U",
      [](const TransposeParams& p, const GridThread& t) { im::transpose<std::uint8_t>(p, 4, t); });
  registerGridEntry<TransposeParams>(
      fake, l, m, "transpose_G32U",
      [](const TransposeParams& p, const GridThread& t) { im::transpose<std::uint32_t>(p, 2, t); });
  registerGridEntry<TransposeParams>(
      fake, l, m, "transpose_G64U",
      [](const TransposeParams& p, const GridThread& t) { im::transpose<std::uint64_t>(p, 1, t); });
  registerGridEntry<CompareEqualsParams>(fake, l, m, "compare_equals_GRAY_8U_blocks",
                                         im::compareEquals);
  registerGridEntry<AddWeightedParams>(fake, l, m, "add_weighted_GRAY_8U_GRAY_8U",
                                       im::addWeighted<std::uint8_t>);
  registerGridEntry<AddWeightedParams>(fake, l, m, "add_weighted_GRAY_8U_GRAY_32F",
                                       im::addWeighted<float>);
  registerGridEntry<AddWeightedMaskedParams>(fake, l, m, "add_weighted_GRAY_8U_GRAY_8U_GRAY_8U",
                                             im::addWeightedMasked<std::uint8_t>);
  registerGridEntry<AddWeightedMaskedParams>(fake, l, m, "add_weighted_GRAY_8U_GRAY_8U_GRAY_32F",
                                             im::addWeightedMasked<float>);
  registerGridEntry<ClearParams>(fake, l, m, "clear_GRAY_8U", im::clear);
  registerGridEntry<IntegralColumnsParams>(fake, l, m, "integral_cols_G8U_G32U",
                                           [](const IntegralColumnsParams& p, const GridThread& t) {
                                             im::integralColumns<std::uint8_t>(p, 4, t);
                                           });
  registerGridEntry<IntegralColumnsParams>(fake, l, m, "integral_cols_G32U_G32U",
                                           [](const IntegralColumnsParams& p, const GridThread& t) {
                                             im::integralColumns<std::uint32_t>(p, 1, t);
                                           });
  registerGridEntry<SqrIntegralFirstParams>(fake, l, m, "sqr_integral_cols_G8U_G32U_G64U",
                                            im::sqrIntegralFirst);
  registerGridEntry<SqrIntegralSecondParams>(fake, l, m, "sqr_integral_cols_G32U_G32U_G64U",
                                             im::sqrIntegralSecond);
  registerGridEntry<VarianceParams>(fake, l, m, "variance_G32U_G64U_G32F_12", im::variance);
  registerGridEntry<ScaleParams>(
      fake, l, m, "scale_image_GRAY_8U",
      [](const ScaleParams& p, const GridThread& t) { im::scale<std::uint8_t>(p, 4, t); });
  registerGridEntry<ScaleParams>(
      fake, l, m, "scale_image_GRAY_32U",
      [](const ScaleParams& p, const GridThread& t) { im::scale<std::uint32_t>(p, 1, t); });
  registerGridEntry<ScaleParams>(
      fake, l, m, "scale_image_GRAY_64U",
      [](const ScaleParams& p, const GridThread& t) { im::scale<std::uint64_t>(p, 1, t); });
  // The statistics: the work of one block, thread by thread, then the block's total.
  const auto block_sums = [](const LaunchInfo& info, auto&& thread_sums) {
    const unsigned threads = info.block[0] * info.block[1];
    im::PixelSums total;
    for (unsigned tid = 0; tid < threads; ++tid) {
      const im::PixelSums s = thread_sums(tid, threads);
      total.n += s.n;
      total.sum += s.sum;
      total.sq += s.sq;
    }
    return total;
  };
  // The grid adapter would not do here, because the result is stored once, after all threads have
  // contributed.
  registerEntry<MeanParams>(
      fake, l, m, "mean_stddev_GRAY_8U", [block_sums](const MeanParams& p, const LaunchInfo& info) {
        im::meanStore(p.results, block_sums(info, [&](unsigned tid, unsigned n) {
                        // The four zeros stand where the masked entry passes its mask address,
                        // pitch and offset, so both entries share one summing function.
                        return im::meanThreadSums(p.image, p.pitch, p.x, p.y, p.w, p.h, 0, 0, 0, 0,
                                                  tid, n);
                      }));
      });
  registerEntry<MeanMaskedParams>(
      fake, l, m, "mean_stddev_masked_GRAY_8U",
      [block_sums](const MeanMaskedParams& p, const LaunchInfo& info) {
        im::meanStore(p.results, block_sums(info, [&](unsigned tid, unsigned n) {
                        return im::meanThreadSums(p.image, p.pitch, p.x, p.y, p.w, p.h, p.mask,
                                                  p.mask_pitch, p.mask_x, p.mask_y, tid, n);
                      }));
      });
}

} // namespace

// The entries have to be registered before a kernel under test looks them up, so an emulation is
// created right after the driver and before the runtime and the kernels.
KernelEmulation::KernelEmulation(FakeCudaDriver& fake)
    : _launches(std::make_shared<std::vector<RecordedLaunch>>())
{
  registerImageKernel(fake, _launches);
  registerListKernel(fake, _launches);
  registerVectorKernel(fake, _launches);
  registerConvolutionKernel(fake, _launches);
  registerNccKernel(fake, _launches);
  registerRansacKernel(fake, _launches);
  registerTrackerKernel(fake, _launches);
  // The reader is one function object shared by all kernel code, so a second emulation would
  // replace the first one's. It holds the driver by reference.
  ov::cuda::kernels::hostTexelReader() = [&fake](std::uint64_t texture, int x, int y, void* texel,
                                                 std::size_t bytes) {
    return fake.readTexel(texture, x, y, texel, bytes);
  };
}

// Clears the reader, which would otherwise keep a reference to a driver that may be gone. The
// registered functions stay in the driver and remain usable, since they share ownership of the
// launch list.
KernelEmulation::~KernelEmulation()
{
  ov::cuda::kernels::hostTexelReader() = nullptr;
}

// Returns copies in launch order, so later launches do not appear in a result already taken. Names
// are compared exactly and without the module. An unknown or unused entry gives an empty list, on
// which at(0) throws.
std::vector<RecordedLaunch> KernelEmulation::launchesOf(const std::string& entry) const
{
  std::vector<RecordedLaunch> found;
  for (const RecordedLaunch& r : *_launches)
    if (r.entry == entry)
      found.push_back(r);
  return found;
}

} // namespace posekit::test
