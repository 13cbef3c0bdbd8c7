/*
 * Runs image operations on a CUDA device: copies, masked copies, transposes, comparisons, blends,
 * clears, statistics, integrals, variance and scaling. A typical call checks its region, pixel
 * codes and devices, takes a Device::Lock, packs pitches, positions and device addresses into one
 * parameter struct and launches a kernel entry chosen by name. The full-image overloads forward to
 * the region overloads, and the integrals are built from transposes and column passes. State kept
 * between calls sits in ImageKernel::Data: the result words of the mean calls, which allow one
 * pending call at a time, and the temporaries that sqrIntegral reuses.
 */
#include "posekit/gpu/ImageKernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/gpu/BitsPerPixel.h"
#include "posekit/gpu/CudaException.h"
#include "posekit/gpu/MemoryBlock.h"
#include "posekit/gpu/Runtime.h"
#include "posekit/gpu/detail/Driver.h"
#include "posekit/gpu/detail/ResultStorage.h"
#include "posekit/gpu/detail/TextureObject.h"
#include "posekit/gpu/kernels/ImageKernelParams.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ov::cuda {

using namespace ov::cuda::kernels;
using namespace ov::image;
using ov::geom::iRect2D;
using ov::string::String;
using ov::vector::iVector2;

namespace {

// Being [[noreturn]], it can end a branch of a function that must return a value, as in
// blendEntry, without a dummy return after it.
[[noreturn]] void unsupportedCombination()
{
  throw std::runtime_error("Unsupported image code combination!");
}

unsigned bytesPerPixel(ImageCode code)
{
  return ov::cuda::bitsPerPixel(code) / 8u;
}

/// The row length the entries get: the block's pitch in pixels, or the image's
/// columns for a linear block.
std::int32_t pitchOf(ImageCode code, const MemoryBlock& block, const iVector2& size)
{
  // The division rounds down, so the result is exact only when the pitch is a multiple of the
  // pixel size. A pitch of 512 bytes gives 128 four-byte pixels, but 170 three-byte pixels with 2
  // bytes left over. The calls that handle RGB images therefore pass bytePitchOf.
  const unsigned bpp = bytesPerPixel(code);
  return block.rows != 0 ? static_cast<std::int32_t>(block.pitch() / bpp) : size[0];
}

/// The row length in bytes.
std::int32_t bytePitchOf(ImageCode code, const MemoryBlock& block, const iVector2& size)
{
  // A block whose `rows` is 0 is linear: it has no pitch of its own, so its rows are taken as
  // tightly packed and the caller's `size` decides the row length. For a pitched block `size` is
  // ignored.
  return block.rows != 0 ? static_cast<std::int32_t>(block.pitch())
                         : size[0] * static_cast<std::int32_t>(bytesPerPixel(code));
}

bool isRgb(ImageCode code)
{
  // Both channel orders count as one family. The kernels get a channel index and no pixel code, so
  // the caller's index has to fit the order of its own image.
  return code == RGB_24U || code == BGR_24U;
}

bool isRgba(ImageCode code)
{
  return code == BGRA_32U || code == ARGB_32U;
}

/// Pixels of 8-bit channels: 1, 3, 4, or 0 for other codes.
int channelCount(ImageCode code)
{
  // The 0 doubles as the "not supported" mark that copyChannel tests, so GRAY_32F, for example, is
  // refused there even when source and destination codes are equal.
  if (code == GRAY_8U)
    return 1;
  if (isRgb(code))
    return 3;
  if (isRgba(code))
    return 4;
  return 0;
}

/// The addWeighted entry for a GRAY_8U source, with or without a weight image.
const char* blendEntry(ImageCode src_code, ImageCode dst_code, bool weighted)
{
  // Only the destination code varies between the supported pairs. The choice is made before the
  // callers take the device lock, so an unsupported pair throws without touching the driver.
  if (src_code == GRAY_8U && dst_code == GRAY_8U)
    return weighted ? "add_weighted_GRAY_8U_GRAY_8U_GRAY_8U" : "add_weighted_GRAY_8U_GRAY_8U";
  if (src_code == GRAY_8U && dst_code == GRAY_32F)
    return weighted ? "add_weighted_GRAY_8U_GRAY_8U_GRAY_32F" : "add_weighted_GRAY_8U_GRAY_32F";
  unsupportedCombination();
}

bool allBiggerEqual(const iVector2& a, const iVector2& b)
{
  // Both components must hold; it is no ordering of vectors. maskedCall uses it to test the room
  // left after a position: a mask 100 pixels wide read from column 40 leaves 60, so a region of 60
  // columns passes and one of 61 fails.
  return a[0] >= b[0] && a[1] >= b[1];
}

} // namespace

// State that outlives a single call. The blocks start out null and are allocated by the first call
// that needs them, so a kernel used only for copies holds no extra device memory.
struct ImageKernel::Data
{
  // The mean results, made on first use.
  std::unique_ptr<detail::ResultStorage> results;
  // Whether a mean call waits for its operation to complete; the operation's
  // callback clears it.
  std::shared_ptr<bool> mean_pending = std::make_shared<bool>(false);

  // Source size of the last sqrIntegral call. The blocks may be larger than this, because a
  // smaller image reuses them and still overwrites the size.
  iVector2 temporaries_size = iVector2(0, 0);
  // Temporaries of sqrIntegral: `t8` is the transposed source, `t32` and `t64` are the first-pass
  // sums in the transposed layout, and `o32` and `o64` are those sums turned back to the source's
  // layout.
  std::shared_ptr<MemoryBlock> t8, o32, o64, t32, t64;
};

// The entry names passed to getFunction() in the methods below have to match the functions of this
// module. A name is looked up when its call runs, so a mismatch shows at that call and not here.
ImageKernel::ImageKernel(const DevicePtr& device)
    : Kernel(moduleFileName(String("ImageKernel.cubin"), device), device, true),
      _data(std::make_shared<Data>())
{
}

// Waits before releasing anything, because unfinished GPU work may still use the result words and
// the temporaries. Exceptions are caught and logged, since one that left a destructor would end
// the program. If wait() throws, the explicit resets are skipped and the blocks go when `_data` is
// released.
ImageKernel::~ImageKernel()
{
  try {
    wait();
    _data->results.reset();
    _data->t8.reset();
    _data->o32.reset();
    _data->o64.reset();
    _data->t32.reset();
    _data->t64.reset();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

// Common launch path of the synchronous entries. An entry takes a single argument, the whole
// parameter struct, so `arguments` holds one pointer; the struct has to match the layout which
// that entry expects, as nothing here checks its type.
void ImageKernel::launchEntry(const char* entry, unsigned block_x, unsigned block_y,
                              unsigned grid_x, unsigned grid_y, void* params,
                              unsigned shared_memory_bytes)
{
  void* arguments[] = {params};
  // CUDA refuses a launch with a zero dimension, and the callers' rounding can yield one: 3
  // columns at four per thread give 3 / 4 = 0, then (0 + 15) / 16 = 0 blocks. The lower bound of 1
  // keeps such narrow regions running.
  launch(getFunction(entry), std::max(block_x, 1u), std::max(block_y, 1u), std::max(grid_x, 1u),
         std::max(grid_y, 1u), arguments, shared_memory_bytes);
}

// Grid for the entries that read one or two channels of an RGB image. A block of 32 threads spans
// 128 columns, four per thread, and 8 rows. A 640 x 480 region gives (640 + 127) / 128 = 5 by (480
// + 7) / 8 = 60 blocks.
void ImageKernel::launchChannelCopy(const char* entry, const iRect2D& roi, void* params)
{
  launchEntry(entry, 32, 8, static_cast<unsigned>((roi.cols() + 127) / 128),
              static_cast<unsigned>((roi.rows() + 7) / 8), params);
}

// ---- copies -------------------------------------------------------------------------------

void ImageKernel::copy(const iVector2& size, ImageCode code, const MemoryBlock& src,
                       MemoryBlock& dst)
{
  // Equal codes lead to the plain memory copy below, where the offset 0 and scale 1 passed here
  // have no effect.
  copy(size, code, src, size, code, dst, 0.0, 1.0);
}

void ImageKernel::copy(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                       const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                       const double& offset, const double& scale)
{
  copy(src_size, src_code, src, iRect2D(iVector2(0, 0), src_size), dst_size, dst_code, dst,
       iVector2(0, 0), offset, scale);
}

// Takes one of three ways: equal codes use the driver's 2D copy, GRAY_8U to GRAY_32F and GRAY_32F
// to GRAY_8U use a kernel, and other pairs throw. `offset` and `scale` reach only the GRAY_32F to
// GRAY_8U kernel; the other two ways ignore them.
void ImageKernel::copy(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                       const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                       MemoryBlock& dst, const iVector2& dst_pos, const double& offset,
                       const double& scale)
{
  // An empty region is a silent no-op. It returns before the device and code checks, so a wrong
  // combination goes unreported as long as the region is empty.
  if (src_roi.area() <= 0)
    return;
  // Compares the driver's ordinals and not the Device objects.
  OV_PRECONDITION(src.device->handle() == dst.device->handle());
  const Device::Lock lock(device());
  if (src_code == dst_code) {
    const std::size_t bpp = bytesPerPixel(src_code);
    ::platform::gpu::CUDA_MEMCPY2D c;
    c.srcMemoryType = ::platform::gpu::CU_MEMORYTYPE_DEVICE;
    c.srcDevice = src.ptr();
    // Horizontal positions and the width are in bytes for the driver, while rows stay in rows.
    // Column 10 of a three-byte pixel format becomes byte 30.
    c.srcXInBytes = static_cast<std::size_t>(src_roi.x()) * bpp;
    c.srcY = static_cast<std::size_t>(src_roi.y());
    c.srcPitch = static_cast<std::size_t>(bytePitchOf(src_code, src, src_size));
    c.dstMemoryType = ::platform::gpu::CU_MEMORYTYPE_DEVICE;
    c.dstDevice = dst.ptr();
    c.dstXInBytes = static_cast<std::size_t>(dst_pos[0]) * bpp;
    c.dstY = static_cast<std::size_t>(dst_pos[1]);
    c.dstPitch = static_cast<std::size_t>(bytePitchOf(dst_code, dst, dst_size));
    c.WidthInBytes = static_cast<std::size_t>(src_roi.cols()) * bpp;
    c.Height = static_cast<std::size_t>(src_roi.rows());
    const auto& cu = detail::driver();
    // cuMemcpy2D may reject device-to-device copies whose pitch did not come from the driver's
    // pitched allocation. A linear block has such a caller-made pitch, so one linear side is
    // enough to need the slower unaligned variant.
    if (src.rows != 0 && dst.rows != 0)
      OV_CUDA_CHECK(cu.cuMemcpy2D(&c));
    else
      OV_CUDA_CHECK(cu.cuMemcpy2DUnaligned(&c));
    return;
  }
  // Columns are counted in groups of four, one group per thread, with 16 x 16 threads to a block.
  // A region of 640 x 480 gives (160 + 15) / 16 = 10 by (480 + 15) / 16 = 30 blocks.
  const unsigned grid_x = static_cast<unsigned>((src_roi.cols() / 4 + 15) / 16);
  const unsigned grid_y = static_cast<unsigned>((src_roi.rows() + 15) / 16);
  if (src_code == GRAY_8U && dst_code == GRAY_32F) {
    CopyToFloatParams p{pitchOf(src_code, src, src_size),
                        pitchOf(dst_code, dst, dst_size),
                        src_roi.x(),
                        src_roi.y(),
                        src_roi.cols(),
                        src_roi.rows(),
                        dst_pos[0],
                        dst_pos[1],
                        deviceAddressOf(src),
                        deviceAddressOf(dst)};
    launchEntry("copy_GRAY_8U_to_GRAY_32F", 16, 16, grid_x, grid_y, &p);
  } else if (src_code == GRAY_32F && dst_code == GRAY_8U) {
    // The field order follows the struct, and this one differs from CopyToFloatParams by the
    // offset and scale before the two addresses. They are narrowed from double to float here.
    CopyToByteParams p{pitchOf(src_code, src, src_size),
                       pitchOf(dst_code, dst, dst_size),
                       src_roi.x(),
                       src_roi.y(),
                       src_roi.cols(),
                       src_roi.rows(),
                       dst_pos[0],
                       dst_pos[1],
                       static_cast<float>(offset),
                       static_cast<float>(scale),
                       deviceAddressOf(src),
                       deviceAddressOf(dst)};
    launchEntry("copy_GRAY_32F_to_GRAY_8U", 16, 16, grid_x, grid_y, &p);
  } else {
    bytesPerPixel(src_code);
    bytesPerPixel(dst_code);
    unsupportedCombination();
  }
}

void ImageKernel::copyChannels2(const iVector2& src_size, ImageCode src_code,
                                const MemoryBlock& src, unsigned char channel1,
                                const iVector2& dst1_size, ImageCode dst1_code,
                                unsigned char dst1_channel, MemoryBlock& dst1,
                                unsigned char channel2, const iVector2& dst2_size,
                                ImageCode dst2_code, unsigned char dst2_channel, MemoryBlock& dst2)
{
  // Covers the whole source and writes both destinations from their top-left corner.
  copyChannels2(src_size, src_code, src, iRect2D(iVector2(0, 0), src_size), channel1, dst1_size,
                dst1_code, dst1_channel, dst1, iVector2(0, 0), channel2, dst2_size, dst2_code,
                dst2_channel, dst2, iVector2(0, 0));
}

// Splits two channels of an RGB image into two gray images with one launch. The destination
// channel arguments are unnamed and unused, because a GRAY_8U destination has only one channel.
// The two destinations have their own pitch and position but share the region's size.
void ImageKernel::copyChannels2(const iVector2& src_size, ImageCode src_code,
                                const MemoryBlock& src, const iRect2D& src_roi,
                                unsigned char channel1, const iVector2& dst1_size,
                                ImageCode dst1_code, unsigned char, MemoryBlock& dst1,
                                const iVector2& dst1_pos, unsigned char channel2,
                                const iVector2& dst2_size, ImageCode dst2_code, unsigned char,
                                MemoryBlock& dst2, const iVector2& dst2_pos)
{
  if (src_roi.area() <= 0)
    return;
  if (!isRgb(src_code) || dst1_code != GRAY_8U || dst2_code != GRAY_8U)
    unsupportedCombination();
  const Device::Lock lock(device());
  // The pitches are in bytes, as an RGB row need not hold a whole number of three-byte pixels.
  CopyRgbChannels2Params p{bytePitchOf(src_code, src, src_size),
                           bytePitchOf(dst1_code, dst1, dst1_size),
                           bytePitchOf(dst2_code, dst2, dst2_size),
                           channel1,
                           channel2,
                           src_roi.x(),
                           src_roi.y(),
                           src_roi.cols(),
                           src_roi.rows(),
                           dst1_pos[0],
                           dst1_pos[1],
                           dst2_pos[0],
                           dst2_pos[1],
                           deviceAddressOf(src),
                           deviceAddressOf(dst1),
                           deviceAddressOf(dst2)};
  launchChannelCopy("copy_channel_RGB_24U_GRAY_8U_X2", src_roi, &p);
}

void ImageKernel::copyChannelFromArray(const iVector2& src_size, ImageCode src_code,
                                       unsigned char src_channel, ::platform::gpu::CUarray src,
                                       const iVector2& dst_size, ImageCode dst_code,
                                       unsigned char dst_channel, MemoryBlock& dst)
{
  copyChannelFromArray(src_size, src_code, src_channel, src, iRect2D(iVector2(0, 0), src_size),
                       dst_size, dst_code, dst_channel, dst, iVector2(0, 0));
}

// Reads the source through a texture object made from the CUDA array. No source pitch is passed,
// and the source size is unused: it only serves the overload above to build its region. The
// destination channel is ignored, as the destination is GRAY_8U.
void ImageKernel::copyChannelFromArray(const iVector2&, ImageCode src_code,
                                       unsigned char src_channel, ::platform::gpu::CUarray src,
                                       const iRect2D& src_roi, const iVector2& dst_size,
                                       ImageCode dst_code, unsigned char, MemoryBlock& dst,
                                       const iVector2& dst_pos)
{
  if (src_roi.area() <= 0)
    return;
  if (!isRgb(src_code) || dst_code != GRAY_8U)
    unsupportedCombination();
  const Device::Lock lock(device());
  // The texture object lives for the launch, which waits for the GPU.
  const detail::TextureObject texture(src);
  CopyArrayChannelParams p{bytePitchOf(dst_code, dst, dst_size),
                           src_channel,
                           dst_pos[0],
                           dst_pos[1],
                           src_roi.x(),
                           src_roi.y(),
                           src_roi.cols(),
                           src_roi.rows(),
                           deviceAddressOf(dst),
                           texture.handle()};
  launchChannelCopy("copy_channel_tex_RGB_24U_ptr_GRAY_8U", src_roi, &p);
}

void ImageKernel::copyChannel(const iVector2& src_size, ImageCode src_code,
                              unsigned char src_channel, const MemoryBlock& src,
                              const iVector2& dst_size, ImageCode dst_code,
                              unsigned char dst_channel, MemoryBlock& dst)
{
  copyChannel(src_size, src_code, src_channel, src, iRect2D(iVector2(0, 0), src_size), dst_size,
              dst_code, dst_channel, dst, iVector2(0, 0));
}

// Copies one 8-bit channel between images, through a dedicated entry for RGB to gray and a general
// one for the other supported pairs. That general entry gets both channel counts, which it needs
// to step from pixel to pixel.
void ImageKernel::copyChannel(const iVector2& src_size, ImageCode src_code,
                              unsigned char src_channel, const MemoryBlock& src,
                              const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                              unsigned char dst_channel, MemoryBlock& dst, const iVector2& dst_pos)
{
  if (src_roi.area() <= 0)
    return;
  const int src_channels = channelCount(src_code);
  const int dst_channels = channelCount(dst_code);
  // BGR and RGB may be mixed, and so may BGRA and ARGB, but a three-channel image pairs with a
  // four-channel one in neither direction. A gray image on either side goes with any 8-bit format.
  const bool same_family = src_code == dst_code || (isRgb(src_code) && isRgb(dst_code)) ||
                           (isRgba(src_code) && isRgba(dst_code));
  const bool supported = src_channels != 0 && dst_channels != 0 &&
                         (same_family || src_code == GRAY_8U || dst_code == GRAY_8U);
  if (!supported)
    unsupportedCombination();
  const Device::Lock lock(device());
  // `dst_channel` is not passed on this way, since the gray destination has a single channel.
  if (src_channels == 3 && dst_code == GRAY_8U) {
    CopyRgbChannelParams p{bytePitchOf(src_code, src, src_size),
                           bytePitchOf(dst_code, dst, dst_size),
                           src_channel,
                           dst_pos[0],
                           dst_pos[1],
                           src_roi.x(),
                           src_roi.y(),
                           src_roi.cols(),
                           src_roi.rows(),
                           deviceAddressOf(src),
                           deviceAddressOf(dst)};
    launchChannelCopy("copy_channel_RGB_24U_GRAY_8U", src_roi, &p);
    return;
  }
  CopyChannelParams p{bytePitchOf(src_code, src, src_size),
                      bytePitchOf(dst_code, dst, dst_size),
                      src_channel,
                      dst_channel,
                      dst_pos[0],
                      dst_pos[1],
                      src_channels,
                      dst_channels,
                      src_roi.x(),
                      src_roi.y(),
                      src_roi.cols(),
                      src_roi.rows(),
                      deviceAddressOf(src),
                      deviceAddressOf(dst)};
  // The threads are spread over columns only; the row count goes in through the parameters. 640
  // columns give blocks of 256 threads and (640 + 255) / 256 = 3 of them, while 100 columns give
  // one block of 100 threads.
  launchEntry("copy_channel_8U_col", static_cast<unsigned>(std::min(src_roi.cols(), 256)), 1,
              static_cast<unsigned>((src_roi.cols() + 255) / 256), 1, &p);
}

// ---- masked copies --------------------------------------------------------------------------

void ImageKernel::copyMasked(const iVector2& size, ImageCode code, const MemoryBlock& src,
                             const MemoryBlock& mask, MemoryBlock& dst, const double& value)
{
  // The mask is taken to have the image's own size and code, so an RGB_24U image needs an RGB_24U
  // mask, with a mask byte for each channel byte.
  copyMasked(size, code, src, iRect2D(iVector2(0, 0), size), size, code, mask, iVector2(0, 0), size,
             code, dst, iVector2(0, 0), value);
}

void ImageKernel::copyMasked(const iVector2& size, ImageCode code, const MemoryBlock& src,
                             const MemoryBlock& mask, MemoryBlock& dst)
{
  copyMasked(size, code, src, iRect2D(iVector2(0, 0), size), size, code, mask, iVector2(0, 0), size,
             code, dst, iVector2(0, 0));
}

namespace {

// A checked and fully prepared masked launch. maskedCall fills it for the two region overloads of
// copyMasked, which then differ only in whether a value is given.
struct MaskedCall
{
  const char* entry;
  CopyMaskedParams params;
  unsigned grid_x;
};

// Does the checks and the choice of entry for both copyMasked overloads, and needs no device lock
// because it launches nothing. An RGB_24U image is treated as a gray one three times as wide: with
// `b` = 3 a region at column 10 with 100 columns becomes byte 30 with 300 bytes. Rows are never
// scaled.
MaskedCall maskedCall(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                      const iRect2D& src_roi, const iVector2& mask_size, ImageCode mask_code,
                      const MemoryBlock& mask, const iVector2& mask_pos, const iVector2& dst_size,
                      ImageCode dst_code, MemoryBlock& dst, const iVector2& dst_pos,
                      bool with_value, double value)
{
  OV_PRECONDITION(src.device->handle() == dst.device->handle());
  // The mask and the destination must have room for the whole region from their positions on.
  OV_PRECONDITION(allBiggerEqual(mask_size - mask_pos, src_roi.size()));
  OV_PRECONDITION(allBiggerEqual(dst_size - dst_pos, src_roi.size()));
  const char* entry = nullptr;
  int b = 1;
  std::int32_t src_pitch = 0, dst_pitch = 0, mask_pitch = 0;
  if (src_code == dst_code && (src_code == GRAY_8U || src_code == RGB_24U)) {
    entry = with_value ? "copy_masked_val_GRAY_8U" : "copy_masked_GRAY_8U";
    b = src_code == RGB_24U ? 3 : 1;
    src_pitch = bytePitchOf(src_code, src, src_size);
    dst_pitch = bytePitchOf(dst_code, dst, dst_size);
    // As bytes, the mask's pixels as wide as the source's.
    mask_pitch =
        b == 3 ? bytePitchOf(mask_code, mask, mask_size) : pitchOf(mask_code, mask, mask_size);
  } else if (src_code == GRAY_32F && mask_code == GRAY_8U && dst_code == GRAY_8U) {
    entry = with_value ? "copy_masked_val_GRAY_32F_GRAY_8U_GRAY_8U"
                       : "copy_masked_GRAY_32F_GRAY_8U_GRAY_8U";
    // These pitches are in pixels, unlike the byte pitches of the branch above: the source has
    // four-byte pixels and the other two images one-byte pixels, so each pitch is counted in its
    // own image's unit.
    src_pitch = pitchOf(src_code, src, src_size);
    dst_pitch = pitchOf(dst_code, dst, dst_size);
    mask_pitch = pitchOf(mask_code, mask, mask_size);
  } else {
    unsupportedCombination();
  }
  // Rounds to the nearest integer, and in the default rounding mode halves go to the even
  // neighbour, so 2.5 becomes 2 and 3.5 becomes 4. The cast to a byte below keeps the low 8 bits:
  // 256 turns into 0 and -1 into 255.
  const double rounded = std::nearbyint(value);
  CopyMaskedParams p{src_pitch,
                     dst_pitch,
                     mask_pitch,
                     src_roi.x() * b,
                     src_roi.y(),
                     src_roi.cols() * b,
                     src_roi.rows(),
                     mask_pos[0] * b,
                     mask_pos[1],
                     dst_pos[0] * b,
                     dst_pos[1],
                     deviceAddressOf(src),
                     deviceAddressOf(mask),
                     deviceAddressOf(dst),
                     static_cast<std::uint8_t>(static_cast<int>(rounded))};
  // `b` is widened first, so the whole product is computed in 64 bits and a large region cannot
  // overflow an int.
  const std::int64_t n = static_cast<std::int64_t>(b) * src_roi.cols() * src_roi.rows();
  // The region is cut into one line of work: four elements per thread, 256 threads per block. An
  // RGB_24U region of 640 x 480 has 921600 bytes, so 230400 threads and 900 blocks. The block size
  // of 256 in the two launches below has to stay equal to the divisor here.
  return {entry, p, static_cast<unsigned>((n / 4 + 255) / 256)};
}

} // namespace

void ImageKernel::copyMasked(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                             const iRect2D& src_roi, const iVector2& mask_size, ImageCode mask_code,
                             const MemoryBlock& mask, const iVector2& mask_pos,
                             const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                             const iVector2& dst_pos, const double& value)
{
  if (src_roi.area() <= 0)
    return;
  MaskedCall call = maskedCall(src_size, src_code, src, src_roi, mask_size, mask_code, mask,
                               mask_pos, dst_size, dst_code, dst, dst_pos, true, value);
  // The lock is taken only after maskedCall has accepted the arguments, so a refused call never
  // makes the context current.
  const Device::Lock lock(device());
  launchEntry(call.entry, 256, 1, call.grid_x, 1, &call.params);
}

void ImageKernel::copyMasked(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                             const iRect2D& src_roi, const iVector2& mask_size, ImageCode mask_code,
                             const MemoryBlock& mask, const iVector2& mask_pos,
                             const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                             const iVector2& dst_pos)
{
  if (src_roi.area() <= 0)
    return;
  MaskedCall call = maskedCall(src_size, src_code, src, src_roi, mask_size, mask_code, mask,
                               mask_pos, dst_size, dst_code, dst, dst_pos, false, 0.0);
  const Device::Lock lock(device());
  launchEntry(call.entry, 256, 1, call.grid_x, 1, &call.params);
}

// ---- transpose, compare, blend, clear -------------------------------------------------------

void ImageKernel::transpose(const std::shared_ptr<AsyncOperation>& stream, const iVector2& src_size,
                            ImageCode src_code, const MemoryBlock& src, const iVector2& dst_size,
                            ImageCode dst_code, MemoryBlock& dst)
{
  // The overload below takes its stream from the kernel, so the caller's stream is swapped in for
  // one call. The old one is put back on success and on an exception alike; otherwise later
  // launches would land on the caller's stream. As the swap changes the kernel itself, other calls
  // on it must not run meanwhile.
  const std::shared_ptr<AsyncOperation> previous = this->stream();
  setStream(stream);
  try {
    transpose(src_size, src_code, src, dst_size, dst_code, dst);
  } catch (...) {
    setStream(previous);
    throw;
  }
  setStream(previous);
}

// Transposes the whole image; there is no region. Source and destination need the same code and
// swapped sizes: a source of 640 x 480 needs a destination of 480 x 640. The integrals below use
// all three supported codes.
void ImageKernel::transpose(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                            const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst)
{
  OV_PRECONDITION(src_code == dst_code);
  OV_PRECONDITION_TEXT(src_size == iVector2(dst_size[1], dst_size[0]),
                       "src_size == ov::image::Size(dst_size[1], dst_size[0])");
  const char* entry = nullptr;
  // Pixels that one thread covers along a side: 4 of one byte, 2 of four bytes or 1 of eight
  // bytes.
  int per_thread = 1;
  if (src_code == GRAY_8U) {
    entry = "transpose_G8U";
    per_thread = 4;
  } else if (src_code == GRAY_32U) {
    entry = "transpose_G32U";
    per_thread = 2;
  } else if (src_code == GRAY_64U) {
    entry = "transpose_G64U";
  } else {
    throw std::runtime_error("Unimplemented pixel format combination.");
  }
  const Device::Lock lock(device());
  TransposeParams p{pitchOf(src_code, src, src_size),
                    pitchOf(dst_code, dst, dst_size),
                    src_size[0],
                    src_size[1],
                    deviceAddressOf(src),
                    deviceAddressOf(dst)};
  // The longer side sets both grid axes, so the grid is square and covers the image before and
  // after the swap. For 640 x 480 that is 10 x 10 blocks for GRAY_8U, 20 x 20 for GRAY_32U and 40
  // x 40 for GRAY_64U.
  const unsigned g =
      static_cast<unsigned>((std::max(src_size[0], src_size[1]) / per_thread + 15) / 16);
  launchEntry(entry, 16, 16, g, g, &p);
}

void ImageKernel::compareEquals(const iVector2& img_size, ImageCode code, MemoryBlock& image,
                                const iRect2D& roi, const double& value)
{
  if (roi.area() <= 0)
    return;
  // Only this in-place overload checks that the region lies inside the image.
  OV_PRECONDITION(roi.isInside(ov::geom::iRect2D(ov::vector::iVector2(0), img_size)));
  OV_PRECONDITION(image.device->handle() == this->device()->handle());
  // The comparison reads from this copy and writes to `image` at the region's own position, so the
  // pixels outside the region are left as they were.
  const MemoryBlock copy_of_image(image);
  compareEquals(img_size, code, copy_of_image, roi, img_size, code, image,
                iVector2(roi.x(), roi.y()), value);
}

void ImageKernel::compareEquals(const iVector2& src_size, ImageCode src_code,
                                const MemoryBlock& src, const iRect2D& src_roi,
                                const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                                const iVector2& dst_pos, const double& value)
{
  if (src_roi.area() <= 0)
    return;
  OV_PRECONDITION(src.device->handle() == dst.device->handle());
  // Just one entry exists, working on bytes. RGB_24U goes through it as a gray image three times
  // as wide, so the three channels are compared separately with the same value.
  if (src_code != dst_code || (src_code != GRAY_8U && src_code != RGB_24U))
    unsupportedCombination();
  const int b = src_code == RGB_24U ? 3 : 1;
  const Device::Lock lock(device());
  // `value` is cut towards zero, so 3.9 compares as 3; copyMasked, in contrast, rounds its value.
  CompareEqualsParams p{bytePitchOf(src_code, src, src_size),
                        bytePitchOf(dst_code, dst, dst_size),
                        src_roi.x() * b,
                        src_roi.y(),
                        src_roi.cols() * b,
                        src_roi.rows(),
                        dst_pos[0] * b,
                        dst_pos[1],
                        static_cast<std::int32_t>(value),
                        deviceAddressOf(dst),
                        deviceAddressOf(src)};
  // The width is in bytes here: 640 RGB columns are 1920 bytes, 480 threads and 30 blocks.
  launchEntry("compare_equals_GRAY_8U_blocks", 16, 16,
              static_cast<unsigned>((src_roi.cols() * b / 4 + 15) / 16),
              static_cast<unsigned>((src_roi.rows() + 15) / 16), &p);
}

// Blends a GRAY_8U region into a GRAY_8U or GRAY_32F destination with one `alpha` for all pixels.
// Pitches are in pixels, which suits both destination codes.
void ImageKernel::addWeighted(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                              const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                              MemoryBlock& dst, const iVector2& dst_pos, float alpha)
{
  if (src_roi.area() <= 0)
    return;
  OV_PRECONDITION(src.device->handle() == dst.device->handle());
  const char* entry = blendEntry(src_code, dst_code, false);
  const Device::Lock lock(device());
  AddWeightedParams p{pitchOf(src_code, src, src_size),
                      pitchOf(dst_code, dst, dst_size),
                      dst_pos[0],
                      dst_pos[1],
                      src_roi.x(),
                      src_roi.y(),
                      src_roi.cols(),
                      src_roi.rows(),
                      deviceAddressOf(src),
                      deviceAddressOf(dst),
                      alpha};
  // A block of 32 x 8 threads spans 128 columns and 8 rows, so a 640 x 480 region takes 5 x 60
  // blocks.
  launchEntry(entry, 32, 8, static_cast<unsigned>((src_roi.cols() / 4 + 31) / 32),
              static_cast<unsigned>((src_roi.rows() + 7) / 8), &p);
}

// Variant with a weight image, which has its own size, pitch and position. It must have the
// source's code, and as blendEntry accepts only a GRAY_8U source, the weights are GRAY_8U too.
void ImageKernel::addWeighted(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                              const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                              MemoryBlock& dst, const iVector2& dst_pos, const iVector2& wht_size,
                              ImageCode wht_code, const MemoryBlock& weight,
                              const iVector2& wht_pos, float alpha)
{
  if (src_roi.area() <= 0)
    return;
  OV_PRECONDITION(src.device->handle() == dst.device->handle() &&
                  src.device->handle() == weight.device->handle());
  OV_PRECONDITION(src_code == wht_code);
  const char* entry = blendEntry(src_code, dst_code, true);
  const Device::Lock lock(device());
  AddWeightedMaskedParams p{pitchOf(src_code, src, src_size),
                            pitchOf(dst_code, dst, dst_size),
                            pitchOf(wht_code, weight, wht_size),
                            src_roi.x(),
                            src_roi.y(),
                            src_roi.cols(),
                            src_roi.rows(),
                            dst_pos[0],
                            dst_pos[1],
                            wht_pos[0],
                            wht_pos[1],
                            deviceAddressOf(src),
                            deviceAddressOf(weight),
                            deviceAddressOf(dst),
                            alpha};
  launchEntry(entry, 32, 8, static_cast<unsigned>((src_roi.cols() / 4 + 31) / 32),
              static_cast<unsigned>((src_roi.rows() + 7) / 8), &p);
}

void ImageKernel::clear(const iVector2& size, ImageCode code, MemoryBlock& img, const iRect2D& roi,
                        const double& value0, const double& value1, const double& value2,
                        const double& value3)
{
  if (roi.area() <= 0)
    return;
  OV_PRECONDITION(img.device->handle() == this->device()->handle());
  // Four values are passed on although only the one-channel format is accepted. The code is tested
  // after the empty-region return, so an empty region with another code does not throw.
  if (code != GRAY_8U)
    throw Exception(String("Unsupported pixel format"), OV_SOURCE_LOCATION());
  const Device::Lock lock(device());
  ClearParams p{pitchOf(code, img, size),
                roi.x(),
                roi.y(),
                roi.cols(),
                roi.rows(),
                {static_cast<float>(value0), static_cast<float>(value1), static_cast<float>(value2),
                 static_cast<float>(value3)},
                deviceAddressOf(img)};
  // The grid is one line of 16 x 16 blocks sized by the region's area and not its shape: 640 x 480
  // is 307200 pixels, 76800 threads at four pixels each, and 300 blocks.
  launchEntry("clear_GRAY_8U", 16, 16, static_cast<unsigned>((roi.area() / 4 + 255) / 256), 1, &p);
}

// ---- statistics -----------------------------------------------------------------------------

void ImageKernel::meanLaunch(const std::shared_ptr<AsyncOperation>& operation, const char* entry,
                             void* params, float* mean, float* sum, float* stddev)
{
  // Shared by both asynchronous mean calls, whose results land in the same three words of
  // `results`. A second launch before the first completes would overwrite them, hence the check.
  // The caller holds the device lock.
  OV_CHECKCONDITION(!*_data->mean_pending);
  Data& d = *_data;
  // Three floats are enough for any call, as one set of results is pending at most; the storage is
  // kept for later calls.
  if (!d.results)
    d.results = std::make_unique<detail::ResultStorage>(device(), 3 * sizeof(float));
  // The entry's words: the sum, the mean, the standard deviation.
  float* const outputs[3] = {sum, mean, stddev};
  auto* words = static_cast<DeviceAddress*>(params); // MeanParams and MeanMaskedParams start so
  // A result that is not wanted gets address 0 in its place. If only the mean is asked for, the
  // words become 0, the address at byte 4, and 0. The order has to match the offsets 0, 4 and 8
  // given to deliver().
  for (unsigned k = 0; k < 3; ++k)
    words[k] = outputs[k] != nullptr ? d.results->address(4u * k) : 0;
  void* arguments[] = {params};
  // A single block handles the region, whatever its size. The flag is raised after this call, so a
  // launch that throws does not block later mean calls.
  launchAsync(getFunction(entry), 32, 16, 1, 1, *operation, arguments, 2048);
  *d.mean_pending = true;
  // The callback holds the shared flag and not the kernel, so it can still run after the kernel is
  // gone. It is added after the flag is raised; the other way round, an early completion could be
  // overwritten and the flag would stay set.
  operation->addCallback([pending = d.mean_pending](AsyncOperation&) { *pending = false; });
  d.results->deliver(*operation, {{sum, 0}, {mean, 4}, {stddev, 8}}, sizeof(float));
}

// Statistics of the pixels selected by a mask. The outputs are filled through the operation, so
// the pointers must stay valid until it completes. If the region is empty or the three pointers
// are null, nothing is launched and nothing is written to the outputs.
void ImageKernel::mean(const std::shared_ptr<AsyncOperation>& operation, const iVector2& size,
                       ImageCode code, const MemoryBlock& image, const iRect2D& roi,
                       const iVector2& mask_size, ImageCode mask_code, const MemoryBlock& mask,
                       const iVector2& mask_pos, float* mean, float* sum, float* stddev)
{
  if (roi.area() <= 0 || (mean == nullptr && sum == nullptr && stddev == nullptr))
    return;
  OV_PRECONDITION(image.device->handle() == this->device()->handle());
  if (code != GRAY_8U)
    throw Exception(String("Unsupported image code!"), OV_SOURCE_LOCATION());
  const Device::Lock lock(device());
  // The three leading zeros are placeholders for the result addresses, which meanLaunch fills in.
  MeanMaskedParams p{{0, 0, 0},
                     pitchOf(code, image, size),
                     pitchOf(mask_code, mask, mask_size),
                     roi.cols(),
                     roi.rows(),
                     roi.x(),
                     roi.y(),
                     mask_pos[0],
                     mask_pos[1],
                     deviceAddressOf(image),
                     deviceAddressOf(mask)};
  meanLaunch(operation, "mean_stddev_masked_GRAY_8U", &p, mean, sum, stddev);
}

// Unmasked form, with the same rules for outputs and empty regions as the masked one.
void ImageKernel::mean(const std::shared_ptr<AsyncOperation>& operation, const iVector2& size,
                       ImageCode code, const MemoryBlock& image, const iRect2D& roi, float* mean,
                       float* sum, float* stddev)
{
  if (roi.area() <= 0 || (mean == nullptr && sum == nullptr && stddev == nullptr))
    return;
  OV_PRECONDITION(image.device->handle() == this->device()->handle());
  if (code != GRAY_8U)
    throw Exception(String("Unsupported image code!"), OV_SOURCE_LOCATION());
  const Device::Lock lock(device());
  MeanParams p{{0, 0, 0},  pitchOf(code, image, size), roi.x(), roi.y(), roi.cols(),
               roi.rows(), deviceAddressOf(image)};
  meanLaunch(operation, "mean_stddev_GRAY_8U", &p, mean, sum, stddev);
}

// Blocking form that runs on the kernel's own stream. Only component 0 of the three vectors is
// written by the GPU; the others stay 0. An empty region yields zeros throughout, because the
// vectors are cleared first.
ov::vector::fVector4 ImageKernel::mean(const iVector2& size, ImageCode code,
                                       const MemoryBlock& image, const iRect2D& roi,
                                       ov::vector::fVector4& sum, ov::vector::fVector4& stddev)
{
  ov::vector::fVector4 result(0.0f);
  sum = ov::vector::fVector4(0.0f);
  stddev = ov::vector::fVector4(0.0f);
  mean(stream(), size, code, image, roi, &result[0], &sum[0], &stddev[0]);
  // The outputs are not complete until the stream is done, and `result` is a local that the
  // delivery writes to, so the wait has to come before the return.
  wait();
  return result;
}

// ---- integrals ------------------------------------------------------------------------------

void ImageKernel::integral(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                           const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                           MemoryBlock& dst, const iVector2& dst_pos, const double& value)
{
  // Two passes of running sums build the integral. The entries sum down columns, so the source is
  // transposed for the sums along its rows and the result is transposed back for the sums down its
  // columns. Pixels 1 2 over 3 4 become 1 3 over 3 7, and then 1 3 over 4 10.
  if (src_roi.area() <= 0)
    return;
  OV_PRECONDITION(src_code == ov::image::GRAY_8U);
  OV_PRECONDITION(dst_code == ov::image::GRAY_32U);
  OV_PRECONDITION(src.device->handle() == this->device()->handle());
  OV_PRECONDITION(src.device->handle() == dst.device->handle());
  const DevicePtr& dev = device();
  // transpose() and other calls made below lock the same device again. Such locks nest on one
  // thread, and this outermost one keeps the context current for the whole sequence.
  const Device::Lock lock(dev);
  const iVector2 transposed(src_size[1], src_size[0]);
  const auto cols = static_cast<std::size_t>(src_size[0]);
  const auto rows = static_cast<std::size_t>(src_size[1]);
  // The transposed source, its running sums, and those sums transposed back.
  MemoryBlock a(dev, rows, cols, 4);
  // The row length is given in bytes, with four bytes per sum. For a source of 640 x 480 the
  // blocks are `a` with 640 rows of 480 bytes, `b` with 640 rows of 1920 bytes and `c` with 480
  // rows of 2560 bytes.
  MemoryBlock b(dev, 4 * rows, cols, 4);
  MemoryBlock c(dev, 4 * cols, rows, 4);
  transpose(src_size, GRAY_8U, src, transposed, GRAY_8U, a);
  {
    const std::int32_t pass_width = src_roi.rows();
    // Works on the transposed image, so x and y, and columns and rows, of the region change
    // places. The start value is 0 here; the caller's `value` goes to the second pass alone, or it
    // would enter both passes.
    IntegralColumnsParams p{src_size[0],
                            pitchOf(GRAY_8U, a, transposed),
                            src_size[0],
                            pitchOf(GRAY_32U, b, transposed),
                            src_roi.y(),
                            src_roi.x(),
                            src_roi.rows(),
                            src_roi.cols(),
                            src_roi.y(),
                            src_roi.x(),
                            0u,
                            deviceAddressOf(b),
                            deviceAddressOf(a)};
    // One thread per four columns of the transposed image, at most 256 to a block. A region of 480
    // rows gives one block of 120 threads; 2160 rows give 540 threads, so (540 + 255) / 256 = 3
    // blocks of 256.
    const unsigned block = static_cast<unsigned>(std::clamp(pass_width / 4, 1, 256));
    launchEntry("integral_cols_G8U_G32U", block, 1,
                static_cast<unsigned>((std::max(pass_width / 4, 1) + block - 1) / block), 1, &p);
  }
  transpose(transposed, GRAY_32U, b, src_size, GRAY_32U, c);
  // The second pass reads the region at its usual position in `c` and writes the finished integral
  // at `dst_pos`.
  IntegralColumnsParams p{src_size[0],
                          pitchOf(GRAY_32U, c, src_size),
                          dst_size[0],
                          pitchOf(dst_code, dst, dst_size),
                          src_roi.x(),
                          src_roi.y(),
                          src_roi.cols(),
                          src_roi.rows(),
                          dst_pos[0],
                          dst_pos[1],
                          static_cast<std::uint32_t>(static_cast<std::int32_t>(value)),
                          deviceAddressOf(dst),
                          deviceAddressOf(c)};
  // This entry gets one thread per column: 640 columns make 3 blocks of 256, and 100 columns one
  // block of 100.
  const unsigned block = static_cast<unsigned>(std::clamp(src_roi.cols(), 1, 256));
  launchEntry("integral_cols_G32U_G32U", block, 1,
              static_cast<unsigned>((src_roi.cols() + block - 1) / block), 1, &p);
}

// Computes the integral and the integral of the squares together, in the same scheme as
// integral(): transpose, sum, transpose back, sum. The squares are kept in 64 bits. The
// temporaries stay in Data between calls, so repeated calls on images of one size allocate
// nothing.
void ImageKernel::sqrIntegral(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                              const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                              MemoryBlock& dst, const iVector2& dst_pos,
                              const iVector2& dst_sq_size, ImageCode dst_sq_code,
                              MemoryBlock& dst_sq, const iVector2& dst_sq_pos, const double& value,
                              const double& sq_value)
{
  if (src_roi.area() <= 0)
    return;
  OV_PRECONDITION(src_code == ov::image::GRAY_8U);
  OV_PRECONDITION(dst_code == ov::image::GRAY_32U);
  OV_PRECONDITION(dst_sq_code == ov::image::GRAY_64U);
  OV_PRECONDITION(src.device->handle() == this->device()->handle());
  OV_PRECONDITION(src.device->handle() == dst.device->handle());
  OV_PRECONDITION(src.device->handle() == dst_sq.device->handle());
  const DevicePtr& dev = device();
  const Device::Lock lock(dev);
  // Earlier work of this kernel may still use the temporaries that are about to be overwritten or
  // freed.
  wait();
  Data& d = *_data;
  const auto cols = static_cast<std::size_t>(src_size[0]);
  const auto rows = static_cast<std::size_t>(src_size[1]);
  // Growth in either direction needs new blocks: after a 640 x 480 source, one of 480 x 640 has
  // fewer columns but too many rows.
  if (!d.t8 || src_size[0] > d.temporaries_size[0] || src_size[1] > d.temporaries_size[1]) {
    // The old blocks are released before the new ones are made, so both sets never take up device
    // memory at once.
    d.t8.reset();
    d.o32.reset();
    d.o64.reset();
    d.t32.reset();
    d.t64.reset();
    d.t8 = std::make_shared<MemoryBlock>(dev, rows, cols, 4);
    d.o32 = std::make_shared<MemoryBlock>(dev, 4 * cols, rows, 4);
    d.o64 = std::make_shared<MemoryBlock>(dev, 8 * cols, rows, 8);
    d.t32 = std::make_shared<MemoryBlock>(dev, 4 * rows, cols, 4);
    d.t64 = std::make_shared<MemoryBlock>(dev, 8 * rows, cols, 8);
  }
  // Set on every call, also when the blocks are reused. A smaller image works in larger blocks
  // because pitchOf takes a pitched block's own pitch and not the image's width.
  d.temporaries_size = src_size;
  const iVector2 transposed(src_size[1], src_size[0]);
  transpose(src_size, GRAY_8U, src, transposed, GRAY_8U, *d.t8);
  {
    // As in integral(), the region's axes are swapped and both start values are 0. The position is
    // given three times: for the source, the sums and the sums of squares.
    SqrIntegralFirstParams p{pitchOf(GRAY_8U, *d.t8, transposed),
                             pitchOf(GRAY_32U, *d.t32, transposed),
                             pitchOf(GRAY_64U, *d.t64, transposed),
                             src_roi.y(),
                             src_roi.x(),
                             src_roi.rows(),
                             src_roi.cols(),
                             src_roi.y(),
                             src_roi.x(),
                             src_roi.y(),
                             src_roi.x(),
                             0u,
                             0u,
                             deviceAddressOf(*d.t32),
                             deviceAddressOf(*d.t64),
                             deviceAddressOf(*d.t8)};
    // Here one thread stands for one column of the transposed image, not four as in integral():
    // 480 rows give 2 blocks of 256 threads.
    const unsigned block = static_cast<unsigned>(std::clamp(src_roi.rows(), 1, 256));
    launchEntry("sqr_integral_cols_G8U_G32U_G64U", block, 1,
                static_cast<unsigned>((src_roi.rows() + block - 1) / block), 1, &p);
  }
  transpose(transposed, GRAY_32U, *d.t32, src_size, GRAY_32U, *d.o32);
  transpose(transposed, GRAY_64U, *d.t64, src_size, GRAY_64U, *d.o64);
  // The start values are cut towards zero as signed integers and then reinterpreted as unsigned. A
  // `value` of -1 becomes 4294967295, which acts as minus one in a 32-bit sum that wraps around.
  SqrIntegralSecondParams p{pitchOf(GRAY_32U, *d.o32, src_size),
                            pitchOf(GRAY_64U, *d.o64, src_size),
                            pitchOf(dst_code, dst, dst_size),
                            pitchOf(dst_sq_code, dst_sq, dst_sq_size),
                            src_roi.x(),
                            src_roi.y(),
                            src_roi.cols(),
                            src_roi.rows(),
                            dst_pos[0],
                            dst_pos[1],
                            dst_sq_pos[0],
                            dst_sq_pos[1],
                            static_cast<std::uint32_t>(static_cast<std::int32_t>(value)),
                            static_cast<std::uint64_t>(static_cast<std::int64_t>(sq_value)),
                            deviceAddressOf(dst),
                            deviceAddressOf(dst_sq),
                            deviceAddressOf(*d.o32),
                            deviceAddressOf(*d.o64)};
  const unsigned block = static_cast<unsigned>(std::clamp(src_roi.cols(), 1, 256));
  launchEntry("sqr_integral_cols_G32U_G32U_G64U", block, 1,
              static_cast<unsigned>((src_roi.cols() + block - 1) / block), 1, &p);
}

// Computes a variance image from the two integrals of one source, the plain one and that of the
// squares. The regions give the window positions, one per output pixel, and may lie at different
// places in the two integrals.
void ImageKernel::variance(const iVector2& int_size, ImageCode int_code,
                           const MemoryBlock& integral, const iRect2D& int_roi,
                           const iVector2& int_sq_size, ImageCode int_sq_code,
                           const MemoryBlock& integral_sq, const iRect2D& int_sq_roi,
                           const iVector2& var_size, ImageCode var_code, MemoryBlock& variance,
                           const iVector2& var_pos, const iVector2& window_size)
{
  if (int_roi.area() <= 0)
    return;
  OV_PRECONDITION_TEXT(iRect2D(iVector2(0, 0), int_size).contains(int_roi),
                       "ov::image::Rect(ov::vector::iVector2(0,0), int_size).contains(int_roi)");
  OV_PRECONDITION_TEXT(
      iRect2D(iVector2(0, 0), int_sq_size).contains(int_sq_roi),
      "ov::image::Rect(ov::vector::iVector2(0,0), int_sq_size).contains(int_sq_roi)");
  OV_PRECONDITION(var_code == ov::image::GRAY_32F);
  OV_PRECONDITION(int_code == ov::image::GRAY_32U);
  OV_PRECONDITION(int_sq_code == ov::image::GRAY_64U);
  OV_PRECONDITION(variance.device->handle() == this->device()->handle());
  OV_PRECONDITION(variance.device->handle() == integral.device->handle());
  OV_PRECONDITION(variance.device->handle() == integral_sq.device->handle());
  // Every corner the windows read lies inside both integrals.
  OV_PRECONDITION(window_size[0] > 0 && window_size[1] > 0);
  // A window sum needs the integral one column left of and one row above the window, so a region
  // cannot start at column or row 0. With x = 1, 100 columns and a window 12 wide, columns 0 to
  // 111 are read: the last window starts at 100 and ends at 100 + 12 - 1 = 111.
  const iRect2D access(int_roi.x() - 1, int_roi.y() - 1, int_roi.cols() + window_size[0],
                       int_roi.rows() + window_size[1]);
  // Uses the size of `int_roi` on purpose: the kernel gets only the position of `int_sq_roi`, so
  // that region's own size does not decide what is read.
  const iRect2D sq_access(int_sq_roi.x() - 1, int_sq_roi.y() - 1, int_roi.cols() + window_size[0],
                          int_roi.rows() + window_size[1]);
  OV_PRECONDITION(iRect2D(iVector2(0, 0), int_size).contains(access));
  OV_PRECONDITION(iRect2D(iVector2(0, 0), int_sq_size).contains(sq_access));
  const Device::Lock lock(device());
  VarianceParams p{pitchOf(int_code, integral, int_size),
                   pitchOf(int_sq_code, integral_sq, int_sq_size),
                   pitchOf(var_code, variance, var_size),
                   int_roi.cols(),
                   int_roi.rows(),
                   int_roi.x(),
                   int_roi.y(),
                   int_sq_roi.x(),
                   int_sq_roi.y(),
                   var_pos[0],
                   var_pos[1],
                   window_size[0],
                   window_size[1],
                   deviceAddressOf(integral),
                   deviceAddressOf(integral_sq),
                   deviceAddressOf(variance)};
  // One thread per output pixel: a 100 x 50 region takes 7 x 4 blocks of 16 x 16.
  launchEntry("variance_G32U_G64U_G32F_12", 16, 16,
              static_cast<unsigned>((int_roi.cols() + 15) / 16),
              static_cast<unsigned>((int_roi.rows() + 15) / 16), &p);
}

void ImageKernel::scale(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                        const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                        MemoryBlock& dst, const iRect2D& dst_roi, float factor)
{
  // The two empty regions are treated differently: an empty source is an error, as there would be
  // nothing to sample, while an empty destination returns quietly further down, after the codes
  // have been checked.
  OV_PRECONDITION(src_roi.area() > 0);
  OV_PRECONDITION(src_code == dst_code);
  const char* entry = nullptr;
  if (src_code == GRAY_8U)
    entry = "scale_image_GRAY_8U";
  else if (src_code == GRAY_32U)
    entry = "scale_image_GRAY_32U";
  else if (src_code == GRAY_64U)
    entry = "scale_image_GRAY_64U";
  else
    throw std::runtime_error("Not yet implemented!");
  if (dst_roi.area() <= 0)
    return;
  const Device::Lock lock(device());
  // Image sizes are passed beside the regions and pitches, for source and destination alike.
  ScaleParams p{src_size[0],
                src_size[1],
                pitchOf(src_code, src, src_size),
                src_roi.x(),
                src_roi.y(),
                src_roi.cols(),
                src_roi.rows(),
                dst_size[0],
                dst_size[1],
                pitchOf(dst_code, dst, dst_size),
                dst_roi.x(),
                dst_roi.y(),
                dst_roi.cols(),
                dst_roi.rows(),
                deviceAddressOf(dst),
                factor,
                deviceAddressOf(src)};
  // The grid follows the destination region, whatever the source's size. A GRAY_8U thread covers
  // four pixels, the wider formats one each: 640 x 480 gives 10 x 30 blocks for GRAY_8U and 40 x
  // 30 for the other two.
  const int w = src_code == GRAY_8U ? dst_roi.cols() / 4 : dst_roi.cols();
  launchEntry(entry, 16, 16, static_cast<unsigned>((w + 15) / 16),
              static_cast<unsigned>((dst_roi.rows() + 15) / 16), &p);
}

} // namespace ov::cuda
