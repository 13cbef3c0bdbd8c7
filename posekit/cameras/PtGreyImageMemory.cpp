/*
 * Works out the row and block sizes of a frame buffer from its pixel format and owns the aligned
 * block from constructor to destructor.
 */
#include "posekit/cameras/PtGreyImageMemory.h"

#include "posekit/cameras/PtGreyTables.h"
#include "posekit/diagnostics/ProgramError.h"

#include <new>

namespace CameraPack::PtGrey {

namespace {
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kMargin = 8192;
} // namespace

PtGreyImageMemory::PtGreyImageMemory(int pixelFormat, int width, int height)
    : _pixelFormat(pixelFormat), _width(width), _height(height)
{
  DEBUG_PRECONDITION(width > 0);
  DEBUG_PRECONDITION(height > 0);
  // Rounds a row up to whole bytes, multiplying in 64 bits so that a large width cannot overflow:
  // 5 pixels of 12 bits are 60 bits, so 8 bytes.
  _bytesPerRow = static_cast<int>((static_cast<long long>(width) * flyCapturePixelFormatBits(pixelFormat) + 7) / 8);
  _size = static_cast<std::size_t>(_bytesPerRow) * static_cast<std::size_t>(height) + kMargin;
  const std::size_t rounded = (_size + kAlignment - 1) / kAlignment * kAlignment;
  // The nothrow form returns null on failure, which the postcondition below then reports.
  _memoryBlock = static_cast<unsigned char*>(::operator new(rounded, std::align_val_t(kAlignment), std::nothrow));
  DEBUG_POSTCONDITION(_memoryBlock);
}

// Aligned new must be paired with a delete of the same alignment.
PtGreyImageMemory::~PtGreyImageMemory()
{
  ::operator delete(_memoryBlock, std::align_val_t(kAlignment));
}

::platform::cameradriver::ConversionImage PtGreyImageMemory::toFlyCaptureImage() const noexcept
{
  ::platform::cameradriver::ConversionImage image;
  image.rows = _height;
  image.columns = _width;
  image.rowIncrement = _bytesPerRow;
  // Only the pointer is passed on, so the returned image must not outlive this buffer.
  image.data = _memoryBlock;
  image.pixelFormat = _pixelFormat;
  image.numImages = 1;
  return image;
}

} // namespace CameraPack::PtGrey
