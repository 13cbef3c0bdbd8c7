#pragma once
// Private to posekit/image: the pixel-size guard of the older image operations
// (proto/), which read plane 0 as a fixed pixel type whatever the image code:
// an image of another pixel size would have its rows read past their ends.

#include "posekit/diagnostics/ProgramError.h"
#include "posekit/image/ImageBase.h"
#include "posekit/image/detail/ImageContract.h"
#include "posekit/image/detail/OlderFailures.h"

/// The newer family's form.
#define OV_PROTO_PIXEL_BITS(image, bits)                                                           \
  OV_IMAGE_PRECONDITION_TEXT((image).bitsPerPixel() == (bits), #image ".bitsPerPixel() == " #bits)

/// The older family's form.
#define OV_PROTO_OLDER_PIXEL_BITS(image, bits)                                                     \
  OV_OLDER_IMAGE_PRECONDITION_TEXT((image).bitsPerPixel() == (bits),                               \
                                   #image ".bitsPerPixel() == " #bits)
