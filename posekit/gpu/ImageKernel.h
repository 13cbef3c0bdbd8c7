#pragma once
// Image operations on device images: copies with pixel-format conversion,
// channel copies, masked copies, transposition, comparison with a value,
// weighted accumulation, clearing, mean and standard deviation, integral and
// squared-integral images and the window variance computed from them.
//
// A device image is passed as three arguments: its size (columns, rows), its
// image code and the memory block of its pixels. Regions are rectangles of the
// image they apply to, positions lie in the destination. An empty region makes
// an operation return at once without checking anything. Every operation waits
// for the GPU, except mean, whose results arrive when the given operation
// completes.
//
// One thread uses a kernel at a time.

#include "posekit/gpu/Kernel.h"
#include "posekit/image/ImageCode.h"
#include "posekit/numerics/IRect2D.h"
#include "posekit/numerics/Vector.h"

#include <memory>

namespace ov::cuda {

class ImageKernel : public Kernel
{
public:
  using iVector2 = ov::vector::iVector2;
  using iRect2D = ov::geom::iRect2D;
  using ImageCode = ov::image::ImageCode;

  explicit ImageKernel(const DevicePtr& device);
  /// Waits for the kernel's operation and frees the result storage and temporaries.
  ~ImageKernel() override;

  /// The whole image into one of the same size and code.
  virtual void copy(const iVector2& size, ImageCode code, const MemoryBlock& src, MemoryBlock& dst);
  virtual void copy(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                    const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                    const double& offset, const double& scale);
  /// Equal codes: a 2D copy of the driver. GRAY_8U to GRAY_32F copies the value;
  /// GRAY_32F to GRAY_8U takes value x scale + offset, rounded and saturated.
  /// requires: "src.device->handle() == dst.device->handle()"; other code pairs
  /// throw std::runtime_error "Unsupported image code combination!".
  virtual void copy(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                    const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                    MemoryBlock& dst, const iVector2& dst_pos, const double& offset,
                    const double& scale);

  /// Channel 1 and channel 2 of a BGR_24U or RGB_24U source into two GRAY_8U images.
  virtual void copyChannels2(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                             unsigned char channel1, const iVector2& dst1_size, ImageCode dst1_code,
                             unsigned char dst1_channel, MemoryBlock& dst1, unsigned char channel2,
                             const iVector2& dst2_size, ImageCode dst2_code,
                             unsigned char dst2_channel, MemoryBlock& dst2);
  virtual void copyChannels2(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                             const iRect2D& src_roi, unsigned char channel1,
                             const iVector2& dst1_size, ImageCode dst1_code,
                             unsigned char dst1_channel, MemoryBlock& dst1,
                             const iVector2& dst1_pos, unsigned char channel2,
                             const iVector2& dst2_size, ImageCode dst2_code,
                             unsigned char dst2_channel, MemoryBlock& dst2,
                             const iVector2& dst2_pos);

  virtual void copyChannelFromArray(const iVector2& src_size, ImageCode src_code,
                                    unsigned char src_channel, ::platform::gpu::CUarray src,
                                    const iVector2& dst_size, ImageCode dst_code,
                                    unsigned char dst_channel, MemoryBlock& dst);
  /// One channel of a CUDA array (four 8-bit channels a texel, as mapped from an
  /// OpenGL texture) into a GRAY_8U image, read through a texture object with
  /// clamped addressing and point sampling that lives for the call; the
  /// destination channel is not used. The source code must be BGR_24U or RGB_24U
  /// and the destination GRAY_8U, else std::runtime_error "Unsupported image code
  /// combination!".
  virtual void copyChannelFromArray(const iVector2& src_size, ImageCode src_code,
                                    unsigned char src_channel, ::platform::gpu::CUarray src,
                                    const iRect2D& src_roi, const iVector2& dst_size,
                                    ImageCode dst_code, unsigned char dst_channel, MemoryBlock& dst,
                                    const iVector2& dst_pos);

  virtual void copyChannel(const iVector2& src_size, ImageCode src_code, unsigned char src_channel,
                           const MemoryBlock& src, const iVector2& dst_size, ImageCode dst_code,
                           unsigned char dst_channel, MemoryBlock& dst);
  /// One 8-bit channel of every source pixel into one channel of the destination
  /// pixel (1, 3 or 4 interleaved channels).
  virtual void copyChannel(const iVector2& src_size, ImageCode src_code, unsigned char src_channel,
                           const MemoryBlock& src, const iRect2D& src_roi, const iVector2& dst_size,
                           ImageCode dst_code, unsigned char dst_channel, MemoryBlock& dst,
                           const iVector2& dst_pos);

  virtual void copyMasked(const iVector2& size, ImageCode code, const MemoryBlock& src,
                          const MemoryBlock& mask, MemoryBlock& dst, const double& value);
  /// Where the mask equals the value (rounded half to even), the destination
  /// takes the source pixel.
  virtual void copyMasked(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                          const iRect2D& src_roi, const iVector2& mask_size, ImageCode mask_code,
                          const MemoryBlock& mask, const iVector2& mask_pos,
                          const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                          const iVector2& dst_pos, const double& value);
  virtual void copyMasked(const iVector2& size, ImageCode code, const MemoryBlock& src,
                          const MemoryBlock& mask, MemoryBlock& dst);
  /// Where the mask is not 0, the destination takes the source pixel.
  virtual void copyMasked(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                          const iRect2D& src_roi, const iVector2& mask_size, ImageCode mask_code,
                          const MemoryBlock& mask, const iVector2& mask_pos,
                          const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst,
                          const iVector2& dst_pos);

  /// As the next form, on `stream` in place of the kernel's operation.
  virtual void transpose(const std::shared_ptr<AsyncOperation>& stream, const iVector2& src_size,
                         ImageCode src_code, const MemoryBlock& src, const iVector2& dst_size,
                         ImageCode dst_code, MemoryBlock& dst);
  /// GRAY_8U, GRAY_32U or GRAY_64U.
  virtual void transpose(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                         const iVector2& dst_size, ImageCode dst_code, MemoryBlock& dst);

  /// In place: 255 where the pixel equals the value, else 0.
  virtual void compareEquals(const iVector2& size, ImageCode code, MemoryBlock& image,
                             const iRect2D& roi, const double& value);
  virtual void compareEquals(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                             const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                             MemoryBlock& dst, const iVector2& dst_pos, const double& value);

  /// dst = (1 - alpha) dst + alpha src.
  virtual void addWeighted(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                           const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                           MemoryBlock& dst, const iVector2& dst_pos, float alpha);
  /// With the rate alpha x weight / 256.
  virtual void addWeighted(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                           const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                           MemoryBlock& dst, const iVector2& dst_pos, const iVector2& wht_size,
                           ImageCode wht_code, const MemoryBlock& weight, const iVector2& wht_pos,
                           float alpha);

  /// The region of a GRAY_8U image takes value0 (rounded and saturated).
  virtual void clear(const iVector2& size, ImageCode code, MemoryBlock& img, const iRect2D& roi,
                     const double& value0, const double& value1, const double& value2,
                     const double& value3);

  /// The sum, mean and standard deviation of the pixels whose mask is not 0,
  /// launched on `operation`; each output that is not null receives its value
  /// when that operation completes, and must stay valid until then. A second
  /// call before the first one's operation completed fails a check condition.
  virtual void mean(const std::shared_ptr<AsyncOperation>& operation, const iVector2& size,
                    ImageCode code, const MemoryBlock& image, const iRect2D& roi,
                    const iVector2& mask_size, ImageCode mask_code, const MemoryBlock& mask,
                    const iVector2& mask_pos, float* mean, float* sum, float* stddev);
  virtual void mean(const std::shared_ptr<AsyncOperation>& operation, const iVector2& size,
                    ImageCode code, const MemoryBlock& image, const iRect2D& roi, float* mean,
                    float* sum, float* stddev);
  /// On the kernel's own operation, waiting: returns the mean in element 0;
  /// the sum and the standard deviation go to element 0 of the given vectors.
  virtual ov::vector::fVector4 mean(const iVector2& size, ImageCode code, const MemoryBlock& image,
                                    const iRect2D& roi, ov::vector::fVector4& sum,
                                    ov::vector::fVector4& stddev);

  /// The inclusive integral of the region (each entry the sum of the region's
  /// pixels above and left of it, itself included) plus `value`, into a GRAY_32U
  /// image at dst_pos.
  virtual void integral(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                        const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                        MemoryBlock& dst, const iVector2& dst_pos, const double& value);
  /// The integral (GRAY_32U) and the integral of squares (GRAY_64U) of the region.
  virtual void sqrIntegral(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                           const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                           MemoryBlock& dst, const iVector2& dst_pos, const iVector2& dst_sq_size,
                           ImageCode dst_sq_code, MemoryBlock& dst_sq, const iVector2& dst_sq_pos,
                           const double& value, const double& sq_value);
  /// For each position p of int_roi, the variance of the window of window_size
  /// pixels whose integral corners are p - (1, 1) and p - (1, 1) + window_size
  /// (the CPU window-variance rule), into a GRAY_32F image at var_pos. The
  /// squared integral's region starts at int_sq_roi's position.
  virtual void variance(const iVector2& int_size, ImageCode int_code, const MemoryBlock& integral,
                        const iRect2D& int_roi, const iVector2& int_sq_size, ImageCode int_sq_code,
                        const MemoryBlock& integral_sq, const iRect2D& int_sq_roi,
                        const iVector2& var_size, ImageCode var_code, MemoryBlock& variance,
                        const iVector2& var_pos, const iVector2& window_size);

  /// The source region resampled into the destination region: bilinear
  /// between pixel centres (point sampling for GRAY_64U), the source read with
  /// clamping, times the factor. GRAY_8U, GRAY_32U or GRAY_64U, else
  /// std::runtime_error "Not yet implemented!".
  /// requires: "src_roi.area() > 0", "src_code == dst_code".
  virtual void scale(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                     const iRect2D& src_roi, const iVector2& dst_size, ImageCode dst_code,
                     MemoryBlock& dst, const iRect2D& dst_roi, float factor);

private:
  void launchEntry(const char* entry, unsigned block_x, unsigned block_y, unsigned grid_x,
                   unsigned grid_y, void* params, unsigned shared_memory_bytes = 0);
  /// The channel copies' shape: blocks of 32 x 8 threads, four pixels a thread.
  void launchChannelCopy(const char* entry, const iRect2D& roi, void* params);
  void meanLaunch(const std::shared_ptr<AsyncOperation>& operation, const char* entry, void* params,
                  float* mean, float* sum, float* stddev);

  struct Data;
  std::shared_ptr<Data> _data;
};

} // namespace ov::cuda
