#pragma once
// Private to the head tracker folder: what the two head pose filters share, reading the
// tracked head of a frame and writing a filtered pose back with everything that moves
// with it.

#include "posekit/numerics/Vector.h"

#include <memory>

namespace ov::eod {
class HeadOutputDataV2;
}
namespace VideoPipePack {
class VideoData;
}

namespace HeadTrackerPack::detail {

/// The frame's head record when it has one and it reports the head as tracked, else null.
std::shared_ptr<ov::eod::HeadOutputDataV2> trackedHead(const VideoPipePack::VideoData& item);

/// Writes position p_new and Euler angles r_new (about X, Y, Z) into the head record, which
/// held p and r, moves both eyeball centres rigidly with the head (B(M⁻¹(e)), B the new
/// pose and M the old one) and makes B the w_RT_h of the frame's head tracker data, when
/// it carries one.
void writeFilteredPose(VideoPipePack::VideoData& item, ov::eod::HeadOutputDataV2& head,
                       const ov::vector::dVector3& p, const ov::vector::dVector3& r,
                       const ov::vector::dVector3& p_new, const ov::vector::dVector3& r_new);

} // namespace HeadTrackerPack::detail
