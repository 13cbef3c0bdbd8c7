/*
 * Manages the pixel memory of an image as a list of planes whose extents follow from the image
 * size and each plane's subsampling. Size, planes and the owner of foreign memory change together:
 * new planes are prepared on a copy and swapped in once nothing can fail any more. Memory is
 * either allocated by the planes or shared from the caller, and setMemory chooses between the two.
 * Construction, destruction, resizing, copying and sharing raise events 0 to 4 in that order of
 * numbering. Resizing and sharing do not adapt the transform chain.
 */
#include "posekit/image/ImageBase.h"

#include "posekit/image/Image.h"
#include "posekit/image/RectangleHomography.h"

#include "posekit/foundation/ContractCheck.h"
#include "posekit/image/ImageEvent.h"
#include "posekit/image/ops/Create.h"

#include <utility>

namespace ov::image {

using ov::vector::iVector2;

ImageBase::ImageBase(ImageCode code, std::int32_t cols, std::int32_t rows,
                     std::int32_t bits_per_pixel,
                     std::span<const detail::ImagePlaneProperties> plane_properties)
    : _code(code), _cols(cols), _rows(rows), _bitsPerPixel(bits_per_pixel),
      _planeProperties(plane_properties)
{
  checkSizePreCondition(code, iVector2(cols, rows));
  // Raised while the plane list is still empty, so a listener can read the code and size here but
  // no plane.
  notifyImageEvent(0);
  _planes.reserve(plane_properties.size());
  for (const detail::ImagePlaneProperties& p : plane_properties)
    _planes.emplace_back(planeExtent(cols, p.xSubsampling), planeExtent(rows, p.ySubsampling), p);
}

ImageBase::~ImageBase()
{
  // The members are still alive in the destructor body, but the derived image part is already
  // gone.
  notifyImageEvent(1);
}

void ImageBase::throwNoPlane(const char* expression)
{
  ov::debug::detail::throwPreconditionFailed(expression, __LINE__, __FILE__,
                                             "ov::image::ImageBase::plane");
}

std::int32_t ImageBase::planeExtent(std::int32_t extent, std::int32_t subsampling) noexcept
{
  // For a subsampling of 2 this rounds up: an extent of 5 gives 2 + 1 = 3, and 4 gives 2. The
  // extent must not be negative, since the unsigned cast would turn it into a huge one; callers
  // check the size first.
  const auto e = static_cast<std::uint32_t>(extent);
  const auto s = static_cast<std::uint32_t>(subsampling);
  return static_cast<std::int32_t>(e / s + e % s);
}

void ImageBase::checkSizePreCondition(ImageCode code, const iVector2& size)
{
  // Zero extents pass, which lets an empty image exist. The parity rules keep chroma samples,
  // shared by pairs of columns and for I420 also of rows, complete.
  OV_PRECONDITION(size[0] >= 0 && size[1] >= 0);
  if (code == YUY2)
    OV_PRECONDITION(size[0] % 2 == 0);
  else if (code == I420)
    OV_PRECONDITION((size[0] % 2 == 0) && (size[1] % 2 == 0));
}

void ImageBase::resize(const iVector2& size)
{
  resizeImpl(size, true);
}

void ImageBase::resizeImpl(const iVector2& size, bool notify)
{
  checkSizePreCondition(_code, size);
  // An unchanged size returns without an event only when the memory is the image's own. A sharing
  // image goes on even at the same size, as resizing is also the way to leave shared memory.
  if (!std::as_const(*this).plane(0u).sharesMemory() && size[0] == _cols && size[1] == _rows)
    return;
  if (_keepsOwnMemory && keepOwnMemory(size)) {
    _cols = size[0];
    _rows = size[1];
    if (notify)
      notifyImageEvent(2);
    return;
  }
  // New memory for every plane first, so that a failed allocation changes nothing.
  std::vector<ImagePlane> planes = _planes;
  for (std::size_t i = 0; i < planes.size(); ++i)
    planes[i].resize(planeExtent(size[0], _planeProperties[i].xSubsampling),
                     planeExtent(size[1], _planeProperties[i].ySubsampling));
  // The old owner is let go only after every allocation has succeeded.
  _memoryOwner.reset();
  _cols = size[0];
  _rows = size[1];
  _planes.swap(planes);
  if (notify)
    notifyImageEvent(2);
}

bool ImageBase::keepOwnMemory(const iVector2& size)
{
  // All planes are tested before the first is reshaped, so a refusal never leaves some planes at
  // the new size and others at the old.
  for (std::size_t i = 0; i < _planes.size(); ++i)
    if (!_planes[i].fitsOwnMemory(planeExtent(size[0], _planeProperties[i].xSubsampling),
                                  planeExtent(size[1], _planeProperties[i].ySubsampling)))
      return false;
  for (std::size_t i = 0; i < _planes.size(); ++i)
    _planes[i].reshape(planeExtent(size[0], _planeProperties[i].xSubsampling),
                       planeExtent(size[1], _planeProperties[i].ySubsampling));
  return true;
}

void ImageBase::shareMemory(const iVector2& new_size,
                            const std::vector<unsigned char*>& scanline0_pointers,
                            const std::vector<int>& step_bytes, std::shared_ptr<void> memory_owner)
{
  // Stricter than a resize: an empty size is refused here, although checkSizePreCondition would
  // accept it.
  OV_PRECONDITION(new_size[0] > 0 && new_size[1] > 0);
  checkSizePreCondition(_code, new_size);
  OV_PRECONDITION(scanline0_pointers.size() == numPlanes());
  OV_PRECONDITION(step_bytes.size() == numPlanes());
  for (std::size_t i = 0; i < scanline0_pointers.size(); ++i) {
    OV_PRECONDITION(scanline0_pointers[i] != 0);
    OV_PRECONDITION(step_bytes[i] >= 0);
  }
  // The planes are switched on copies, so that a refused plane changes nothing.
  std::vector<ImagePlane> planes = _planes;
  for (std::size_t i = 0; i < planes.size(); ++i)
    planes[i].shareMemory(scanline0_pointers[i], step_bytes[i],
                          planeExtent(new_size[0], _planeProperties[i].xSubsampling),
                          planeExtent(new_size[1], _planeProperties[i].ySubsampling));
  // Taking the new owner drops the image's hold on the previous one, so this waits until every
  // plane has accepted its memory.
  _memoryOwner = std::move(memory_owner);
  _cols = new_size[0];
  _rows = new_size[1];
  _planes.swap(planes);
  notifyImageEvent(4);
}

void ImageBase::shareMemory(const iVector2& new_size, unsigned char* scanline0_pointer,
                            int step_bytes, std::shared_ptr<void> memory_owner)
{
  // One pointer and one step satisfy the count checks only for an image with a single plane.
  shareMemory(new_size, std::vector<unsigned char*>{scanline0_pointer},
              std::vector<int>{step_bytes}, std::move(memory_owner));
}

void ImageBase::deepCopyMemory(const iVector2& new_size,
                               const std::vector<const unsigned char*>& scanline0_pointers,
                               const std::vector<int>& step_bytes)
{
  OV_PRECONDITION(new_size[0] > 0 && new_size[1] > 0);
  for (std::size_t i = 0; i < scanline0_pointers.size(); ++i)
    OV_PRECONDITION(scanline0_pointers[i] != nullptr);
  // The resize stays silent so that listeners get one event, 3, and only once the pixels are in
  // place.
  resizeImpl(new_size, false);
  ops::create::copy(scanline0_pointers, step_bytes, *this);
  notifyImageEvent(3);
}

void ImageBase::deepCopyMemory(const iVector2& new_size, const unsigned char* scanline0_pointer,
                               int step_bytes)
{
  deepCopyMemory(new_size, std::vector<const unsigned char*>{scanline0_pointer},
                 std::vector<int>{step_bytes});
}

int ImageBase::setMemory(const iVector2& new_size,
                         const std::vector<unsigned char*>& scanline0_pointers,
                         const std::vector<int>& step_bytes, int mode,
                         std::shared_ptr<void> memory_owner)
{
  // Mode 2 decides by alignment: it shares only if each pointer and step is a multiple of the
  // alignment, and one misfit makes the whole image a copy. Were the alignment 16, a step of 640
  // would share and 648, with remainder 8, would copy.
  if (mode == 2) {
    OV_PRECONDITION(scanline0_pointers.size() == step_bytes.size());
    mode = 1;
    for (std::size_t i = 0; i < scanline0_pointers.size(); ++i) {
      const bool aligned =
          reinterpret_cast<std::uintptr_t>(scanline0_pointers[i]) % SCANLINE_BYTE_ALIGNMENT == 0 &&
          step_bytes[i] >= 0 && step_bytes[i] % SCANLINE_BYTE_ALIGNMENT == 0;
      if (!aligned) {
        mode = 0;
        break;
      }
    }
  }
  if (mode == 1) {
    shareMemory(new_size, scanline0_pointers, step_bytes, std::move(memory_owner));
    return 1;
  }
  // Modes other than 1 and 2 also end here. The copy does not need the memory owner, so it is not
  // kept; the result 0 tells the caller that the source is no longer referred to.
  deepCopyMemory(new_size,
                 std::vector<const unsigned char*>(scanline0_pointers.begin(),
                                                   scanline0_pointers.end()),
                 step_bytes);
  return 0;
}

void ImageBase::setImageTransformChain(const coords::ImageTransformChain& chain)
{
  _chain = chain;
}

void ImageBase::clearImageTransformChain()
{
  _chain.clear();
}

void ImageBase::appendTransform(const coords::CoordTransformInterface& transform, bool merge)
{
  _chain.appendTransform(transform, merge);
}

namespace detail {

void throwImageCodeMismatch()
{
  // Serves the read-only pointer class as well, so a mismatch there is also reported under
  // ImagePtr.
  ov::debug::detail::throwPreconditionFailed("!image || image->imageCode() == ImageCode", __LINE__,
                                             __FILE__, "ov::image::ImagePtr");
}

} // namespace detail

void ImageBase::setLensParameters(const coords::LensParameters& lens)
{
  // Edited on a copy so that a throw from either step leaves the image's chain as it was.
  coords::ImageTransformChain chain = _chain;
  chain.setLensParameters(lens);
  // Lens parameters refer to the calibration size. For a calibration at 1280 x 960 and an image of
  // 640 x 480, a homography from the full calibration rectangle to the image size is appended;
  // equal sizes need none.
  if (lens.calImageCols() != _cols || lens.calImageRows() != _rows) {
    const ov::geom::iRect2D calibration(0, 0, lens.calImageCols(), lens.calImageRows());
    chain.appendTransform(
        coords::HomographyTransform(coords::computePixelCentreHomography(calibration, _cols, _rows)),
        true);
  }
  _chain = chain;
}

void ImageBase::notifyImageEvent(std::int32_t event) const
{
  detail::raiseImageEvent(event, *this);
}

} // namespace ov::image
