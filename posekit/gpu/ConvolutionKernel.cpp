/*
 * Prepares parameter structs and grid sizes for the filter kernels in ConvolutionKernel.cubin and
 * launches them. Each filter checks its rectangle and image codes, turns pitches from bytes into
 * pixels and picks a kernel entry by format. The convolution, and the edge filter built on it,
 * goes onto the caller's operation and returns; the box filter and the maximum at points wait for
 * their results.
 */
#include "posekit/gpu/ConvolutionKernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/gpu/BitsPerPixel.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/kernels/ConvolutionKernelParams.h"

#include <algorithm>
#include <stdexcept>

namespace ov::cuda {

using namespace ov::cuda::kernels;
using namespace ov::image;
using ov::geom::iRect2D;
using ov::string::String;
using ov::vector::iVector2;

namespace {

// Despite its name, bpp holds bytes per pixel. A block with rows is pitched: 512 bytes of GRAY_32F
// make 128 pixels. One without rows is taken as tightly packed, so its pitch is the image width.
// Callers check the code first, since BIT would give 1 / 8 = 0 as the divisor.
std::int32_t pitchInPixels(ImageCode code, const MemoryBlock& block, const iVector2& size)
{
  const unsigned bpp = ov::cuda::bitsPerPixel(code) / 8u;
  return block.rows != 0 ? static_cast<std::int32_t>(block.pitch() / bpp) : size[0];
}

// Rounds up and never gives less than 1, so a grid is never empty: 300 by 128 gives 3, 0 by 128
// gives 1.
unsigned divideUp(std::int64_t n, std::int64_t d)
{
  return static_cast<unsigned>(std::max<std::int64_t>((n + d - 1) / d, 1));
}

// With a limit of 192, 100 items get 100 threads, 500 get 192, and 0 still gets 1.
unsigned threadsFor(std::int64_t n, std::int64_t most)
{
  return static_cast<unsigned>(std::clamp<std::int64_t>(n, 1, most));
}

/// src_roi grown by the radius and clipped to the image.
iRect2D workingRect(const iRect2D& src_roi, const iVector2& src_size, const iVector2& radius)
{
  // For example, a 20 x 20 region at (10, 10) with radius (3, 3) grows to 26 x 26 at (7, 7); a 32
  // x 32 image then cuts it to 25 x 25.
  iRect2D grown(src_roi.x() - radius[0], src_roi.y() - radius[1], src_roi.cols() + 2 * radius[0],
                src_roi.rows() + 2 * radius[1]);
  iRect2D image(iVector2(0, 0), src_size);
  OV_PRECONDITION_TEXT(grown.intersects(image),
                       "src_roi.intersect(ov::image::Rect(ov::vector::iVector2(0,0), src_size))");
  grown.intersect(image);
  return grown;
}

} // namespace

ConvolutionKernel::ConvolutionKernel(const DevicePtr& device)
    : Kernel(moduleFileName(String("ConvolutionKernel.cubin"), device), device, true)
{
  // The weights add up to 0, so an evenly coloured area filters to 0.
  const float edge[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
  _edge_kernel = std::make_unique<MemoryBlock>(device, sizeof edge);
  Runtime::copy(*_edge_kernel, edge, sizeof edge);
}

ConvolutionKernel::~ConvolutionKernel() = default;

void ConvolutionKernel::convolution(const std::shared_ptr<AsyncOperation>& operation,
                                    const iVector2& src_size, ImageCode src_code,
                                    const MemoryBlock& src, const iRect2D& src_roi,
                                    const MemoryBlock& kernel, const iVector2& kernel_size,
                                    const iVector2& anchor, const iVector2& dst_size,
                                    ImageCode dst_code, MemoryBlock& dst, const iVector2& dst_pos,
                                    float scale)
{
  OV_PRECONDITION_TEXT(src_roi.isInside(iRect2D(iVector2(0, 0), src_size)),
                       "src_roi.isInside(ov::image::Rect(ov::vector::iVector2(0,0), src_size))");
  const char* entry = nullptr;
  if (src_code == dst_code && src_code == GRAY_32F)
    entry = "convolution_MxN_GRAY_32F";
  else if (src_code == dst_code && src_code == GRAY_8U)
    entry = "convolution_MxN_GRAY_8U";
  else
    throw Exception(String("Unsupported pixel format combination!"), OV_SOURCE_LOCATION());
  // The driver takes the argument values at launch, so this local struct need not outlive the
  // asynchronous call, unlike the three blocks whose addresses it carries.
  ConvolutionParams p{anchor[0],
                      anchor[1],
                      kernel_size[0],
                      kernel_size[1],
                      128,
                      128,
                      src_size[0],
                      src_size[1],
                      src_roi.cols(),
                      src_roi.rows(),
                      src_roi.x(),
                      src_roi.y(),
                      dst_pos[0],
                      dst_pos[1],
                      pitchInPixels(src_code, src, src_size),
                      pitchInPixels(dst_code, dst, dst_size),
                      deviceAddressOf(kernel),
                      deviceAddressOf(src),
                      deviceAddressOf(dst),
                      scale};
  const Device::Lock lock(device());
  void* arguments[] = {&p};
  // One block of 32 x 16 threads goes to each 128 x 128 pixels of src_roi, so 300 x 200 pixels
  // need a 3 x 2 grid. The last argument allows four bytes per kernel element, 36 for a 3 x 3
  // kernel.
  launchAsync(getFunction(entry), 32, 16, divideUp(src_roi.cols(), 128),
              divideUp(src_roi.rows(), 128), *operation, arguments,
              static_cast<unsigned>(kernel_size[0] * kernel_size[1] * 4));
}

void ConvolutionKernel::edgeFilter(const std::shared_ptr<AsyncOperation>& operation,
                                   const iVector2& src_size, ImageCode src_code,
                                   const MemoryBlock& src, const iRect2D& src_roi,
                                   const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                                   const iVector2& dst_pos)
{
  // With this scale a lone 255 on black gives 8 * 255 / 16 = 127.5 before rounding.
  convolution(operation, src_size, src_code, src, src_roi, *_edge_kernel, iVector2(3, 3),
              iVector2(1, 1), dst_size, dst_code, dst, dst_pos, 0.0625f);
}

// Works in two passes: the first goes from src into the temporary block sums, covering the whole
// working rectangle, and the second from sums into dst, covering only the output pixels.
void ConvolutionKernel::filterBox(const iVector2& src_size, ImageCode src_code,
                                  const MemoryBlock& src, const iRect2D& src_roi,
                                  const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                                  const iVector2& dst_pos, const iVector2& radius)
{
  const iRect2D work = workingRect(src_roi, src_size, radius);
  OV_PRECONDITION(src_code == dst_code);
  const bool bytes = src_code == GRAY_8U;
  if (!bytes && src_code != GRAY_32F)
    throw std::runtime_error("Unsupported pixel format!");
  // The output: the part of src_roi inside the image, in working-rectangle pixels.
  iRect2D out = src_roi;
  out.intersect(iRect2D(iVector2(0, 0), src_size));
  const Device::Lock lock(device());
  // Four bytes per working pixel for either format, since a row sum of GRAY_8U pixels can exceed
  // 255. The block dies with this call, which is why both passes must have finished by then.
  MemoryBlock sums(device(), 4 * static_cast<std::size_t>(work.cols()),
                   static_cast<std::size_t>(work.rows()), 4);
  const std::int32_t sums_pitch = static_cast<std::int32_t>(sums.pitch() / 4);
  const std::int32_t area = (2 * radius[0] + 1) * (2 * radius[1] + 1);
  BoxPassParams rows{work.x(),
                     work.y(),
                     work.cols(),
                     work.rows(),
                     pitchInPixels(src_code, src, src_size),
                     src_size[0] - 1,
                     sums_pitch,
                     work.rows(),
                     0,
                     0,
                     radius[0],
                     deviceAddressOf(src),
                     deviceAddressOf(sums),
                     0,
                     0,
                     work.cols(),
                     work.rows(),
                     area};
  void* row_arguments[] = {&rows};
  // One thread per row, at most 192 in a block: 500 rows give 192 threads in 3 blocks.
  const unsigned row_threads = threadsFor(work.rows(), 192);
  launch(getFunction(bytes ? "box_filter_x_GRAY_8U" : "box_filter_x_GRAY_32F"), row_threads, 1,
         divideUp(work.rows(), row_threads), 1, row_arguments);
  // sums, the destination above, is now the source, with its own pitch and last row. dst_pos moves
  // by what the clipping cut off: src_roi at x = -2 with dst_pos 10 starts writing at 10 + 0 + 2 =
  // 12. out.x() - work.x() locates the output inside sums, 3 for a region at x = 10 with radius 3.
  BoxPassParams columns{work.x(),
                        work.y(),
                        work.cols(),
                        work.rows(),
                        sums_pitch,
                        work.rows() - 1,
                        pitchInPixels(dst_code, dst, dst_size),
                        dst_size[1],
                        dst_pos[0] + out.x() - src_roi.x(),
                        dst_pos[1] + out.y() - src_roi.y(),
                        radius[1],
                        deviceAddressOf(sums),
                        deviceAddressOf(dst),
                        out.x() - work.x(),
                        out.y() - work.y(),
                        out.cols(),
                        out.rows(),
                        area};
  void* column_arguments[] = {&columns};
  // Bytes are counted in groups of four columns: 640 columns take 160 threads in one block,
  // against 192 threads in 4 blocks for floats.
  const std::int64_t column_work = bytes ? out.cols() / 4 : out.cols();
  const unsigned column_threads = threadsFor(column_work, 192);
  launch(getFunction(bytes ? "box_filter_y_GRAY_8U" : "box_filter_y_GRAY_32F"), column_threads, 1,
         divideUp(column_work, column_threads), 1, column_arguments);
}

void ConvolutionKernel::filterBoxInPlace(const iVector2& size, ImageCode code, MemoryBlock& image,
                                         const iRect2D& roi, const iVector2& radius)
{
  // The results go to the corner of roi, so each lands on the pixel it was computed for, while the
  // copy supplies the unfiltered neighbours.
  const MemoryBlock copy(image);
  filterBox(size, code, copy, roi, size, code, image, iVector2(roi.x(), roi.y()), radius);
}

void ConvolutionKernel::filterMaxAtPoints(const iVector2& src_size, ImageCode src_code,
                                          const MemoryBlock& src, const iRect2D& src_roi,
                                          std::uint32_t point_count, const MemoryBlock& points,
                                          int radius, MemoryBlock& output, bool float_points)
{
  // Leaves before the checks, so a call without points raises no error either; divideUp would
  // otherwise still launch one block.
  if (point_count == 0)
    return;
  const iRect2D work = workingRect(src_roi, src_size, iVector2(radius, radius));
  if (src_code != GRAY_8U)
    throw std::runtime_error("Unsupported pixel format!");
  // The radius goes in for both axes, so the window is square: radius 2 covers 5 x 5 pixels.
  MaxAtPointsParams p{pitchInPixels(src_code, src, src_size),
                      src_size[1],
                      radius,
                      radius,
                      work.x(),
                      work.y(),
                      work.cols(),
                      work.rows(),
                      static_cast<std::int32_t>(point_count),
                      deviceAddressOf(points),
                      deviceAddressOf(output),
                      deviceAddressOf(src)};
  const Device::Lock lock(device());
  void* arguments[] = {&p};
  // One thread per point, at most 256 in a block: 1000 points give 256 threads in 4 blocks, 50
  // points a single block of 50.
  launch(getFunction(float_points ? "max_filter_pointsf_GRAY_8U" : "max_filter_pointsi_GRAY_8U"),
         threadsFor(point_count, 256), 1, divideUp(point_count, 256), 1, arguments);
}

void ConvolutionKernel::filterMaxAtPointsF(const iVector2& src_size, ImageCode src_code,
                                           const MemoryBlock& src, const iRect2D& src_roi,
                                           std::uint32_t point_count, const MemoryBlock& points,
                                           int radius, MemoryBlock& output)
{
  filterMaxAtPoints(src_size, src_code, src, src_roi, point_count, points, radius, output, true);
}

} // namespace ov::cuda
