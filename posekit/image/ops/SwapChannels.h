#pragma once
// Permutation of the three channels of 8-bit, 3-channel images (BGR_24U and
// RGB_24U). Channels are numbered from the last byte of a pixel: channel 0 is
// its third byte and channel 2 its first (in BGR_24U channel 0 is red). New
// channel k takes old channel ck, so (2, 1, 0) reverses the bytes and
// (0, 1, 2) leaves them. Neither form resizes an image or raises an event.
//
// Reentrant: each call writes only its destination.

#include "posekit/image/Image.h"

namespace ov::image::ops::convert {

/// In place, over roi.
/// - requires, in this order: "(c0_channel >=0) && (c0_channel <=2)", the same for c1 and c2,
///   then "!image.rect().isEmpty()" and "roi.isInside(image.rect())".
template <ImageCode C>
requires(C == BGR_24U ||
         C == RGB_24U) void swapChannels(Image<C>& image, const ov::geom::iRect2D& roi,
                                         int c0_channel, int c1_channel, int c2_channel);

/// From the block of src that starts at src_position's x and y and has dst_roi's size into
/// dst_roi of dst.
/// - requires: the channel checks above, then both blocks inside their images.
template <ImageCode S, ImageCode D>
requires((S == BGR_24U || S == RGB_24U) && (D == BGR_24U || D == RGB_24U)) void swapChannels(
    const Image<S>& src, const ov::geom::iRect2D& src_position, Image<D>& dst,
    const ov::geom::iRect2D& dst_roi, int c0_channel, int c1_channel, int c2_channel);

} // namespace ov::image::ops::convert
