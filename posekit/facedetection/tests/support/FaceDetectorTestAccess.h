/*
 * Lets tests reach into a FaceDetector through static functions that take the detector as their
 * argument. The struct holds no state: simple settings come back as copies, larger members as
 * references into the detector, which are valid only while it lives. The two fit functions pass
 * their arguments on to the detector's own methods, so a test runs the same code as a search does.
 */
#pragma once
// Test access to the state of a face detector that no public operation shows:
// the model taken over, the caches, the history, the detection buffers and the
// motion detector.

#include "posekit/facedetection/FaceDetector.h"
#include "posekit/facedetection/MotionDetectorV1.h"
#include "posekit/facedetection/detail/DetectionBufferPool.h"

namespace ov_ks_fsv2::facedetector {

struct FaceDetectorTestAccess
{
  static bool enabled(const FaceDetector& d) { return d._enabled; }
  static double rollStepDeg(const FaceDetector& d) { return d._roll_step_deg; }
  static double depthFactor(const FaceDetector& d) { return d._depth_factor; }
  static const ov::learning::cascade::ImageClassificationCascade& cascade(const FaceDetector& d)
  {
    return d._cascade;
  }
  // Returned non-const, so a test can change the cache as well as inspect it; a change acts on the
  // detector itself.
  static FaceDetector::FrameResultCache& frameResultCache(FaceDetector& d)
  {
    return d._frame_result_cache;
  }
  static FaceHistory& faceResultHistory(FaceDetector& d) { return d._face_result_history; }
  static CachedPyramids& pyramids(FaceDetector& d) { return d._pyramids; }
  static detail::DetectionBufferPool& detectionBuffers(FaceDetector& d)
  {
    // Dereferenced without a check, so the detector must already hold its buffer pool.
    return *d._detection_buffers;
  }
  static ov_ks_fsv2::motiondetector::MotionDetectorV1& motionDetector(FaceDetector& d)
  {
    return *d._motion_detector;
  }
  /// The fits as searchFace would call them, with times of the caller's choice.
  static bool searchFaceNoMotion(const FaceDetector& d,
                                 const std::vector<FrameResult>& frame_results,
                                 const FaceGroup& face_group,
                                 const std::vector<ov::timer::PreciseTimeValue>& times,
                                 const FrameResultMap& frame_result_map, FaceResult& face_result)
  {
    // Only the first argument is fixed, as null; the others go through unchanged, and face_result
    // is a reference so that the fit can write to it.
    return d.searchFaceNoMotion(nullptr, frame_results, face_group, times, frame_result_map,
                                face_result);
  }
  static bool searchFaceLinearMotion(const FaceDetector& d,
                                     const std::vector<FrameResult>& frame_results,
                                     const FaceGroup& face_group,
                                     const std::vector<ov::timer::PreciseTimeValue>& times,
                                     const FrameResultMap& frame_result_map,
                                     FaceResult& face_result)
  {
    return d.searchFaceLinearMotion(nullptr, frame_results, face_group, times, frame_result_map,
                                    face_result);
  }
};

} // namespace ov_ks_fsv2::facedetector
