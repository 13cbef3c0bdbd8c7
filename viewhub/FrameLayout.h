#pragma once
// The planes of a captured frame in the tracking library's image description.

#include "posekit/ov_api.h"

#include <cstdint>
#include <vector>

namespace viewhub {

/// Fills info's format, size, steps and plane addresses for a frame at a with
/// the row pitch p: one plane for the packed codes (11, 12, 20, 21, 30, Y800,
/// YUY2); with a negative pitch its address is the top row, which lies last
/// in memory (a + |p| (H - 1)). I420 has Y at a, U at a + H p and V at
/// a + H p + (H/2)(p/2), U and V with the step p/2. Any other code, a null
/// address or a zero pitch leaves every plane empty. Answers the number of
/// planes. Reentrant.
int layoutPlanes(ovImageInfo& info, std::int32_t code, int width, int height, std::uint8_t* a,
                 std::int32_t pitch);

/// Turns the bottom-up planes of info (those with a negative step) top-down
/// in place: the step becomes positive, the address the lowest row, and the
/// rows are swapped pairwise through scratch (grown to one row). Reentrant
/// with one scratch per thread.
void flipRows(ovImageInfo& info, std::vector<std::uint8_t>& scratch);

} // namespace viewhub
