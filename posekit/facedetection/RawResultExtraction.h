#pragma once
// The level-0 detector's raw results of one scan: every accepted window of a
// cascade response map becomes a RawResult placed in the frame image, and the
// scans of one frame are then appended to its FrameResult with frame-unique
// response labels.
//
// extractDetectionResult only reads its inputs and writes its own output list,
// so the scans of one frame may run on several threads; appendRawResults is
// called afterwards, on one thread, once per scan.

#include "posekit/facedetection/RawResult.h"
#include "posekit/image/Image.h"
#include "posekit/numerics/RotationQuaternion.h"
#include "posekit/numerics/Vector.h"

#include <cstdint>
#include <vector>

namespace ov::image::coords {
class ImageTransformChain;
} // namespace ov::image::coords

namespace ov_ks_fsv2::facedetector {

struct FrameResult;

/// The level-0 cascade's window as the raw results need it.
struct DetectionWindow
{
  /// The cascade's window_size (w, h): the window spans w by h response-map pixels.
  ov::vector::iVector2 window_size = ov::vector::iVector2(0, 0);
  /// The cascade's anchor: the response pixel sits at anchor × (window_size − 1) of the window.
  ov::vector::dVector2 anchor = ov::vector::dVector2(0.5, 0.5);
  /// The cascade's orientation as a rotation (canonical).
  ov::projgeom::dRotationQuaternion reference_rotation;
};

/// Appends one RawResult per non-zero byte of plane 0 of `response_map`, in raster order; the
/// first row and the first column are never examined. Positions and window corners go from
/// response-map pixels through the map's chain to camera directions and through `frame_chain`
/// into frame pixels. The pose is the point at depth `z` on the response's camera ray with the
/// rotation rollRotation(roll, reference_rotation). A result gets `face_count` when its byte
/// equals `label_byte` (so a label byte of 0 gives none), else 0; its label is -1.
/// - throws the chains' mapping failures (a chain without projection).
void extractDetectionResult(const ov::image::Image<ov::image::GRAY_8U>& response_map,
                            const ov::image::coords::ImageTransformChain& frame_chain,
                            const DetectionWindow& window, double z, double roll,
                            std::uint8_t label_byte, std::uint32_t face_count,
                            std::vector<RawResult>& raw_results);

/// When `label_count` is not 0: shifts every new result's response_label by `label_offset`,
/// advances `label_offset` by `label_count` and appends the new results, in order, to
/// `frame_result.raw_results`. A label count of 0 changes nothing.
void appendRawResults(int label_count, int& label_offset,
                      const std::vector<RawResult>& new_raw_results, FrameResult& frame_result);

} // namespace ov_ks_fsv2::facedetector
