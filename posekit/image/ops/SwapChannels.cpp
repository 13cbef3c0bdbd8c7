/*
 * Reorders the three bytes of each pixel, either in place or from one image into another. Both
 * forms turn the channel arguments into a byte order first, so a bad channel is refused before any
 * image is touched, and then let one primitive move the bytes. The image codes do not affect the
 * order: copying BGR_24U to RGB_24U with (0, 1, 2) moves the bytes unchanged.
 */
#include "posekit/image/ops/SwapChannels.h"

#include "posekit/image/ImageOperationFrame.h"
#include "posekit/image/IppAdapters.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/primitives/ColorConversion.h"

namespace ov::image::ops::convert {

using ov::geom::iRect2D;

namespace {

int byteIndex(int channel)
{
  OV_IMAGE_PRECONDITION_TEXT(channel >= 0 && channel <= 2, "(idx >=0) && (idx <=2)");
  return 2 - channel;
}

// Byte k of a pixel is channel 2 - k, so new byte k takes old channel c(2 - k).
void byteOrder(int c0, int c1, int c2, int order[3])
{
  OV_IMAGE_PRECONDITION_TEXT(c0 >= 0 && c0 <= 2, "(c0_channel >=0) && (c0_channel <=2)");
  OV_IMAGE_PRECONDITION_TEXT(c1 >= 0 && c1 <= 2, "(c1_channel >=0) && (c1_channel <=2)");
  OV_IMAGE_PRECONDITION_TEXT(c2 >= 0 && c2 <= 2, "(c2_channel >=0) && (c2_channel <=2)");
  // The arguments (1, 2, 0) give order = {2, 0, 1}: new byte 0 comes from old byte 2, byte 1 from
  // byte 0 and byte 2 from byte 1. Repeated channels are accepted, so (0, 0, 0) gives {2, 2, 2}
  // and copies the third byte into all three.
  order[0] = byteIndex(c2);
  order[1] = byteIndex(c1);
  order[2] = byteIndex(c0);
}

} // namespace

template <ImageCode C>
requires(C == BGR_24U || C == RGB_24U) void swapChannels(Image<C>& image, const iRect2D& roi,
                                                         int c0_channel, int c1_channel,
                                                         int c2_channel)
{
  int order[3];
  byteOrder(c0_channel, c1_channel, c2_channel, order);
  std::uint8_t* p = ippadapters::ippImageBytePointer(image, roi);
  // Source and destination are the same memory here, so this relies on the primitive reading a
  // whole pixel before it overwrites it.
  OV_IMAGE_CHECK_STATUS(primitives::permuteChannels3(p, image.stepBytes(), p, image.stepBytes(),
                                                     order, roi.cols(), roi.rows()));
}

template <ImageCode S, ImageCode D>
requires((S == BGR_24U || S == RGB_24U) && (D == BGR_24U || D == RGB_24U)) void swapChannels(
    const Image<S>& src, const iRect2D& src_position, Image<D>& dst, const iRect2D& dst_roi,
    int c0_channel, int c1_channel, int c2_channel)
{
  int order[3];
  byteOrder(c0_channel, c1_channel, c2_channel, order);
  // Of src_position, x and y count and its size is ignored. The block is built with dst_roi's size
  // so that the pointer call is given the pixels that will really be read.
  const iRect2D src_block(src_position.x(), src_position.y(), dst_roi.cols(), dst_roi.rows());
  const std::uint8_t* s = ippadapters::constIppImageBytePointer(src, src_block);
  std::uint8_t* d = ippadapters::ippImageBytePointer(dst, dst_roi);
  OV_IMAGE_CHECK_STATUS(primitives::permuteChannels3(s, src.stepBytes(), d, dst.stepBytes(), order,
                                                     dst_roi.cols(), dst_roi.rows()));
}

// The template bodies are in this source file, so other source files can link just the
// combinations listed here. A further pair of codes needs its own line.
template void swapChannels<BGR_24U>(Image<BGR_24U>&, const iRect2D&, int, int, int);
template void swapChannels<RGB_24U>(Image<RGB_24U>&, const iRect2D&, int, int, int);
template void swapChannels<BGR_24U, BGR_24U>(const Image<BGR_24U>&, const iRect2D&, Image<BGR_24U>&,
                                             const iRect2D&, int, int, int);
template void swapChannels<BGR_24U, RGB_24U>(const Image<BGR_24U>&, const iRect2D&, Image<RGB_24U>&,
                                             const iRect2D&, int, int, int);
template void swapChannels<RGB_24U, BGR_24U>(const Image<RGB_24U>&, const iRect2D&, Image<BGR_24U>&,
                                             const iRect2D&, int, int, int);
template void swapChannels<RGB_24U, RGB_24U>(const Image<RGB_24U>&, const iRect2D&, Image<RGB_24U>&,
                                             const iRect2D&, int, int, int);

} // namespace ov::image::ops::convert
