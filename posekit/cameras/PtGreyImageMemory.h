#pragma once
// CameraPack::PtGrey::PtGreyImageMemory: one frame buffer of the industrial
// camera's driver, 64-byte aligned, with a margin of 8 KiB beyond the image.
// The driver grabs into its block; released images are matched against the
// block's address. Not copyable; not synchronised.

#include "platform/cameradriver/CameraDriver.h"

#include <cstddef>

namespace CameraPack::PtGrey {

class PtGreyImageMemory
{
public:
  /// Rows of (width x bits of the format + 7) / 8 bytes.
  /// - requires: "width > 0", "height > 0"; ensures "_memory_block".
  PtGreyImageMemory(int pixelFormat, int width, int height);
  ~PtGreyImageMemory();
  PtGreyImageMemory(const PtGreyImageMemory&) = delete;
  PtGreyImageMemory& operator=(const PtGreyImageMemory&) = delete;

  int pixelFormat() const noexcept { return _pixelFormat; }
  int width() const noexcept { return _width; }
  int height() const noexcept { return _height; }
  int bytesPerRow() const noexcept { return _bytesPerRow; }
  std::size_t size() const noexcept { return _size; }
  unsigned char* memoryBlock() const noexcept { return _memoryBlock; }

  /// This buffer as the destination of the driver's image conversion: rows,
  /// columns, row bytes, the block, the pixel format and one image.
  ::platform::cameradriver::ConversionImage toFlyCaptureImage() const noexcept;

private:
  int _pixelFormat;
  int _width;
  int _height;
  int _bytesPerRow = 0;
  std::size_t _size = 0;
  unsigned char* _memoryBlock = nullptr;
};

} // namespace CameraPack::PtGrey
