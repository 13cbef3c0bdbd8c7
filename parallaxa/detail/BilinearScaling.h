#pragma once
// Private to parallaxa: the CPU renderers' bilinear scaling of 24-bit images.

#include <cstdint>

namespace parallaxa::detail {

/// Scales a source of sw × sh pixels (padded rows) to dw × dh pixels whose row
/// i is written at destination + i * destinationRowBytes. Each channel is the
/// truncated bilinear mix of the four neighbours, in 32-bit floats; pixels of
/// the source's last column and row are copied.
void scaleBilinear(const unsigned char* source, int sw, int sh, unsigned char* destination, int dw,
                   int dh, std::int64_t destinationRowBytes);

} // namespace parallaxa::detail
