/*
 * Matches 8-bit grey template regions against search regions by normalised cross-correlation on
 * the GPU. The multi-feature path sizes the result storages, launches a grid as wide as the
 * feature count and adds a callback that turns the raw device output into NccData entries. The
 * three ncc2 overloads stack: one uploads centres taken from the results, the next supplies the
 * kernel's own stream and waits, and the last does the work. The separate ncc writes a whole score
 * map for one pair of rectangles and reports a status code.
 */
#include "posekit/gpu/NccKernel.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/foundation/DestructorLogging.h"
#include "posekit/foundation/InternalException.h"
#include "posekit/foundation/PreconditionText.h"
#include "posekit/gpu/BitsPerPixel.h"
#include "posekit/gpu/detail/ResultStorage.h"
#include "posekit/gpu/kernels/NccKernelParams.h"

#include <cmath>

namespace ov::cuda {

using namespace ov::cuda::kernels;
using namespace ov::image;
using detail::ResultStorage;
using ov::geom::iRect2D;
using ov::string::String;
using ov::vector::dVector2;
using ov::vector::iVector2;

namespace {

// Optional blocks go to the device as address 0 when absent.
std::uint64_t deviceAddressOrZero(const MemoryBlock* block)
{
  return block != nullptr ? static_cast<std::uint64_t>(block->ptr()) : 0;
}

// A linear block has no pitch of its own, so its rows are taken as packed: one byte per pixel
// makes the image width the row length in bytes.
std::int32_t bytePitchOf(const MemoryBlock& block, const iVector2& size)
{
  return block.rows != 0 ? static_cast<std::int32_t>(block.pitch()) : size[0];
}

/// Grown to hold `bytes`, never shrunk.
void grow(std::unique_ptr<ResultStorage>& storage, const DevicePtr& device, std::size_t bytes)
{
  // A replaced storage loses its contents and its address, so growing has to come before address()
  // is read for the parameters, and no running launch may still use the old one.
  if (!storage || storage->bytes() < bytes)
    storage = std::make_unique<ResultStorage>(device, bytes);
}

} // namespace

// Scratch and optional blocks reused from call to call. Held by shared pointer so that a callback
// still pending on another operation keeps them alive after the kernel is gone.
struct NccKernel::Data
{
  std::shared_ptr<MemoryBlock> scores, positions, unused_output, template_sums;
  std::unique_ptr<ResultStorage> status, raw_peaks, score, coefficients, offsets;
  std::unique_ptr<ResultStorage> search_centres, template_centres;
};

NccKernel::NccKernel(const DevicePtr& device)
    : Kernel(moduleFileName(String("NccKernel.cubin"), device), device, true),
      _data(std::make_shared<Data>())
{
}

NccKernel::~NccKernel()
{
  try {
    wait();
  } catch (const ov::exception::InternalException& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  } catch (const std::exception& e) {
    ov::exception::detail::logDestructorException(e, OV_SOURCE_LOCATION());
  }
}

// Takes effect at the next ncc2 launch, which passes the block's address to the device; a null
// pointer switches it off. The same holds for the positions and template sums below.
void NccKernel::setScores(const std::shared_ptr<MemoryBlock>& block)
{
  _data->scores = block;
}

void NccKernel::setPositions(const std::shared_ptr<MemoryBlock>& block)
{
  _data->positions = block;
}

void NccKernel::setTemplateSums(const std::shared_ptr<MemoryBlock>& block)
{
  _data->template_sums = block;
}

// Returns after queueing; scores, peaks and final status appear in `results` when the callback has
// run. The result storages are common to all calls on this kernel, so one call's output must be
// read out before another launch overwrites it.
void NccKernel::ncc2(const std::shared_ptr<AsyncOperation>& operation, const iVector2& src_size,
                     ImageCode src_code, const MemoryBlock& src, const iVector2& tpl_size,
                     ImageCode tpl_code, const MemoryBlock& tpl, std::uint32_t feature_count,
                     const MemoryBlock* index, const MemoryBlock& search_centres,
                     const iVector2& search_size, const MemoryBlock& template_centres,
                     const iVector2& template_size, const NccResults& results, bool subpixel)
{
  // Checked before the early return, so a call with no features still needs an empty result list.
  OV_PRECONDITION(results->size() == feature_count);
  if (feature_count == 0)
    return;
  OV_PRECONDITION(src.rows != 0);
  OV_PRECONDITION(tpl.rows != 0);
  OV_PRECONDITION(src_code == ov::image::GRAY_8U);
  OV_PRECONDITION(tpl_code == ov::image::GRAY_8U);
  for (NccData& r : *results) {
    // The integer rectangle's centre: its corner rounded half to even, plus (s - 1) / 2.
    for (unsigned k = 0; k < 2; ++k) {
      // For size 16, half is 7.5. A centre of 100.3 gives a corner of 92.8, rounded to 93, a
      // rectangle centre of 100.5 and an offset of -0.2. A centre of 100 gives 92.5, which rounds
      // to the even 92, and an offset of 0.5.
      const double half = (template_size[k] - 1) / 2.0;
      const double corner = std::nearbyint(r.template_centre[k] - half);
      r.template_offset[k] = r.template_centre[k] - (corner + half);
    }
    r.status = 0;
  }
  Data& d = *_data;
  const DevicePtr& dev = device();
  const Device::Lock lock(dev);
  const std::size_t n = feature_count;
  // Bytes per feature: a 32-bit status, two floats for the peak and one for the score; with
  // subpixel also six floats of coefficients and two of offset.
  grow(d.status, dev, 4 * n);
  grow(d.raw_peaks, dev, 8 * n);
  grow(d.score, dev, 4 * n);
  if (subpixel) {
    grow(d.coefficients, dev, 24 * n);
    grow(d.offsets, dev, 8 * n);
  }
  // Filled by position, so the order must follow NccMultiParams exactly. Without subpixel the
  // offset and coefficient addresses are 0, since their storages may not exist.
  NccMultiParams p{bytePitchOf(src, src_size),
                   src_size[1],
                   search_size[0],
                   search_size[1],
                   bytePitchOf(tpl, tpl_size),
                   tpl_size[1],
                   template_size[0],
                   template_size[1],
                   deviceAddressOrZero(&search_centres),
                   deviceAddressOrZero(&template_centres),
                   deviceAddressOrZero(index),
                   d.raw_peaks->address(),
                   subpixel ? d.offsets->address() : 0,
                   d.score->address(),
                   subpixel ? d.coefficients->address() : 0,
                   d.status->address(),
                   deviceAddressOrZero(d.unused_output.get()),
                   deviceAddressOrZero(d.template_sums.get()),
                   deviceAddressOrZero(d.positions.get()),
                   deviceAddressOrZero(d.scores.get()),
                   deviceAddressOrZero(&src),
                   deviceAddressOrZero(&tpl),
                   src_size[0],
                   tpl_size[0]};
  void* arguments[] = {&p};
  // One block of 32 x 16 = 512 threads per feature.
  launchAsync(getFunction("NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F_2D"), 32, 16,
              feature_count, 1, *operation, arguments, kNccSharedBytes);
  // The post-processing, once the operation is complete.
  operation->addCallback([data = _data, results, subpixel, n](AsyncOperation&) {
    // read() takes no length, so the host buffers match the whole storage, which may be larger
    // than this call needs. After a call with 100 features, one with 10 still reads 400 status
    // bytes and uses the first 40.
    std::vector<std::int32_t> status(data->status->bytes() / 4);
    std::vector<float> raw(data->raw_peaks->bytes() / 4), score(data->score->bytes() / 4);
    std::vector<float> coefficients, offsets;
    data->status->read(status.data());
    data->raw_peaks->read(raw.data());
    data->score->read(score.data());
    if (subpixel) {
      coefficients.resize(data->coefficients->bytes() / 4);
      offsets.resize(data->offsets->bytes() / 4);
      data->coefficients->read(coefficients.data());
      data->offsets->read(offsets.data());
    }
    for (std::size_t i = 0; i < n; ++i) {
      NccData& r = (*results)[i];
      r.score = score[i];
      r.raw_peak = dVector2(raw[2 * i], raw[2 * i + 1]);
      r.peak = r.raw_peak;
      if (subpixel) {
        r.subpixel_offset = dVector2(offsets[2 * i], offsets[2 * i + 1]);
        // Six values per feature: feature 2 uses entries 12 to 17.
        std::vector<double> c(coefficients.begin() + static_cast<std::ptrdiff_t>(6 * i),
                              coefficients.begin() + static_cast<std::ptrdiff_t>(6 * i + 6));
        const double px = r.raw_peak[0], py = r.raw_peak[1];
        // The fit c0 x² + c1 xy + c2 y² + c3 x + c4 y + c5 is relative to the raw peak; these
        // lines shift it to the peak's own coordinate system. The constant goes first because it
        // needs the old c3 and c4. With (-1, 0, -1, 0, 0, 1) and a peak at (3, 2), c5 becomes -12,
        // c3 becomes 6 and c4 becomes 4, and the polynomial at (3, 2) is still 1.
        c[5] += c[0] * px * px + c[1] * px * py + c[2] * py * py - c[3] * px - c[4] * py;
        c[3] -= 2 * c[0] * px + c[1] * py;
        c[4] -= 2 * c[2] * py + c[1] * px;
        r.coefficients = c;
        r.peak = r.raw_peak + r.subpixel_offset;
      }
      // Success is device status 2 with subpixel and 1 without; anything else becomes 3. Score and
      // peak are filled in either way, so callers must look at the status first.
      r.status = status[i] == (subpixel ? 2 : 1) ? 0 : 3;
    }
  });
}

void NccKernel::ncc2(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                     const iVector2& tpl_size, ImageCode tpl_code, const MemoryBlock& tpl,
                     std::uint32_t feature_count, const MemoryBlock* index,
                     const MemoryBlock& search_centres, const iVector2& search_size,
                     const MemoryBlock& template_centres, const iVector2& template_size,
                     const NccResults& results, bool subpixel)
{
  ncc2(stream(), src_size, src_code, src, tpl_size, tpl_code, tpl, feature_count, index,
       search_centres, search_size, template_centres, template_size, results, subpixel);
  // Needed by the overload below as well, which relies on the launch being over when this returns.
  wait();
}

// Takes the centres from `results` themselves, narrowed to float and stored as x, y pairs.
void NccKernel::ncc2(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                     const iVector2& search_size, const iVector2& tpl_size, ImageCode tpl_code,
                     const MemoryBlock& tpl, const iVector2& template_size,
                     const NccResults& results, bool subpixel)
{
  const std::size_t n = results->size();
  if (n == 0)
    return;
  Data& d = *_data;
  grow(d.search_centres, device(), 8 * n);
  grow(d.template_centres, device(), 8 * n);
  // write() takes no length either, so the vectors cover the full storage, with zeros past the n
  // pairs in use.
  std::vector<float> sc(d.search_centres->bytes() / 4, 0.0f),
      tc(d.template_centres->bytes() / 4, 0.0f);
  for (std::size_t i = 0; i < n; ++i) {
    sc[2 * i] = static_cast<float>((*results)[i].search_centre[0]);
    sc[2 * i + 1] = static_cast<float>((*results)[i].search_centre[1]);
    tc[2 * i] = static_cast<float>((*results)[i].template_centre[0]);
    tc[2 * i + 1] = static_cast<float>((*results)[i].template_centre[1]);
  }
  {
    const Device::Lock lock(device());
    d.search_centres->write(sc.data());
    d.template_centres->write(tc.data());
  }
  // External views of the first 8 * n bytes: they end with this call and free nothing, as the
  // storages own the memory.
  const MemoryBlock search(d.search_centres->address(), 8 * n, device(), true);
  const MemoryBlock templates(d.template_centres->address(), 8 * n, device(), true);
  ncc2(src_size, src_code, src, tpl_size, tpl_code, tpl, static_cast<std::uint32_t>(n), nullptr,
       search, search_size, templates, template_size, results, subpixel);
}

// Returns 0 on success, 1 when a rectangle leaves its image and 2 when the device sets its flag to
// -1. A template rectangle larger than the search rectangle breaks a precondition instead.
int NccKernel::ncc(const iVector2& src_size, ImageCode src_code, const MemoryBlock& src,
                   const iRect2D& src_roi, const iVector2& tpl_size, ImageCode tpl_code,
                   const MemoryBlock& tpl, const iRect2D& tpl_roi, ImageCode dst_code,
                   MemoryBlock& dst)
{
  OV_PRECONDITION(src_code == ov::image::GRAY_8U);
  OV_PRECONDITION(tpl_code == ov::image::GRAY_8U);
  OV_PRECONDITION(dst_code == ov::image::GRAY_32F);
  OV_PRECONDITION_TEXT(
      tpl_roi.cols() <= src_roi.cols() && tpl_roi.rows() <= src_roi.rows(),
      "tpl_roi.width() <= src_roi.width() && tpl_roi.height() <= src_roi.height()");
  if (!src_roi.isInside(iRect2D(iVector2(0, 0), src_size)) ||
      !tpl_roi.isInside(iRect2D(iVector2(0, 0), tpl_size)))
    return 1;
  // One score per placement of the template: a 100 x 80 region with a 16 x 16 template gives 85 x
  // 65.
  const iVector2 dst_size(src_roi.cols() - tpl_roi.cols() + 1, src_roi.rows() - tpl_roi.rows() + 1);
  const std::size_t dst_bytes_per_pixel = 4;
  OV_PRECONDITION(dst_size[0] * dst_size[1] * dst_bytes_per_pixel <= dst.size());
  const Device::Lock lock(device());
  ResultStorage flag(device(), 4);
  const std::int32_t zero = 0;
  // Starts at 0, so a -1 read back later can only come from this launch.
  flag.write(&zero);
  // The destination pitch counts floats, whereas the source and template pitches count bytes.
  NccMapParams p{src_roi.cols(),
                 src_roi.rows(),
                 tpl_roi.cols(),
                 tpl_roi.rows(),
                 bytePitchOf(src, src_size),
                 bytePitchOf(tpl, tpl_size),
                 dst.rows != 0 ? static_cast<std::int32_t>(dst.pitch() / 4) : dst_size[0],
                 src_roi.x(),
                 src_roi.y(),
                 tpl_roi.x(),
                 tpl_roi.y(),
                 static_cast<std::uint64_t>(dst.ptr()),
                 flag.address(),
                 deviceAddressOrZero(&src),
                 deviceAddressOrZero(&tpl)};
  void* arguments[] = {&p};
  // Rounded up to blocks of 256 threads, a thread per placement: 85 x 65 = 5525 placements need 22
  // blocks. The product is widened first so it cannot overflow 32 bits.
  const std::int64_t positions = static_cast<std::int64_t>(dst_size[0]) * dst_size[1];
  // The waiting form is required here, because `flag` is a local storage that the device writes
  // and the next lines read.
  launch(getFunction("NCC_kernel_multi_region_fixed_size_SRC8UI_TPL8UI_DST32F"), 256, 1,
         static_cast<unsigned>((positions + 255) / 256), 1, arguments);
  std::int32_t result = 0;
  flag.read(&result);
  return result == -1 ? 2 : 0;
}

} // namespace ov::cuda
