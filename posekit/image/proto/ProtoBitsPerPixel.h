#pragma once
// The bits one pixel of an image code takes in a packed buffer, as the older
// capture code sizes its buffers (I420 counts 12 bits). Reentrant.

namespace ov::image::proto {

/// 1 for BIT, 8 to 64 for the grey and colour codes, 16 for YUY2, 12 for I420.
/// - throws FatalProgramError "Unimplemented" for any other code.
int bitsPerPixel(int image_code);

} // namespace ov::image::proto
