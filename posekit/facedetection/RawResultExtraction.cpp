/*
 * Converts the non-zero bytes of a scan's response map into raw results in frame coordinates, then
 * merges the scans of a frame into one list. Each response pixel goes through the map's chain to a
 * camera ray, and from there through the frame chain to a frame position. Labels count from 1
 * within each scan, so the merge step shifts them by a running offset that the caller carries from
 * scan to scan.
 */
#include "posekit/facedetection/RawResultExtraction.h"

#include "posekit/facedetection/FaceMotionModel.h"
#include "posekit/facedetection/FrameResult.h"
#include "posekit/foundation/ProfileEvent.h"
#include "posekit/image/ImageTransformChain.h"

namespace ov_ks_fsv2::facedetector {

void extractDetectionResult(const ov::image::Image<ov::image::GRAY_8U>& response_map,
                            const ov::image::coords::ImageTransformChain& frame_chain,
                            const DetectionWindow& window, double z, double roll,
                            std::uint8_t label_byte, std::uint32_t face_count,
                            std::vector<RawResult>& raw_results)
{
  static ov::debug::profiling::ProfileEvent event{
      "facesearchv2!private/facedetector/facedetector!FaceDetector::extractDetectionResult!"};
  ov::debug::profiling::CodeRegion region(&event);

  using ov::vector::dVector2;
  using ov::vector::dVector3;

  const ov::projgeom::dRotationQuaternion rotation = rollRotation(roll, window.reference_rotation);
  const double w = window.window_size.x();
  const double h = window.window_size.y();
  // Distance from the window's corner to its response pixel: a width of 20 with anchor 0.5 gives
  // 9.5, so a response at column 30 has its left corner at 20.5 and its right corner at 40.5.
  const dVector2 offset(window.anchor.x() * (w - 1.0), window.anchor.y() * (h - 1.0));
  const auto to_frame = [&](const dVector2& p) {
    return frame_chain.p_from_c(response_map.c_dir_p(p));
  };

  const ov::image::ImagePlane& plane = response_map.plane(0u);
  for (std::int32_t r = 1; r < plane.rows(); ++r) {
    const unsigned char* row = plane.rowPointer(r);
    for (std::int32_t c = 1; c < plane.cols(); ++c) {
      const std::uint8_t v = row[c];
      if (v == 0)
        continue;
      const dVector2 p(c, r);
      const dVector3 d = response_map.c_dir_p(p);
      const dVector2 position = frame_chain.p_from_c(d);
      const dVector2 corner = p - offset;

      RawResult result;
      result.x = position.x();
      result.y = position.y();
      // Each corner is mapped separately, since the two chains together may rotate or distort the
      // window; the order runs around its outline.
      result.window_corners = {to_frame(corner), to_frame(corner + dVector2(w, 0.0)),
                               to_frame(corner + dVector2(w, h)),
                               to_frame(corner + dVector2(0.0, h))};
      result.z = z;
      result.roll = roll;
      result.response_label = v;
      result.rotation = rotation;
      // Dividing by the ray's own z makes the result independent of the ray's length and puts the
      // point exactly at depth z: (0.1, 0, 0.5) at z = 2 becomes (0.4, 0, 2).
      result.translation = d * (z / d.z());
      result.label = -1;
      result.face_count = v == label_byte ? face_count : 0u;
      raw_results.push_back(result);
    }
  }
}

void appendRawResults(int label_count, int& label_offset,
                      const std::vector<RawResult>& new_raw_results, FrameResult& frame_result)
{
  if (label_count == 0)
    return;
  frame_result.raw_results.reserve(frame_result.raw_results.size() + new_raw_results.size());
  // Taken by value, so the shift leaves the caller's list unchanged.
  for (RawResult result : new_raw_results) {
    result.response_label += label_offset;
    frame_result.raw_results.push_back(result);
  }
  // Advanced only after the shift: a first scan with 3 labels keeps 1 to 3, and label 1 of the
  // next scan becomes 4.
  label_offset += label_count;
}

} // namespace ov_ks_fsv2::facedetector
